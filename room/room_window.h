#pragma once
// RoomWindow, the room window: a frame that wires its parts. The member panel on the left;
// on the right the chat lines, the viewer of one line below them and the composer at the
// bottom. Restores the room preferences when created and saves them when the member
// confirms leaving. Others reach it through what they want done, never through its controls.

#include <QPointer>
#include <QTimer>
#include <memory>
#include <optional>
#include <string>

#include "net/dispatcher.h"
#include "platform/desktop_notifier.h"
#include "room/chat_log.h"
#include "room/composer_panel.h"
#include "room/line_viewer.h"
#include "room/member_panel.h"
#include "room/mentions.h"
#include "room/message_list.h"
#include "room/peer_endpoint.h"
#include "room/peer_window_hooks.h"
#include "room/room_prefs.h"
#include "ui/qt_colors.h"
#include "ui/session_window.h"
#include "ui/tray_icon.h"

class QFontDialog;
class Session;
class ScrollingListView;

class RoomWindow : public SessionWindow {
  Q_OBJECT

 public:
  explicit RoomWindow(Session& session, QWidget* parent = nullptr);
  ~RoomWindow() override;

  // A received line goes on top and the list repaints; it is kept in the room's log and
  // marked when it addresses the member.
  void ShowLine(const ChatFields& fields);
  // A line arrived while the window was hidden or inactive: blink the tray icon.
  void MarkUnseen();
  // The room's members as the server listed them, in place of those shown. The lobby's
  // room lists, when given, tell the rooms' names.
  void ShowMembers(const std::string& payload, const RowList* lobbyGeneral,
                   const RowList* lobbyTopic);
  // Whether the member wants a tune for lines that arrive unseen.
  bool PlaysAlert() const { return composer_->alertChecked(); }
  // The link went (or the server said goodbye): the window asks to close once the
  // dispatcher's tick is over, since the close may ask the leave question.
  void CloseForLinkLoss();
  // The icon stops swapping: the member is about to see the lines.
  void StopBlinking() { blinkTimer_->stop(); }
  // For tests: the timer that swaps the icon.
  const QTimer& blinkTimer() const { return *blinkTimer_; }

  MessageList& messages() { return messages_; }
  RowList& members() { return memberPanel_->rows(); }
  TrayIcon* tray() const { return tray_; }
  PeerEndpoint& peer() { return *peer_; }

  // The colour of outgoing lines; the text colour button shows it.
  ColorRef TextColor() const { return composer_->textColor(); }
  void SetTextColor(ColorRef color) { composer_->SetTextColor(color); }
  // The list's check-box setting; the owner drawing never shows the boxes.
  bool messageListCheckboxes() const { return messageListCheckboxes_; }

  void OnBlinkTick();

  // Composer.
  void OnSendClicked();
  void OnEmoticonClicked();
  // Member panel.
  void OnRefreshMembersClicked();
  void OnMemberClicked();
  void OnMemberDoubleClicked();
  void OnSendFileClicked();

  void ClearMessages() { messages_.Clear(); }
  void OnLineClicked();
  // The member as the lines may address them: the code, and the name from the member list.
  Addressee Me() const;
  // The log of this room, for tests; null when no log is kept.
  ChatLog* chatLog() const { return chatLog_.get(); }
  void OnLineDoubleClicked();
  void OnListFontClicked();
  void OnClearLinesClicked() { ClearMessages(); }
  // Saving and the font choice once their dialogs have answered.
  void SaveTranscript(const std::string& path);
  void ApplyListFont(const QFont& font);

 protected:
  bool AllowClose(int result) override;
  void OnClosing() override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void BuildLayout();
  void MakePeer();
  void RestorePreferences();
  void OnShown();
  void OnActivated();
  void StopBlink();
  // Desktop notification of the newest line, as NOTIFY says.
  void NotifyNewestLine(bool mentions);
  RoomPrefValues CurrentPrefs() const;

  MemberPanel* memberPanel_ = nullptr;
  ScrollingListView* messageList_ = nullptr;  // chat lines, newest on top
  LineViewer* lineViewer_ = nullptr;
  ComposerPanel* composer_ = nullptr;
  QFontDialog* fontDialog_ = nullptr;
  QTimer* blinkTimer_ = nullptr;  // icon swap while lines wait unseen

  Session& session_;
  MessageList messages_;
  TrayIcon* tray_ = nullptr;
  bool messageListCheckboxes_ = true;
  // The hooks outlive the endpoint that calls them.
  std::unique_ptr<WidgetPeerHooks> peerHooks_;
  std::unique_ptr<PeerEndpoint> peer_;
  std::unique_ptr<ChatLog> chatLog_;
  // A line that addresses the member is unseen: the tray blinks with its own picture.
  bool unseenMention_ = false;
};
