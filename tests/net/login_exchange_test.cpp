// The login exchange without a window: the request, what each reply means, and the wait.
#include "net/login_exchange.h"

#include <gtest/gtest.h>

#include <tuple>

#include "net/dispatcher.h"
#include "net/inbound_queue.h"
#include "session/session.h"
#include "session/session_values.h"
#include "support/exchange_driver.h"
#include "support/fakes.h"
#include "support/queue_drain.h"

namespace {

using namespace std::chrono_literals;

// LoginRequest joins "LI", the member code, the password and the version with a \x02 between each,
// and puts nothing after the version.
TEST(LoginExchange, TheRequestCarriesCodePasswordAndVersion) {
  EXPECT_EQ(LoginRequest("abc", "pw", "1.8"),
            "LI\x02"
            "abc\x02pw\x02"
            "1.8");
}

TEST(LoginExchange, EveryReplyHasItsOutcome) {
  // One row per reply in popped form, where the queue has appended an empty last element. The
  // decision depends on how many elements there are: the three-element {"LI","VE","old"} is
  // refused with text "old", while the four-element {"LI","VE","old",""} is too old with an empty
  // version.
  struct Row {
    const char* name;
    ComType popped;  // as QueuePop gives it: the fields and one empty element
    LoginReply::Kind kind;
    // A field that is not a whole signed decimal reads 0, so "3x" gives a score of 0 while "-7"
    // still gives a rank of -7; "+5" gives 5 where "++1" gives 0.
    int score, rank;
    // A refusal with an empty text is a login error rather than a refusal, and another code such
    // as "RL" is refused with its third element, "y", as its text.
    std::string text, version;
  } rows[] = {
      {"nothing arrived", {}, LoginReply::LoginError, 0, 0, "", ""},
      {"OK alone", {"LI", "OK", ""}, LoginReply::Accepted, 0, 0, "", ""},
      {"OK with score and rank", {"LI", "OK", "30", "2", ""}, LoginReply::Accepted, 30, 2, "", ""},
      {"numbers that are not", {"LI", "OK", "3x", "-7", ""}, LoginReply::Accepted, 0, -7, "", ""},
      {"a plus sign", {"LI", "OK", "+5", "++1", ""}, LoginReply::Accepted, 5, 0, "", ""},
      {"OK with a score only", {"LI", "OK", "30", ""}, LoginReply::Accepted, 30, 0, "", ""},
      {"the server goes off line", {"DI", ""}, LoginReply::ServerOffLine, 0, 0, "", ""},
      {"refused alone", {"LI", "NO", ""}, LoginReply::LoginError, 0, 0, "", ""},
      {"refused with an empty text", {"LI", "NO", "", ""}, LoginReply::LoginError, 0, 0, "", ""},
      {"refused with a text",
       {"LI", "NO", "\xb1\x4b", ""},
       LoginReply::Refused,
       0,
       0,
       "\xb1\x4b",
       ""},
      {"too old", {"LI", "VE", "old", "1.9", ""}, LoginReply::TooOld, 0, 0, "", "1.9"},
      {"VE without a version: an empty one",
       {"LI", "VE", "old", ""},
       LoginReply::TooOld,
       0,
       0,
       "",
       ""},
      {"VE with too few elements is a refusal",
       {"LI", "VE", "old"},
       LoginReply::Refused,
       0,
       0,
       "old",
       ""},
      {"another code", {"RL", "x", "y", ""}, LoginReply::Refused, 0, 0, "y", ""},
  };
  for (const Row& row : rows) {
    // DecideLoginReply reads the vector as QueuePop fills it, so each row also shows that no field
    // of a reply that was not accepted leaks into score or rank.
    const LoginReply r = DecideLoginReply(row.popped);
    EXPECT_EQ(r.kind, row.kind) << row.name;
    EXPECT_EQ(r.score, row.score) << row.name;
    EXPECT_EQ(r.rank, row.rank) << row.name;
    EXPECT_EQ(r.text, row.text) << row.name;
    EXPECT_EQ(r.newestVersion, row.version) << row.name;
  }
}

// Signing in on a fake clock: the connection's outcomes, the reply, its silence, a "DI"
// during the wait and the member leaving, each from the request to the outcome.
TEST(LoginExchange, EveryWayAnAttemptEnds) {
  // Up marks the link active and reports Connected, Refused reports Error, and ClosedBeforeUp
  // reports Disconnected. Nothing sends no link state at all, which leaves the exchange to its own
  // timeouts.
  enum Then { Up, Refused, ClosedBeforeUp, Nothing };
  using K = LoginOutcome::Kind;
  using R = LoginReply::Kind;
  struct Row {
    const char* name;
    Then connect;                                   // what the connection attempt does at 100 ms
    bool handshaking;                               // still in the encrypted handshake
    // Each arrival is fed straight to OnMessage at its time, already in popped form with the
    // trailing empty element.
    std::vector<std::pair<int, ComType>> arrivals;  // ms after the start -> popped message
    int leavesAtMs;                                 // the member leaves; 0: never
    K kind;
    R reply;
    // The fake time in ms at which RunExchange sees the exchange end. A reply ends it when the
    // reply arrives, while silence, a lone "DI" and a dropped code all run on to the same 3601 ms.
    int endsAtMs;
    // Only the accepted row with "30" expects a score; every other row expects 0.
    int score;
  } rows[] = {
      {"reply OK",
       Up,
       false,
       {{300, {"LI", "OK", "30", "2", ""}}},
       0,
       K::Replied,
       R::Accepted,
       300,
       30},
      {"reply NO",
       Up,
       false,
       {{300, {"LI", "NO", "\xb1\x4b", ""}}},
       0,
       K::Replied,
       R::Refused,
       300,
       0},
      {"too old",
       Up,
       false,
       {{300, {"LI", "VE", "old", "1.9", ""}}},
       0,
       K::Replied,
       R::TooOld,
       300,
       0},
      {"silence: 3 to 4 s after the request", Up, false, {}, 0, K::Replied, R::LoginError, 3601, 0},
      {"a DI during the wait does not end it",
       Up,
       false,
       {{300, {"DI", ""}}},
       0,
       K::Replied,
       R::ServerOffLine,
       3601,
       0},
      {"a DI, then the reply",
       Up,
       false,
       {{300, {"DI", ""}}, {400, {"LI", "OK", ""}}},
       0,
       K::Replied,
       R::Accepted,
       400,
       0},
      {"other codes are dropped",
       Up,
       false,
       {{300, {"RL", "x", ""}}},
       0,
       K::Replied,
       R::LoginError,
       3601,
       0},
      {"the member leaves during the wait", Up, false, {}, 1000, K::Left, R::LoginError, 1000, 0},
      {"the member leaves while connecting",
       Nothing,
       false,
       {},
       1000,
       K::Left,
       R::LoginError,
       1000,
       0},
      {"the connection is refused", Refused, false, {}, 0, K::ConnectError, R::LoginError, 100, 0},
      {"the link closes before it is up",
       ClosedBeforeUp,
       false,
       {},
       0,
       K::Disconnected,
       R::LoginError,
       100,
       0},
      {"no answer to the connection",
       Nothing,
       false,
       {},
       0,
       K::ConnectTimedOut,
       R::LoginError,
       15001,
       0},
      {"the encrypted handshake stalls",
       Nothing,
       true,
       {},
       0,
       K::HandshakeStalled,
       R::LoginError,
       15001,
       0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row gets its own clock, link, session and exchange, so no close, send or outcome
    // carries over from one row to the next.
    FakeClock clock;
    FakeLink link;
    link.handshaking = row.handshaking;
    Session session("/nonexistent/");
    // Set to 9 so that the zero checked below can only come from PerformLogin.
    session.member.score = session.member.rank = 9;
    // The idle counter starts at its limit, so the check below shows that PerformLogin clears it.
    session.idle.Add(kIdleLimitTicks);
    LoginExchange login(link, clock);
    PerformLogin(session, login, "chat.example.org", "abc", "pw");
    EXPECT_EQ(session.member.score, 0);  // zero after every failed attempt, however early
    EXPECT_EQ(session.idle.ticks(), 0);  // an earlier idle limit would close the new link
    // PerformLogin opens the link once, to the given host, whatever the row does later.
    EXPECT_EQ(link.opened, std::vector<std::string>{"chat.example.org"});
    EXPECT_EQ(link.closes, 1);  // an earlier link first
    // Cleared so that the count checked at the end holds only the close made when the attempt
    // ends.
    link.closes = 0;
    EXPECT_FALSE(login.TakesMessages());  // the dispatcher keeps the queue while connecting

    std::vector<ExchangeEvent> events;
    // A row that never connects gets no link-state event; that is what lets the connect and
    // handshake timeouts run out.
    if (row.connect != Nothing)
      events.push_back({100, [&link, &login, then = row.connect] {
                          // link.active is set before OnLinkState, so the link is already active
                          // when the exchange handles Connected and sends its request.
                          link.active = then == Up;
                          login.OnLinkState(then == Up        ? LinkState::Connected
                                            : then == Refused ? LinkState::Error
                                                              : LinkState::Disconnected);
                        }});
    // A later "LI" after a "DI" replaces the ServerOffLine reply and ends the wait at its own
    // time, 400 ms.
    for (const auto& [at, m] : row.arrivals)
      events.push_back({at, [&login, m] { login.OnMessage(m); }});
    // A leavesAtMs of 0 means never, so only rows with a time get a Cancel event.
    if (row.leavesAtMs) events.push_back({row.leavesAtMs, [&login] { login.Cancel(); }});
    // RunExchange advances the clock through the events and returns the ms at which the exchange
    // ended.
    EXPECT_EQ(RunExchange(login, clock, events), row.endsAtMs);

    EXPECT_EQ(login.outcome().kind, row.kind);
    // The reply kind is checked only for Replied, but the score below is checked for every row and
    // must be 0 unless an accepted reply carried one.
    if (row.kind == K::Replied) {
      EXPECT_EQ(login.outcome().reply.kind, row.reply);
    }
    EXPECT_EQ(login.outcome().reply.score, row.score);
    // The request goes out exactly once, and only when the connection came up; a refused, closed
    // or silent connection sends nothing.
    const std::vector<std::string> sent =
        row.connect == Up ? std::vector<std::string>{LoginRequest("abc", "pw", "1.8")}
                          : std::vector<std::string>{};
    EXPECT_EQ(link.sent, sent);
    // Only an accepted login keeps the link.
    EXPECT_EQ(link.closes, login.outcome().accepted() ? 0 : 1);
    // Once it has ended, the exchange takes no more messages, so later ones stay with the
    // dispatcher.
    EXPECT_FALSE(login.TakesMessages());
  }
}

TEST(LoginExchange, MissingFieldsEndAtOnceWithoutTouchingTheLink) {
  // Each tuple leaves exactly one of host, code and password empty.
  for (const auto& [host, code, password] :
       {std::tuple{"", "abc", "pw"}, {"h", "", "pw"}, {"h", "abc", ""}}) {
    FakeClock clock;
    FakeLink link;
    LoginExchange login(link, clock);
    // Start is called directly, without PerformLogin, so nothing has opened or closed the link
    // beforehand.
    login.Start(host, code, password, "1.8");
    // An empty field ends the exchange inside Start, before any link is opened.
    EXPECT_TRUE(login.Ended());
    EXPECT_EQ(login.outcome().kind, LoginOutcome::MissingFields);
    EXPECT_EQ(link.closes, 0);
    EXPECT_TRUE(link.opened.empty());
    // No deadline is set, so a driver has no wait to run.
    EXPECT_FALSE(login.Deadline());
  }
}

// A disconnect left from an earlier link is the dispatcher's; the reply is the exchange's,
// and what came behind it the dispatcher's again, in the same tick.
TEST(LoginExchange, TheReplyIsTakenOffTheQueueWhileItWaits) {
  // Counts FillLobbyRooms calls, one for each "RL" the dispatcher handles; LobbyExists answers
  // true throughout.
  struct Counter : DispatchTargets {
    bool LobbyExists() const override { return true; }
    void FillLobbyRooms(const std::string&) override { ++fills; }
    int fills = 0;
  } targets;
  FakeClock clock;
  FakeLink link;
  LoginExchange login(link, clock);
  login.Start("h", "abc", "pw", "1.8");
  // Pushed before the link is up. QueuePush takes the fields exactly as given, with no trailing
  // empty element.
  link.queue.QueuePush({"RL", "stale"});
  DeliverMessages(&login, link.queue, targets);  // still connecting
  // While connecting, the exchange takes nothing, so the stale "RL" went to the dispatcher.
  EXPECT_EQ(targets.fills, 1);
  // Connected sends the request and starts the wait, during which the exchange takes messages.
  login.OnLinkState(LinkState::Connected);
  link.queue.QueuePush({"LI", "OK", "1", "2"});
  link.queue.QueuePush({"RL", "fresh"});
  // A single DeliverMessages call hands the "LI" to the exchange and then, once the exchange has
  // ended, hands the "RL" behind it to the dispatcher.
  DeliverMessages(&login, link.queue, targets);
  EXPECT_TRUE(login.outcome().accepted());
  // The rank of 2 comes from the reply's fourth element, which shows the exchange got the whole
  // message.
  EXPECT_EQ(login.outcome().reply.rank, 2);
  EXPECT_EQ(targets.fills, 2);
  // Both pushed messages were used up in that one call, leaving nothing for a later tick.
  EXPECT_TRUE(DrainQueue(link.queue).empty());
}

}  // namespace
