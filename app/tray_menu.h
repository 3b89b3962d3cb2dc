#pragma once
// The menu of every tray icon: "&O 開啟" shows every window that exists, "&X 結束" shows
// them and asks each to close, so that each asks its own question.

#include <QAction>
#include <QMenu>
#include <QObject>

#include "session/session.h"

class TrayMenu : public QObject {
  Q_OBJECT

 public:
  // Makes the menu and hands it to the tray icons made from now on; its items treat the
  // session's windows.
  explicit TrayMenu(Session& session, QObject* parent = nullptr);
  ~TrayMenu() override;

  QMenu* menu() const { return menu_; }
  QAction* showAllAction;
  QAction* exitAction;

  // "&O 開啟": shows every session window that exists (and the room editor).
  static void ShowAllWindows(const OpenWindows& windows);
  // "&X 結束": shows every window that exists, the picker too, then asks each to close.
  static void CloseAllWindows(const OpenWindows& windows);

 private:
  TrayShared& tray_;
  QMenu* menu_;
};
