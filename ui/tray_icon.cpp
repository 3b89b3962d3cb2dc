#include "ui/tray_icon.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {

// The icon with a red dot in its upper right corner, as a counter badge would sit.
QIcon MentionPicture(const QIcon& base) {
  QPixmap picture = base.pixmap(32, 32);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(QColor(220, 30, 30));
  painter.drawEllipse(QRectF(17, 1, 14, 14));
  painter.setPen(Qt::white);
  QFont font;
  font.setPixelSize(11);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(17, 1, 14, 14), Qt::AlignCenter, QStringLiteral("@"));
  return QIcon(picture);
}

}  // namespace

const QIcon& TrayIcon::Picture(int i) {
  static const QIcon kPictures[3] = {QIcon(QStringLiteral(":/assets/tray0.png")),
                                     QIcon(QStringLiteral(":/assets/tray1.png")),
                                     MentionPicture(QIcon(QStringLiteral(":/assets/tray0.png")))};
  return kPictures[i >= 0 && i <= 2 ? i : 0];
}

TrayIcon::TrayIcon(QWidget* window, TrayShared& shared)
    : QObject(window),
      shared_(shared),
      window_(window),
      hidesOnMinimise_(QSystemTrayIcon::isSystemTrayAvailable()) {
  icon_ = new QSystemTrayIcon(this);
  icon_->setIcon(Picture(0));
  if (shared_.menu) icon_->setContextMenu(shared_.menu);
  icon_->setToolTip(QStringLiteral("Natterly"));
  connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger) HandleTrayClick();
  });
  icon_->show();
  window->installEventFilter(this);
}

TrayIcon::~TrayIcon() { delete icon_; }

void TrayIcon::Remove() {
  if (!icon_) return;
  icon_->hide();
  delete icon_;
  icon_ = nullptr;
}

void TrayIcon::SetImage(int i) {
  if (i < 0 || i > kMentionPicture) return;
  if (icon_) icon_->setIcon(Picture(i));
  shared_.shownPicture = i;
}

void ShowWindowAgain(QWidget* window) {
  // Hidden by minimising, it still holds that state; it comes back in its normal state.
  if (!window->isVisible() && window->isMinimized())
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  window->activateWindow();
}

void TrayIcon::HandleTrayClick() {
  if (!window_) return;
  window_->update();
  if (!window_->isVisible())
    ShowWindowAgain(window_);
  else
    window_->hide();
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange && window_->isMinimized() &&
      hidesOnMinimise_ && icon_) {
    QPointer<QWidget> w = window_;
    // Hidden, not minimised: the icon is the only way back.
    // Hidden as it is, minimised: un-minimising a window still shown would bring a show
    // event along, as if the member had opened it again. ShowWindowAgain restores it.
    QTimer::singleShot(0, w, [w] {
      if (w) w->hide();
    });
  }
  return QObject::eventFilter(watched, event);
}
