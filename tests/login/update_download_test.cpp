// The update download as a state machine on a fake clock: the HTTP client's events fed at
// given times, the deadline ringing when they stop, the member leaving; real files and real
// minisign signatures.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "login/update.h"
#include "platform/qt_pump.h"
#include "session/settings.h"
#include "signing.h"
#include "support/exchange_driver.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/test_services.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

using namespace signing;
namespace fs = std::filesystem;

// Download address written into the settings; the expected request URLs are this base plus the
// release name (and ".minisig"), and the timeout error text begins with it.
const char kBase[] = "http://updates.example/natterly/";
// The caption the window has before the update; every row expects it to be back at the end,
// whatever the outcome.
const QString kLoginCaption = QStringLiteral("Natterly 登入 Ver1.8");

// Stands in for the login window: keeps every caption set, in order, so a test can see that none
// were set, and counts CloseAfterUpdate calls, which rows expect exactly once when the outcome is
// Started.
class RecordingWindow final : public UpdateWindow {
 public:
  QString Caption() const override { return caption; }
  void SetCaption(const QString& c) override {
    caption = c;
    captions.push_back(c);
  }
  void CloseAfterUpdate() override { ++closes; }
  QString caption = kLoginCaption;
  std::vector<QString> captions;
  int closes = 0;
};

// Records the requests; the test writes what "arrives" and feeds the events itself.
class RecordingFetch final : public UpdateFetch {
 public:
  // Each call appends its URL, so rows count requests: one while only the release was asked for,
  // two once the signature is requested; the fake never delivers data itself, the events below do.
  void Get(const QString& url, const QString& bodyFile) override {
    gets.push_back(url.toStdString());
    file = bodyFile.toStdString();
    running = true;
    // Creating the empty body file at once means a ".part" always exists once a request runs, so
    // every row's final check that it is gone really tests that the update deletes it.
    if (!file.empty()) WriteAll(file, "");  // created when the request starts, as HTTP does
  }
  // Only an Abort of a request still marked running is counted; the events clear running before
  // reporting an end, so an Abort after completion does not count, and rows expect one exactly
  // when a request was given up.
  void Abort() override {
    if (running) ++abortsWhileRunning;
    running = false;
  }
  // The signature request has no body file; the Signature event fills memory with the .minisig
  // contents before calling OnFetched.
  QByteArray Received() const override { return memory; }

  std::vector<std::string> gets;
  std::string file;  // where the running request's body goes; empty: memory
  QByteArray memory;
  bool running = false;
  int abortsWhileRunning = 0;
};

// Each value is turned into an event in the switch below: it writes bytes, marks the request ended
// where it ends, and calls the matching UpdateDownload handler.
enum class Arrives {
  // Each Block adds half the release size, capped at the whole size: for a 60-byte release, 30 and
  // then 60 bytes.
  Block,             // half of the release is written, with its progress event
  File,              // the whole release has been stored
  FileRefused,       // 404 for the release
  FileError,         // the request for the release could not be carried out
  Signature,         // the signature file has arrived
  SignatureRefused,  // 404 for the signature
  // Cancel is called without clearing running, so the request still under way is the one whose
  // Abort is counted.
  MemberLeaves,
};

// With a fake clock, time moves only as RunExchange advances it, so the 30-second silence limit is
// reached at exact, repeatable times.
class UpdateDownloadTest : public ::testing::Test, protected TestServices<FakeClock, QtPump> {
 protected:
  // The publisher's public line becomes the update key setting, so a release signed by the
  // stranger key must be refused.
  void SetUp() override {
    appDir = tmp.dir() + "app/";
    fs::create_directories(appDir);
    fs::create_directories(tmp.dir() + "served");
    publisher = MakeKeyPair(tmp.dir(), "publisher");
    stranger = MakeKeyPair(tmp.dir(), "stranger");
    // Settings rooted at appDir, where the release is stored under its own name.
    settings_ = Settings(appDir);
    settings_.WriteSetting(kUpdateSection, kDownloadUrlKey, kBase);
    settings_.WriteSetting(kUpdateSection, kUpdateKeyKey, publisher.PublicLine());
  }

  // The release as served, signed by `by`; started, it writes its marker.
  std::string Release(const KeyPair& by) {
    // Rewritten and re-signed for every row with the chosen key; when run, the script writes
    // Marker, which is how a test tells that the release was started.
    const std::string path = tmp.dir() + "served/Natterly1_9.EXE";
    WriteAll(path, "#!/bin/sh\necho started > " + Quote(Marker()) + "\n");
    Sign(by, path);
    return path;
  }
  std::string Marker() const { return tmp.dir() + "release.started"; }

  TempDir tmp;
  std::string appDir;
  Settings settings_{""};
  KeyPair publisher, stranger;
};

