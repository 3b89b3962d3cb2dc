// Desktop notifications over a real (private) session bus.
#include "platform/desktop_notifier.h"

#include <gtest/gtest.h>

#include "support/notification_service.h"
#include "support/qt_wait.h"

namespace {

// Each test gets its own private session bus; service and client then connect to it under names
// unique to that test.
class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion here ends the test before its body runs.
    ASSERT_TRUE(bus.up()) << "dbus-daemon did not start (is the dbus-daemon package installed?)";
  }
  PrivateBus bus;
};

TEST_F(NotifierTest, TheServiceShowsItAndPickingItRunsTheAction) {
  NotificationService service(bus.Connect(QStringLiteral("service1")));
  ASSERT_TRUE(service.registered);
  DesktopNotifier notifier(bus.Connect(QStringLiteral("client1")));
  int balloons = 0, activated = 0;
  notifier.SetBalloon([&](const QString&, const QString&) { ++balloons; });
  notifier.Notify(QStringLiteral("bob"), QStringLiteral("amy: look 閒聊室"), [&] { ++activated; });
  // Waiting for outstanding() to reach zero as well as for the service to record it means the
  // service's reply has come back to the notifier.
  ASSERT_TRUE(PumpUntil([&] { return service.shown.size() == 1 && notifier.outstanding() == 0; }));
  EXPECT_EQ(service.shown[0].app, QStringLiteral("Natterly"));
  EXPECT_EQ(service.shown[0].icon, QStringLiteral("natterly"));
  EXPECT_EQ(service.shown[0].summary, QStringLiteral("bob"));
  EXPECT_EQ(service.shown[0].body, QStringLiteral("amy: look 閒聊室"));
  EXPECT_EQ(service.shown[0].actions.value(0), QStringLiteral("default"));
  service.Activate(2);  // somebody else's notification: nothing
  // Activating the notification's own id runs the callback given to Notify, exactly once.
  service.Activate(1);
  ASSERT_TRUE(PumpUntil([&] { return activated == 1; }));
  // With a service present the balloon fallback is never used.
  EXPECT_EQ(balloons, 0);
}

TEST_F(NotifierTest, AServiceThatNeverAnswersCostsNothingAndGetsNoPile) {
  NotificationService service(bus.Connect(QStringLiteral("service2")));
  service.answer = NotificationService::Answer::Never;
  DesktopNotifier notifier(bus.Connect(QStringLiteral("client2")));
  // Each call passes no action, and the service is told never to reply, so every sent call stays
  // outstanding.
  for (int i = 0; i < 100; ++i) notifier.Notify(QStringLiteral("bob"), QStringLiteral("hi"), {});
  // Every call returned without waiting; no more than the bound are out.
  EXPECT_EQ(notifier.outstanding(), DesktopNotifier::kMostOutstanding);
  // Calls beyond the bound were not sent to the service at all.
  EXPECT_EQ(notifier.sentToService(), DesktopNotifier::kMostOutstanding);
  // The calls that were sent still reach the service and are recorded even though it never
  // replies.
  ASSERT_TRUE(PumpUntil([&] { return service.shown.size() == 8; }));
}

// No NotificationService is registered on this bus, so there is nothing to send to.
TEST_F(NotifierTest, WithoutAServiceTheBalloonShowsIt) {
  DesktopNotifier notifier(bus.Connect(QStringLiteral("client3")));
  std::vector<QString> balloons;
  notifier.SetBalloon([&](const QString& s, const QString& b) { balloons.push_back(s + "|" + b); });
  notifier.Notify(QStringLiteral("bob"), QStringLiteral("one"), {});
  // The first notification reaches the balloon only after pumping the event loop, once the
  // notifier has found there is no service.
  ASSERT_TRUE(PumpUntil([&] { return balloons.size() == 1; }));
  notifier.Notify(QStringLiteral("bob"), QStringLiteral("two"), {});  // known now: at once
  EXPECT_EQ(balloons, (std::vector<QString>{QStringLiteral("bob|one"), QStringLiteral("bob|two")}));

  // A connection that was never opened: Notify shows the balloon before returning, without any
  // pumping.
  DesktopNotifier noBus{QDBusConnection(QStringLiteral("not connected"))};
  int shown = 0;
  noBus.SetBalloon([&](const QString&, const QString&) { ++shown; });
  noBus.Notify(QStringLiteral("bob"), QStringLiteral("three"), {});
  EXPECT_EQ(shown, 1);
}

// With body-markup the body is HTML-escaped so the link and bold tags show as text; with only body
// it is passed unchanged.
TEST_F(NotifierTest, ABodyIsTextEvenWhereTheServiceReadsMarkup) {
  const QString line = QStringLiteral("<a href=\"http://x\">click</a> & <b>go</b>");
  struct Case {
    const char* name;
    QStringList capabilities;
    QString shownBody;
  };
  const Case cases[] = {
      {"markup", {QStringLiteral("body"), QStringLiteral("body-markup")}, line.toHtmlEscaped()},
      {"plain", {QStringLiteral("body")}, line},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh id per case gives each case its own connection names.
    const QString id = QString::number(++n);
    NotificationService service(bus.Connect(QStringLiteral("markup-service") + id));
    service.capabilities = c.capabilities;
    ASSERT_TRUE(service.registered);
    DesktopNotifier notifier(bus.Connect(QStringLiteral("markup-client") + id));
    // The test waits for the capabilities so that Notify runs with them already known.
    ASSERT_TRUE(PumpUntil([&] { return notifier.knowsCapabilities(); })) << c.name;
    notifier.Notify(QStringLiteral("bob"), line, {});
    ASSERT_TRUE(PumpUntil([&] { return service.shown.size() == 1; })) << c.name;
    EXPECT_EQ(service.shown[0].body, c.shownBody) << c.name;
  }
}

}  // namespace
