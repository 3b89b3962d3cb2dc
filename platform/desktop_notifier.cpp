#include "platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  if (!bus_.isConnected()) {
    serviceMissing_ = true;
    return;
  }
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(OnClosed(uint, uint)));
  // Whether the service reads markup in a body: a line's "<a href=...>" must stay text.
  auto* watcher = new QDBusPendingCallWatcher(
      bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                    QStringLiteral("GetCapabilities"))),
      this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    w->deleteLater();
    if (!reply.isError()) bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    knowsCapabilities_ = true;
  });
}

void DesktopNotifier::Notify(const QString& summary, const QString& body,
                             std::function<void()> activated) {
  if (serviceMissing_) {
    if (balloon_) {
      balloon_(summary, body);
      ++shownInBalloon_;
    }
    return;
  }
  if (outstanding_ >= kMostOutstanding) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  call << QStringLiteral("Natterly") << uint(0) << QStringLiteral("natterly") << summary
       << (bodyMarkup_ ? body.toHtmlEscaped() : body)
       << QStringList{QStringLiteral("default"), QStringLiteral("開啟")} << QVariantMap()
       << int(-1);
  ++outstanding_;
  ++sentToService_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary, body, activated = std::move(activated)](QDBusPendingCallWatcher* w) {
            --outstanding_;
            QDBusPendingReply<uint> reply = *w;
            w->deleteLater();
            if (reply.isError()) {
              // No service on the bus: from now on the balloon, at once.
              if (reply.error().type() == QDBusError::ServiceUnknown) serviceMissing_ = true;
              if (serviceMissing_ && balloon_) {
                balloon_(summary, body);
                ++shownInBalloon_;
              }
              return;
            }
            if (activated) actions_[reply.value()] = activated;
          });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& actionKey) {
  auto it = actions_.find(id);
  if (it == actions_.end() || actionKey != QLatin1String("default")) return;
  std::function<void()> activated = it->second;
  actions_.erase(it);
  activated();
}

void DesktopNotifier::OnClosed(uint id, uint) { actions_.erase(id); }
