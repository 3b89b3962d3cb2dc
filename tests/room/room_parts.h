#pragma once
// The room window's parts as a test finds them: by what they are, through the window's
// children, since the window itself hands out no controls.

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QUdpSocket>

#include "platform/code_highlighter.h"
#include "room/code_view.h"
#include "room/composer_panel.h"
#include "room/line_viewer.h"
#include "room/member_panel.h"
#include "room/room_window.h"
#include "ui/emoticons.h"
#include "ui/label_button.h"
#include "ui/scrolling_list_view.h"

inline ComposerPanel* ComposerPanelOf(RoomWindow& w) { return w.findChild<ComposerPanel*>(); }
inline const ComposerPanel::Controls& ComposerOf(RoomWindow& w) {
  return ComposerPanelOf(w)->controls();
}
inline const MemberPanel::Controls& MembersOf(RoomWindow& w) {
  return w.findChild<MemberPanel*>()->controls();
}
inline LineViewer* ViewerOf(RoomWindow& w) { return w.findChild<LineViewer*>(); }
inline const LineViewer::Controls& LineOf(RoomWindow& w) { return ViewerOf(w)->controls(); }
// The list of chat lines: the one list that is not the member panel's.
inline ScrollingListView* MessageListOf(RoomWindow& w) {
  for (ScrollingListView* view : w.findChildren<ScrollingListView*>())
    if (view != MembersOf(w).list) return view;
  return nullptr;
}
