#pragma once
// Desktop notifications through the freedesktop notification service on the session bus,
// asked for asynchronously: the client never waits for the service, whatever it does.
// Where no service answers, the tray's balloon shows the notification instead.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <optional>

// Lets the next activation of a window use `token`, a notification service's permission for
// it to come to the front. On Wayland the token goes to XDG_ACTIVATION_TOKEN, where Qt's
// Wayland shell takes it for the next activation request; on X11 Qt has no way to take a
// startup id after start, and the window asks for activation with _NET_ACTIVE_WINDOW alone.
void UseActivationToken(const QString& token);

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

  // The token the service hands over with a click (empty when it gives none): on Wayland an
  // xdg-activation token, on X11 a startup id, which lets the window come to the front.
  using Activated = std::function<void(const QString& activationToken)>;
  // One notice per key (a room): a newer one replaces the notice shown, and tells how many
  // lines it stands for since the member last looked ("3 則新訊息").
  void NotifyFor(const QString& key, const QString& summary, const QString& body,
                 Activated activated);
  // The member has seen what the key's notice told of: it is taken down and the count
  // starts again.
  void Seen(const QString& key);
  // The text that tells how many lines a notice stands for.
  static QString CountText(int lines);

  int outstanding() const { return outstanding_; }
  // Notifications handed to the service and to the balloon so far.
  int sentToService() const { return sentToService_; }
  int shownInBalloon() const { return shownInBalloon_; }
  // Whether the service has said what it can (or failed to).
  bool knowsCapabilities() const { return knowsCapabilities_; }

 private slots:
  void OnActionInvoked(uint id, const QString& actionKey);
  void OnClosed(uint id, uint reason);
  void OnActivationToken(uint id, const QString& token);

 private:
  struct Shown {
    QString summary, body;
    Activated activated;
  };
  // What a key's notice is now.
  struct Keyed {
    uint id = 0;  // the service's, while it shows; 0 before the first answer and once closed
    int lines = 0;
    bool inFlight = false;      // a call for this key awaits the service's answer
    std::optional<Shown> next;  // the newest line, held until that answer gives the id
  };
  // Hands a notice to the service, replacing `replaces` (0: none); `done` gets the id, or 0.
  void Send(const Shown& shown, uint replaces, std::function<void(uint)> done);
  void SendFor(const QString& key, const Shown& shown);

  QDBusConnection bus_;
  Balloon balloon_;
  bool serviceMissing_ = false;
  bool knowsCapabilities_ = false;
  bool bodyMarkup_ = true;  // until the service says: escaping shows a few "&lt;" at worst
  int outstanding_ = 0;
  int sentToService_ = 0;
  int shownInBalloon_ = 0;
  std::map<uint, Activated> actions_;  // by the service's notification id
  std::map<uint, QString> tokens_;     // activation tokens by notification id
  std::map<QString, Keyed> keyed_;
};
