#pragma once
// A private session bus (dbus-daemon of its own) and a small notification service on it,
// which records what it is asked to show and answers at once, late, or never.

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>
#include <vector>

class PrivateBus {
 public:
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"),
                   QStringLiteral("--print-address")});
    if (daemon_.waitForReadyRead(10000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.kill();
    daemon_.waitForFinished(5000);
  }
  bool up() const { return !address_.isEmpty(); }
  // A connection of its own on this bus, under `name` (unique per connection).
  QDBusConnection Connect(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString app, icon, summary, body;
    QStringList actions;
    uint replaces = 0;  // the notice it was to replace; 0 for a new one
    uint id = 0;        // the id it was given
  };
  enum class Answer { AtOnce, Never };

  explicit NotificationService(QDBusConnection bus) : bus_(std::move(bus)) {
    bus_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
    registered = bus_.registerService(QStringLiteral("org.freedesktop.Notifications"));
  }
  ~NotificationService() override {
    bus_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
    bus_.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
  }

  std::vector<Shown> shown;
  Answer answer = Answer::AtOnce;
  QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};
  bool registered = false;

  std::vector<uint> closed;  // ids the client took down

  // As the member would: picks notification `id`; a service of version 1.2 hands over an
  // activation token first.
  void Activate(uint id, const QString& token = {}) {
    if (!token.isEmpty()) emit ActivationToken(id, token);
    emit ActionInvoked(id, QStringLiteral("default"));
  }

 public slots:
  uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap&, int,
              const QDBusMessage& message) {
    // A notice replaced keeps its id; a new one takes the next.
    const uint id = replaces != 0 ? replaces : ++lastId_;
    shown.push_back({app, icon, summary, body, actions, replaces, id});
    if (answer == Answer::Never) message.setDelayedReply(true);  // and never sent
    return id;
  }
  void CloseNotification(uint id) {
    closed.push_back(id);
    emit NotificationClosed(id, 3);
  }
  QStringList GetCapabilities() { return capabilities; }

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);
  void ActivationToken(uint id, const QString& token);

 private:
  QDBusConnection bus_;
  uint lastId_ = 0;
};
