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

  // As the member would: picks notification `id`.
  void Activate(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }

 public slots:
  uint Notify(const QString& app, uint, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap&, int,
              const QDBusMessage& message) {
    shown.push_back({app, icon, summary, body, actions});
    if (answer == Answer::Never) message.setDelayedReply(true);  // and never sent
    return static_cast<uint>(shown.size());
  }
  QStringList GetCapabilities() { return capabilities; }

 signals:
  void ActionInvoked(uint id, const QString& actionKey);
  void NotificationClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
};
