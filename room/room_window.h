#pragma once
// RoomWindow, the room window: the members present on the left, the chat lines on the right
// with a viewer for one line below them, and the composer at the bottom. Restores the
// room preferences when created and saves them when the member confirms leaving.

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFontDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUdpSocket>
#include <memory>
#include <vector>

#include "net/dispatcher.h"
#include "platform/code_highlighter.h"
#include "platform/desktop_notifier.h"
#include "room/chat_log.h"
#include "room/code_view.h"
#include "room/mentions.h"
#include "room/message_list.h"
#include "room/peer_endpoint.h"
#include "room/peer_window_hooks.h"
#include "room/room_prefs.h"
#include "ui/emoticons.h"
#include "ui/label_button.h"
#include "ui/scrolling_list_view.h"
#include "ui/session_window.h"
#include "ui/tray_icon.h"

class RoomWindow : public SessionWindow {
  Q_OBJECT

 public:
  explicit RoomWindow(Session& session, QWidget* parent = nullptr);
  ~RoomWindow() override;

  // Member side.
  QFrame* memberSide;
  ScrollingListView* memberList;  // members in the room, sorted by member code
  QFrame* memberButtons;
  QLabel* memberCountLabel;
  QToolButton* refreshMembersButton;
  QToolButton* sendFileButton;
  QLabel* memberListTile;  // the member list's background tile (hidden)
  // Message side.
  QFrame* messageSide;
  ScrollingListView* messageList;  // chat lines, newest on top
  QFrame* lineViewer;              // the viewer of one line
  QFrame* lineViewerBar;
  QLabel* lineViewerLabel;
  QLineEdit* viewedLineText;
  CodeView* viewedCode;
  QLabel* codeLanguageLabel;  // the language the viewed code was found to be in
  // Composer.
  QFrame* composerPanel;
  QFrame* composerButtons;
  QToolButton* sendButton;
  QPushButton* leaveButton;
  QTabWidget* composerPages;
  QWidget* linePage;
  QLabel* emoticonImage;
  QLineEdit* lineInput;
  LabelButton* textColorButton = nullptr;
  QCheckBox* alertBox;
  QToolButton* listFontButton;
  QToolButton* clearLinesButton;
  QToolButton* saveLinesButton;
  QLabel* messageListTile;  // the message list's background tile (hidden)
  QWidget* codePage;
  QPlainTextEdit* codeInput;
  QFrame* textColorPanel;  // hidden; its colour is the text colour of outgoing lines
  QColorDialog* colorDialog;
  QFontDialog* fontDialog;
  QFileDialog* saveDialog;
  QFileDialog* openDialog;
  const EmoticonList& emoticons;  // emoticons of 15 × 15; index 0 is none
  QUdpSocket* peerSocket;         // the peer endpoint's socket, bound for our lifetime
  QTimer* blinkTimer;             // icon swap while lines wait unseen

  MessageList& messages() { return messages_; }
  RowList& members() { return memberRows_; }
  TrayIcon* tray() const { return tray_; }
  PeerEndpoint& peer() { return *peer_; }

  // The colour of outgoing lines; textColorPanel and textColorButton show it.
  TColor TextColor() const { return textColor_; }
  void SetTextColor(TColor color);
  // The list's check-box setting; the owner drawing never shows the boxes.
  bool listView2Checkboxes() const { return listView2Checkboxes_; }

  // A received line goes on top and the list repaints; it is kept in the room's log and
  // marked when it addresses the member.
  void InsertChatLine(const ChatFields& fields);
  // A line arrived while the window was hidden or inactive: blink the tray icon.
  void NoteUnseenLine();
  void onBlinkTick();

  // Composer.
  void onSendClicked();
  void onTextColorClicked();
  void onEmoticonClicked();
  // Member panel.
  void onRefreshMembersClicked();
  void onMemberClicked();
  void onMemberDoubleClicked();
  void UpdateMemberCount();
  void onSendFileClicked();

  void ClearMessages();
  void onLineClicked();
  // Where unseen lines are announced beside the window; none: nowhere. Set at start-up.
  static void SetNotifier(DesktopNotifier* notifier) { notifier_ = notifier; }
  // The member as the lines may address them: the code, and the name from the member list.
  Addressee Me() const;
  // The log of this room, for tests; null when no log is kept.
  ChatLog* chatLog() const { return chatLog_.get(); }
  void onLineDoubleClicked();
  void onListFontClicked();
  void onClearLinesClicked();
  void onSaveLinesClicked();
  // Saving and the font choice once their dialogs have answered.
  void SaveTranscript(const std::string& path);
  void ApplyListFont(const QFont& font);

 protected:
  bool AllowClose(int result) override;
  void OnClosing() override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildLayout();
  void RestorePreferences();
  void OnShown();
  void OnActivated();
  void StopBlink();
  // Desktop notification of the newest line, as NOTIFY says.
  void NotifyNewestLine(bool mentions);
  void ShowHighlightedCode(const HighlightedCode& highlighted);
  void ShowEmoticon(int index);
  // Enter sends, Esc presses "離開"; true when the key was taken.
  bool HandleLineInputKey(int key);
  RoomPrefValues CurrentPrefs() const;

  Session& session_;
  MessageList messages_;
  RowList memberRows_{true};
  TColor textColor_ = clBlack;
  TrayIcon* tray_ = nullptr;
  bool listView2Checkboxes_ = true;
  // The hooks outlive the endpoint that calls them.
  std::unique_ptr<WidgetPeerHooks> peerHooks_;
  std::unique_ptr<PeerEndpoint> peer_;
  std::unique_ptr<ChatLog> chatLog_;
  // A line that addresses the member is unseen: the tray blinks with its own picture.
  bool unseenMention_ = false;
  CodeHighlighter highlighter_;
  static inline DesktopNotifier* notifier_ = nullptr;
};
