#pragma once
// The lobby: general rooms, topic rooms and the members online on three tabs; asks the
// server for fresh lists and enters a room on a double-click.

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <memory>

#include "lists/rows.h"
#include "net/enter_room.h"
#include "session/session.h"
#include "ui/report_view.h"
#include "ui/session_window.h"

class TrayIcon;

class LobbyWindow : public SessionWindow {
  Q_OBJECT

 public:
  explicit LobbyWindow(Session& session, QWidget* parent = nullptr);
  ~LobbyWindow() override;

  // The rows of the three views; the list decoders are their only writers.
  RowList generalRooms;
  RowList topicRooms;
  RowList members{true};

  QTabWidget* tabs;
  QWidget* generalRoomsPage;
  QWidget* topicRoomsPage;
  QWidget* membersPage;
  ReportView* generalRoomList;  // general rooms
  ReportView* topicRoomList;    // topic rooms
  ReportView* memberList;       // members online
  QWidget* topicRoomButtons;
  QToolButton* createRoomButton;  // "建立新專題討論室"
  QToolButton* modifyRoomButton;  // "修改專題討論室"
  QToolButton* deleteRoomButton;  // "刪除專題討論室"
  QWidget* memberCountBar;
  QLabel* memberCountLabel;
  QToolButton* refreshButton;  // "更新"
  QPushButton* leaveButton;    // "離開"
  QLabel* backgroundTile;      // the background tile of the lists' painting
  TrayIcon* tray() const { return tray_; }

  // "更新": asks the server for fresh lists.
  void OnRefreshClicked();
  // The topic-room buttons: create, modify and delete the room selected in topicRoomList.
  void OnCreateRoomClicked();
  void OnModifyRoomClicked();
  void OnDeleteRoomClicked();
  // Enters the room selected in `sender` (generalRoomList or topicRoomList).
  void OnRoomDoubleClicked(ReportView* sender);
  // A room's entry is under way: the lobby is disabled until its outcome.
  bool entering() const { return entering_ != nullptr; }
  // Keeps memberCountLabel at the number of members online.
  void UpdateMemberCount();

 protected:
  void OnClosing() override;

 private:
  void AskForLists();
  void SendAllLists();
  // The entry's outcome: the room is entered, or the member is told why not.
  void OnEnterRoomEnded(const QString& caption);

  Session& session_;
  TrayIcon* tray_ = nullptr;
  std::unique_ptr<EnterRoomExchange> entering_;  // the entry under way
};
