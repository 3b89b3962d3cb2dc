#pragma once
// Desktop notifications through the freedesktop notification service on the session bus,
// asked for asynchronously: the client never waits for the service, whatever it does.
// Where no service answers, the tray's balloon shows the notification instead.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  using Balloon = std::function<void(const QString& summary, const QString& body)>;
  // Calls still unanswered beyond this are not added to: a stuck service gets no pile.
  static constexpr int kMostOutstanding = 8;

  explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                           QObject* parent = nullptr);

  // Where to show a notification when there is no service; none (the default) shows nothing.
  void SetBalloon(Balloon balloon) { balloon_ = std::move(balloon); }

  // Shows summary and body with the application's icon; `activated` runs when the member
  // picks the notification (its default action).
  void Notify(const QString& summary, const QString& body, std::function<void()> activated);

  int outstanding() const { return outstanding_; }
  // Notifications handed to the service and to the balloon so far.
  int sentToService() const { return sentToService_; }
  int shownInBalloon() const { return shownInBalloon_; }
  // Whether the service has said what it can (or failed to).
  bool knowsCapabilities() const { return knowsCapabilities_; }

 private slots:
  void OnActionInvoked(uint id, const QString& actionKey);
  void OnClosed(uint id, uint reason);

 private:
  QDBusConnection bus_;
  Balloon balloon_;
  bool serviceMissing_ = false;
  bool knowsCapabilities_ = false;
  bool bodyMarkup_ = true;  // until the service says: escaping shows a few "&lt;" at worst
  int outstanding_ = 0;
  int sentToService_ = 0;
  int shownInBalloon_ = 0;
  std::map<uint, std::function<void()>> actions_;  // by the service's notification id
};