// Table-driven: each row lists what arrives when, and the outcome, end time, dialogs, request
// count and abort the update must produce. For example, in the signature-silence row the release
// arrives at 100 ms and the signature request then gets nothing, so it ends at 100 + 30000 + 1 =
// 30101 ms with the plain failure message rather than a timeout error.
TEST_F(UpdateDownloadTest, EveryEndOfTheDownload) {
  struct Row {
    const char* name;
    std::vector<std::pair<int, Arrives>> arrivals;  // ms after the Yes -> what arrives
    bool signedByStranger;
    UpdateOutcome outcome;
    // The fake-clock time in ms after Start at which the exchange is expected to end; a deadline
    // row ends 1 ms after the last activity plus 30000.
    int endsAtMs;
    std::vector<std::string> shown;
    std::string error;  // a part of the one error shown, if any
    // Number of requests made: 1 when only the release was asked for, 2 once the signature was
    // requested.
    int gets;
    bool aborted;  // a request was running and was given up
  } rows[] = {
      {"download OK",
       {{100, Arrives::Block},
        {200, Arrives::Block},
        {300, Arrives::File},
        {400, Arrives::Signature}},
       false,
       UpdateOutcome::Started,
       400,
       {"下載完成,現在開始安裝!"},
       "",
       2,
       false},
      {"the server has no such file",
       {{100, Arrives::FileRefused}},
       false,
       UpdateOutcome::Failed,
       100,
       {"下載失敗!"},
       "",
       1,
       false},
      {"the request cannot be made",
       {{100, Arrives::FileError}},
       false,
       UpdateOutcome::Failed,
       100,
       {},
       "Connection refused",
       1,
       false},
      {"silence until the deadline",
       {},
       false,
       UpdateOutcome::Failed,
       30001,
       {},
       std::string(kBase) + "Natterly1_9.EXE: no data for 30 seconds, the download timed out",
       1,
       true},
      {"each block moves the deadline",
       {{20000, Arrives::Block}},
       false,
       UpdateOutcome::Failed,
       50001,
       {},
       "the download timed out",
       1,
       true},
      {"silence while the signature is fetched",
       {{100, Arrives::File}},
       false,
       UpdateOutcome::Failed,
       30101,
       {"下載失敗!"},
       "",
       2,
       true},
      {"the member leaves mid-way",
       {{100, Arrives::Block}, {1000, Arrives::MemberLeaves}},
       false,
       UpdateOutcome::Left,
       1000,
       {},
       "",
       1,
       true},
      {"the member leaves while the signature is fetched",
       {{100, Arrives::File}, {200, Arrives::MemberLeaves}},
       false,
       UpdateOutcome::Left,
       200,
       {},
       "",
       2,
       true},
      {"a bad signature",
       {{100, Arrives::File}, {200, Arrives::Signature}},
       true,
       UpdateOutcome::Failed,
       200,
       {"下載失敗!"},
       "",
       2,
       false},
      {"no signature",
       {{100, Arrives::File}, {200, Arrives::SignatureRefused}},
       false,
       UpdateOutcome::Failed,
       200,
       {"下載失敗!"},
       "",
       2,
       false},
  };
  // Every row starts from scratch: marker removed, release re-signed, an older local file in
  // place, dialogs reset, and a new window, fetch and update.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(Marker());
    const std::string served = Release(row.signedByStranger ? stranger : publisher);
    const std::string release = ReadAll(served);
    const std::string local = appDir + "Natterly1_9.EXE";
    // Start must remove this older file of the same name, checked below, so it is never taken for
    // the new release.
    WriteAll(local, "an older download of the same name");
    dialogs = RecordingDialogs();
    // One Yes for the confirm question Start asks.
    dialogs.confirmAnswers = {true};
    RecordingWindow window;
    RecordingFetch fetch;
    UpdateDownload update(window, services, settings_, fetch);
    // Start asks the question and, on Yes, requests the release at once into the local name plus
    // ".part".
    update.Start("1.9");
    ASSERT_EQ(fetch.gets.size(), 1u);
    EXPECT_EQ(fetch.file, local + ".part");
    EXPECT_FALSE(fs::exists(local)) << "an older file of the name looks like the new release";

    // Shared by the Block events of this row, so a second Block continues from the first.
    std::size_t written = 0;
    std::vector<ExchangeEvent> events;
    for (const auto& [at, what] : row.arrivals) {
      // what is copied into the lambda because RunExchange runs it later; the rest is captured by
      // reference and lives through the loop body.
      events.push_back({at, [&, what = what] {
                          switch (what) {
                            case Arrives::Block: {
                              written = std::min(release.size(), written + release.size() / 2);
                              WriteAll(fetch.file, release.substr(0, written));
                              update.OnProgress(static_cast<qint64>(written),
                                                static_cast<qint64>(release.size()));
                              break;
                            }
                            case Arrives::File:
                              WriteAll(fetch.file, release);
                              // running is cleared before OnFetched so that an Abort the update
                              // makes afterwards is not counted as giving up a request.
                              fetch.running = false;
                              update.OnFetched();
                              break;
                            case Arrives::FileRefused:
                            // Both refusals go through OnRefused; which request was refused
                            // follows from the update's own state, not from the call.
                            case Arrives::SignatureRefused:
                              fetch.running = false;
                              update.OnRefused();
                              break;
                            case Arrives::FileError:
                              fetch.running = false;
                              update.OnFetchError(QStringLiteral("Connection refused"));
                              break;
                            case Arrives::Signature:
                              fetch.memory =
                                  QByteArray::fromStdString(ReadAll(served + ".minisig"));
                              fetch.running = false;
                              update.OnFetched();
                              break;
                            case Arrives::MemberLeaves:
                              update.Cancel();
                              break;
                          }
                        }});
    }
    // Feeds each event at its time on the fake clock and lets the deadline ring when the events
    // stop; the returned end time must match the row.
    EXPECT_EQ(RunExchange(update, clock, events), row.endsAtMs);
    EXPECT_EQ(update.outcome(), std::optional(row.outcome));
    // No deadline may stay armed once the download has ended.
    EXPECT_FALSE(update.Deadline());
    EXPECT_EQ(fetch.gets.size(), static_cast<std::size_t>(row.gets));
    if (row.gets == 2) {
      EXPECT_EQ(fetch.gets[1], std::string(kBase) + "Natterly1_9.EXE.minisig");
    }
    // The request running when the download ended early (deadline or leaving) is given up exactly
    // once; finished or refused requests are not aborted.
    EXPECT_EQ(fetch.abortsWhileRunning, row.aborted ? 1 : 0);
    EXPECT_EQ(dialogs.shown, row.shown);
    if (row.error.empty()) {
      EXPECT_TRUE(dialogs.errors.empty());
    } else {
      ASSERT_EQ(dialogs.errors.size(), 1u);
      EXPECT_NE(dialogs.errors[0].find(row.error), std::string::npos) << dialogs.errors[0];
    }
    // The caption is restored in every row, failures and leaving included.
    EXPECT_EQ(window.caption, kLoginCaption);

    // Only a verified release gets its name and the right to run; nothing partial stays.
    const bool started = row.outcome == UpdateOutcome::Started;
    // The partial file never remains; the final name exists only for a verified release, with its
    // full contents and mode 0755.
    EXPECT_FALSE(fs::exists(local + ".part"));
    EXPECT_EQ(fs::exists(local), started);
    if (started) {
      EXPECT_EQ(ReadAll(local), release);
      EXPECT_EQ(fs::status(local).permissions() & fs::perms::all, fs::perms(0755));
      // The started release must write its marker within 5 seconds.
      EXPECT_TRUE(PumpUntil([&] { return fs::exists(Marker()); }, 5000)) << "not started";
    }
    EXPECT_EQ(window.closes, started ? 1 : 0);
  }
  // After all rows, gives a release started by mistake in a failing row time to write its marker.
  PumpUntil([] { return false; }, 200);  // time for a wrongly started release to show
  EXPECT_FALSE(fs::exists(Marker()));
}

