#pragma once
// A session window's icon in the notification area. Minimising the window hides it in
// the tray; a left click on the icon toggles it; a right click opens the menu that every
// icon shares (TrayShared). Where the desktop has no tray, minimising minimises, since
// a hidden window could never come back.

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include "session/session.h"

// Shows a window hidden in the tray (or just shown) in front, in its normal state.
void ShowWindowAgain(QWidget* window);

class TrayIcon : public QObject {
  Q_OBJECT

 public:
  // Adds the icon (the first of the tray pictures, tip "Natterly"), with what every
  // window's icon shares.
  TrayIcon(QWidget* window, TrayShared& shared);
  ~TrayIcon() override;

  // Removes the icon (nothing else needs to run for it to go). A second call does nothing.
  void Remove();
  // The icon swap: shows tray picture i (0, 1 or 2) and remembers which one shows.
  void SetImage(int i);

  // Picture 0 is the icon, picture 1 its alternate for the swap, picture 2 the alternate
  // while a line that addresses the member is unseen.
  static constexpr int kMentionPicture = 2;
  static const QIcon& Picture(int i);
  // The picture the icons show now (0, 1 or 2), the same for every window.
  int shownPicture() const { return shared_.shownPicture; }
  bool shown() const { return icon_ != nullptr; }
  QSystemTrayIcon* icon() const { return icon_; }

  // The icon's left click: toggles the window.
  void HandleTrayClick();

  // Whether minimising hides the window. Set at creation from whether the desktop has a
  // notification area: without one a hidden window could never come back.
  bool hidesOnMinimise() const { return hidesOnMinimise_; }
  void SetHidesOnMinimise(bool hides) { hidesOnMinimise_ = hides; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TrayShared& shared_;
  QPointer<QWidget> window_;
  QSystemTrayIcon* icon_ = nullptr;
  bool hidesOnMinimise_ = false;
};
