/*
 * Shows desktop notifications through asynchronous D-Bus calls, and falls back to a balloon
 * callback once the service is known to be missing. Send is the one path to the service: it counts
 * outstanding calls and records each notice's action by the id the service returns. Keyed notices
 * go through NotifyFor and SendFor, which allow one call in flight per key and keep only the
 * newest line until the answer supplies the id to replace. The service's ActionInvoked,
 * ActivationToken and NotificationClosed signals update the id-indexed maps and reset the per-key
 * counts.
 */
#include "platform/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

void UseActivationToken(const QString& token) {
  if (token.isEmpty()) return;
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
    qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Without a connection the notifier behaves as if no service exists, so every Send goes to the
  // balloon.
  if (!bus_.isConnected()) {
    serviceMissing_ = true;
    return;
  }
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
               SLOT(OnActionInvoked(uint, QString)));
  bus_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
               SLOT(OnClosed(uint, uint)));
  // Newer notification services send it just before ActionInvoked; older ones never do.
  bus_.connect(kService, kPath, kInterface, QStringLiteral("ActivationToken"), this,
               SLOT(OnActivationToken(uint, QString)));
  // Whether the service reads markup in a body: a line's "<a href=...>" must stay text.
  auto* watcher = new QDBusPendingCallWatcher(
      bus_.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                    QStringLiteral("GetCapabilities"))),
      this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    QDBusPendingReply<QStringList> reply = *w;
    w->deleteLater();
    // When the call fails, bodyMarkup_ keeps its escaping default, but the capabilities still
    // count as known.
    if (!reply.isError()) bodyMarkup_ = reply.value().contains(QStringLiteral("body-markup"));
    knowsCapabilities_ = true;
  });
}

void DesktopNotifier::Notify(const QString& summary, const QString& body,
                             std::function<void()> activated) {
  Activated action;
  // An empty `activated` leaves `action` empty, so Send registers no action for this notice.
  if (activated) action = [activated = std::move(activated)](const QString&) { activated(); };
  Send({summary, body, std::move(action)}, 0, nullptr);
}

QString DesktopNotifier::CountText(int lines) {
  return QString::number(lines) + QString::fromUtf8(" 則新訊息");
}

void DesktopNotifier::NotifyFor(const QString& key, const QString& summary, const QString& body,
                                Activated activated) {
  Keyed& keyed = keyed_[key];
  ++keyed.lines;
  Shown shown{summary, body, std::move(activated)};
  // For example, the third line for a key gets a body of its text followed by "\n3 則新訊息".
  if (keyed.lines > 1) shown.body += QLatin1Char('\n') + CountText(keyed.lines);
  if (keyed.inFlight) {
    // Only the newest line waits, but `lines` has already counted every line.
    keyed.next = std::move(shown);  // sent, replacing, once the service has named the notice
    return;
  }
  SendFor(key, shown);
}

void DesktopNotifier::SendFor(const QString& key, const Shown& shown) {
  Keyed& keyed = keyed_[key];
  keyed.inFlight = true;
  Send(shown, keyed.id, [this, key](uint id) {
    Keyed& k = keyed_[key];
    k.inFlight = false;
    // An id of 0 means the balloon, a dropped call or a failure, and the last known id is kept. A
    // different id means the old notice no longer exists, so its action is dropped.
    if (id != 0) {
      if (k.id != 0 && k.id != id) actions_.erase(k.id);
      k.id = id;
    }
    if (k.next) {
      Shown next = std::move(*k.next);
      k.next.reset();
      // The held line now goes out, replacing the id that just arrived.
      SendFor(key, next);
    }
  });
}

void DesktopNotifier::Seen(const QString& key) {
  auto it = keyed_.find(key);
  if (it == keyed_.end()) return;
  if (it->second.id != 0 && !serviceMissing_) {
    actions_.erase(it->second.id);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                       QStringLiteral("CloseNotification"));
    call << it->second.id;
    bus_.send(call);  // no answer is awaited
  }
  // The entry must outlive the pending answer, because SendFor's callback looks it up by key.
  if (it->second.inFlight) {
    // Its answer still comes: start the count again, and send nothing more.
    it->second.lines = 0;
    it->second.next.reset();
    it->second.id = 0;
    return;
  }
  keyed_.erase(it);
}

void DesktopNotifier::Send(const Shown& shown, uint replaces, std::function<void(uint)> done) {
  const QString& summary = shown.summary;
  const QString& body = shown.body;
  if (serviceMissing_) {
    if (balloon_) {
      balloon_(summary, body);
      ++shownInBalloon_;
    }
    // done(0) still runs, so SendFor clears inFlight on every path.
    if (done) done(0);
    return;
  }
  // The call is dropped, and done(0) tells the caller so.
  if (outstanding_ >= kMostOutstanding) {
    if (done) done(0);
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  // The arguments are the app name, the id to replace, the icon, the summary, the body, the action
  // key and label, empty hints, and an expire timeout of -1, which leaves the timeout to the
  // service.
  call << QStringLiteral("Natterly") << replaces << QStringLiteral("natterly") << summary
       << (bodyMarkup_ ? body.toHtmlEscaped() : body)
       << QStringList{QStringLiteral("default"), QStringLiteral("開啟")} << QVariantMap()
       << int(-1);
  ++outstanding_;
  ++sentToService_;
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, summary, body, activated = shown.activated,
           done = std::move(done)](QDBusPendingCallWatcher* w) {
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
              if (done) done(0);
              return;
            }
            if (activated) actions_[reply.value()] = activated;
            if (done) done(reply.value());
          });
}

void DesktopNotifier::OnActionInvoked(uint id, const QString& actionKey) {
  auto it = actions_.find(id);
  // Ids without a recorded action and any action other than "default" are ignored.
  if (it == actions_.end() || actionKey != QLatin1String("default")) return;
  Activated activated = it->second;
  actions_.erase(it);
  QString token;
  if (auto t = tokens_.find(id); t != tokens_.end()) {
    token = t->second;
    tokens_.erase(t);
  }
  // The member has looked: the room's next notice counts afresh.
  for (auto k = keyed_.begin(); k != keyed_.end(); ++k)
    if (k->second.id == id) {
      k->second.lines = 0;
      k->second.id = 0;
    }
  // The callback runs last, after the maps are updated, so it may notify again.
  activated(token);
}

void DesktopNotifier::OnActivationToken(uint id, const QString& token) { tokens_[id] = token; }

void DesktopNotifier::OnClosed(uint id, uint reason) {
  actions_.erase(id);
  tokens_.erase(id);
  // In the freedesktop notification spec, reason 2 means the user dismissed the notice.
  constexpr uint kDismissed = 2;
  for (auto& [key, keyed] : keyed_)
    if (keyed.id == id) {
      keyed.id = 0;
      // Expired, the lines are still unseen; dismissed, the member has taken note of them.
      if (reason == kDismissed) keyed.lines = 0;
    }
}
