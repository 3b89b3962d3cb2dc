#pragma once
// The lobby: general rooms, topic rooms and the members online on three tabs; asks the
// server for fresh lists and enters a room on a double-click.

#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include "ui/session_window.h"
#include "lists/rows.h"
#include "ui/report_view.h"

class TrayIcon;

class LobbyWindow : public SessionWindow {
  Q_OBJECT

 public:
  explicit LobbyWindow(QWidget* parent = nullptr);
  ~LobbyWindow() override;

  // The rows of the three views; the list decoders are their only writers.
  RowList GeneralRooms;
  RowList TopicRooms;
  RowList Members{true};

  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  ReportView* ListView1;  // general rooms
  ReportView* ListView2;  // topic rooms
  ReportView* ListView3;  // members online
  QWidget* Panel1;
  QToolButton* SpeedButton1;  // "建立新專題討論室"
  QToolButton* SpeedButton3;  // "修改專題討論室"
  QToolButton* SpeedButton4;  // "刪除專題討論室"
  QWidget* Panel2;
  QLabel* Label1;
  QToolButton* SpeedButton2;  // "更新"
  QPushButton* BitBtn2;       // "離開"
  QLabel* Image1;             // the background tile of the lists' painting
  TrayIcon* tray() const { return tray_; }

  // "更新": asks the server for fresh lists.
  void SpeedButton2Click();
  // The topic-room buttons: create, modify and delete the room selected in ListView2.
  void SpeedButton1Click();
  void SpeedButton3Click();
  void SpeedButton4Click();
  // Enters the room selected in `sender` (ListView1 or ListView2).
  void ListView1DblClick(ReportView* sender);
  // Keeps Label1 at the number of members online.
  void ListView3Changing();

 protected:
  void FormClose() override;

 private:
  void FormCreate();
  void SendAllLists();

  TrayIcon* tray_ = nullptr;
};