// Advancing 5 seconds before the second Start shows that it neither resets the deadline nor asks
// again nor makes a second request.
TEST_F(UpdateDownloadTest, ASecondStartWhileRunningChangesNothing) {
  // Two Yes answers are ready, so a second question would be answered and would show in asked.
  dialogs.confirmAnswers = {true, true};
  RecordingWindow window;
  RecordingFetch fetch;
  UpdateDownload update(window, services, settings_, fetch);
  update.Start("1.9");
  const auto deadline = update.Deadline();
  clock.Advance(std::chrono::seconds(5));
  update.Start("2.0");
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(fetch.gets, std::vector<std::string>{std::string(kBase) + "Natterly1_9.EXE"});
  EXPECT_EQ(update.Deadline(), deadline);
  EXPECT_FALSE(update.Ended());
}

// A No, or a Cancel during the question, must end the update inside Start with no request, caption
// or message.
TEST_F(UpdateDownloadTest, DeclinedOrLeftWhileAskedFetchesNothing) {
  struct Row {
    const char* name;
    bool answer;
    bool leavesWhileAsked;
    UpdateOutcome outcome;
  } rows[] = {{"No", false, false, UpdateOutcome::Declined},
              {"the member leaves while asked", true, true, UpdateOutcome::Left}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dialogs = RecordingDialogs();
    dialogs.confirmAnswers = {row.answer};
    RecordingWindow window;
    RecordingFetch fetch;
    UpdateDownload update(window, services, settings_, fetch);
    // whileAsked runs while the question is open, so Cancel reaches the update before the answer
    // is returned.
    if (row.leavesWhileAsked) dialogs.whileAsked = [&](const std::string&) { update.Cancel(); };
    update.Start("1.9");
    // Ended right after Start returns, with no event loop run.
    EXPECT_TRUE(update.Ended());
    EXPECT_EQ(update.outcome(), std::optional(row.outcome));
    EXPECT_TRUE(fetch.gets.empty());
    EXPECT_TRUE(window.captions.empty());
    EXPECT_TRUE(dialogs.shown.empty());
  }
}

}  // namespace
