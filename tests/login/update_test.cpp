// The update download against a real HTTP server on loopback, with releases signed by
// minisign: what is stored in AppDir, what is started, and what a failure leaves behind.
#include "login/update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

#include "login/update_runner.h"
#include "platform/clock.h"
#include "platform/qt_pump.h"
#include "session/session_values.h"
#include "session/settings.h"
#include "signing.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/server_process.h"
#include "support/test_services.h"

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << s.toStdString(); }

namespace {

using namespace signing;
namespace fs = std::filesystem;

// Like the window of the state-machine test, plus a hook called after each caption is recorded,
// which the leaving test uses to cancel at the first progress block.
class FakeUpdateWindow final : public UpdateWindow {
 public:
  QString Caption() const override { return caption; }
  void SetCaption(const QString& c) override {
    caption = c;
    captions.push_back(c);
    if (onCaption) onCaption();
  }
  void CloseAfterUpdate() override { ++closes; }

  QString caption = QStringLiteral("Natterly 登入 Ver1.8");
  std::vector<QString> captions;
  int closes = 0;
  std::function<void()> onCaption;
};

// The download server of http_server.py, serving the files of one folder.
class DownloadServer {
 public:
  // Starts python3 on the server script with the served folder and the log file; the script's
  // first output line is its port, and port_ stays 0 if none arrives within 10 seconds, which
  // SetUp asserts against.
  DownloadServer(const std::string& root, const std::string& log) : log_(log) {
    process_.start(QStringLiteral("python3"),
                   {QStringLiteral(NATTERLY_HTTP_SERVER_SCRIPT), QString::fromStdString(root),
                    QString::fromStdString(log)});
    if (process_.waitForReadyRead(10000)) port_ = process_.readLine().trimmed().toInt();
  }
  // Killed and waited for, up to 5 seconds, so the server does not outlive the test.
  ~DownloadServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  int port() const { return port_; }
  // The first path segment picks how the server serves the folder; the tests use natterly,
  // redirect, nolength and stall.
  std::string Base(const std::string& kind = "natterly") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + kind + "/";
  }
  // The request log, read by the tests as one request path per line.
  std::string Requests() const { return ReadAll(log_); }

 private:
  QProcess process_;
  std::string log_;
  int port_ = 0;
};

// Real time here: the silence limit is measured in real milliseconds against a real server.
class UpdateTest : public ::testing::Test, protected TestServices<SystemClock, QtPump> {
 protected:
  // The server must be running before the settings can name its address, so the port is asserted
  // before UseSettings.
  void SetUp() override {
    appDir = tmp.dir() + "app/";
    served = tmp.dir() + "served/";
    fs::create_directories(appDir);
    fs::create_directories(served);
    settings_ = Settings(appDir);
    publisher = MakeKeyPair(tmp.dir(), "publisher");
    stranger = MakeKeyPair(tmp.dir(), "stranger");
    server = std::make_unique<DownloadServer>(served, tmp.dir() + "requests.log");
    ASSERT_GT(server->port(), 0) << "the download server did not start";
    UseSettings(server->Base(), publisher.PublicLine());
  }

  // Overwrites both update settings, so a test can change address or key between offers.
  void UseSettings(const std::string& base, const std::string& key) {
    settings_.WriteSetting(kUpdateSection, kDownloadUrlKey, base);
    settings_.WriteSetting(kUpdateSection, kUpdateKeyKey, key);
  }

  // A release that, when started, writes its marker file; signed by `by` unless null.
  std::string Publish(const std::string& name, const KeyPair* by, std::size_t padding = 0) {
    std::string marker = tmp.dir() + name + ".started";
    std::string script = "#!/bin/sh\necho started > " + Quote(marker) + "\n";
    script += "#" + std::string(padding, 'x') + "\n";
    WriteAll(served + name, script);
    if (by) Sign(*by, served + name);
    return marker;
  }

  // Queues the answer to the confirm question, then runs the update.
  UpdateOutcome Offer(const std::string& version, bool answer = true) {
    dialogs.confirmAnswers.push_back(answer);
    return Run(version);
  }

  // Runs an update as the login window does, until its outcome arrives.
  UpdateOutcome Run(const std::string& version) {
    // A new runner each call destroys the previous one; the silence limit comes from the fixture
    // field, which the stall case lowers.
    runner = std::make_unique<UpdateRunner>(window, services, settings_);
    runner->download().SetSilenceLimit(silence);
    std::optional<UpdateOutcome> outcome;
    runner->Offer(version, [&outcome](UpdateOutcome o) { outcome = o; });
    // Pumps the event loop up to 30 seconds; if no outcome arrived the expectation fails and Left
    // is returned.
    EXPECT_TRUE(PumpUntil([&] { return outcome.has_value(); }, 30000)) << "no outcome";
    return outcome.value_or(UpdateOutcome::Left);
  }

  static bool Exists(const std::string& path) { return fs::exists(path); }

  // Pumps up to 5 seconds for the file to appear.
  static bool WaitForFile(const std::string& path) {
    return PumpUntil([&] { return Exists(path); }, 5000);
  }

  TempDir tmp;
  std::string appDir, served;
  Settings settings_{""};
  KeyPair publisher, stranger;
  std::unique_ptr<DownloadServer> server;
  std::chrono::milliseconds silence = kUpdateSilence;
  // Shared across the cases of a test; tests reassign it to start from a fresh caption history.
  FakeUpdateWindow window;
  std::unique_ptr<UpdateRunner> runner;
};

// Versions holding path separators, a drive letter or Big5 bytes must all end in AppDir under the
// sanitized name, verified, started, with mode 0755.
TEST_F(UpdateTest, VerifiedReleaseIsStoredInAppDirAndStarted) {
  struct Case {
    std::string version, fileName;
  } cases[] = {
      {"1.9", "Natterly1_9.EXE"},
      {"2.0.1", "Natterly2_0_1.EXE"},
      {"", "Natterly.EXE"},
      {"..\\..\\x:/y", "Natterly______x__y.EXE"},
      {"1.9\xB4\xFA", "Natterly1_9__.EXE"},  // Big5 "測"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    // Published under the expected name, so a wrong name would be refused by the server.
    std::string marker = Publish(c.fileName, &publisher);
    dialogs = RecordingDialogs();
    window = FakeUpdateWindow();
    const UpdateOutcome outcome = Offer(c.version);
    std::string local = appDir + c.fileName;
    ASSERT_TRUE(Exists(local));
    EXPECT_EQ(ReadAll(local), ReadAll(served + c.fileName));
    EXPECT_FALSE(Exists(local + ".part"));
    EXPECT_EQ(fs::status(local).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_TRUE(WaitForFile(marker)) << "the release was not started";
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"下載完成,現在開始安裝!"});
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(window.closes, 1);
    EXPECT_EQ(outcome, UpdateOutcome::Started);
    EXPECT_EQ(window.caption, QStringLiteral("Natterly 登入 Ver1.8"));
    // The log must show that the signature was requested too.
    EXPECT_NE(server->Requests().find("/natterly/" + c.fileName + ".minisig\n"), std::string::npos);
  }
  // Dialogs are reset per case, so asked holds only the last case's question, where the version
  // appears as Big5 text rather than as sanitized bytes.
  EXPECT_EQ(dialogs.asked,
            std::vector<std::string>{"Natterly.EXE程式版本太舊,是否現在更新最新版本:Ver1.9測?"});
  // Nothing was written beside AppDir, whatever the versions held.
  std::vector<std::string> besides;
  // Lists the top of the temporary folder, skipping marker files; any extra entry would be a file
  // written outside AppDir by a path-like version.
  for (const auto& e : fs::directory_iterator(tmp.dir()))
    if (e.path().extension() != ".started") besides.push_back(e.path().filename().string());
  std::sort(besides.begin(), besides.end());
  EXPECT_EQ(besides,
            (std::vector<std::string>{"app", "publisher.key", "publisher.pub", "requests.log",
                                      "served", "stranger.key", "stranger.pub"}));
}

TEST_F(UpdateTest, RedirectionIsFollowedForFileAndSignature) {
  std::string marker = Publish("Natterly1_9.EXE", &publisher);
  UseSettings(server->Base("redirect"), publisher.PublicLine());
  Offer("1.9");
  EXPECT_TRUE(WaitForFile(marker));
  EXPECT_EQ(window.closes, 1);
  // Requests in the order first seen (a client may repeat an idempotent GET).
  std::vector<std::string> seen;
  std::istringstream log(server->Requests());
  for (std::string line; std::getline(log, line);)
    if (std::find(seen.begin(), seen.end(), line) == seen.end()) seen.push_back(line);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/redirect/Natterly1_9.EXE", "/natterly/Natterly1_9.EXE",
                      "/redirect/Natterly1_9.EXE.minisig", "/natterly/Natterly1_9.EXE.minisig"}));
}

// Every kind of unverifiable download must end in the failure message with nothing stored, nothing
// partial, the window open and the caption restored.
TEST_F(UpdateTest, RefusedDownloadIsDeletedAndNothingStarted) {
  const std::string name = "Natterly1_9.EXE";
  struct Case {
    const char* what;
    std::function<std::string()> prepare;  // returns the marker of the release
  } cases[] = {
      {"404", [&] { return tmp.dir() + "none.started"; }},
      {"signed with another key", [&] { return Publish(name, &stranger); }},
      {"changed after signing",
       [&] {
         std::string m = Publish(name, &publisher);
         // Appending a line after signing makes the stored signature not match the file.
         WriteAll(served + name, ReadAll(served + name) + "echo extra\n");
         return m;
       }},
      {"no signature", [&] { return Publish(name, nullptr); }},
      {"signature that is an error page",
       [&] {
         // An unsigned release with an HTML page where the signature should be.
         std::string m = Publish(name, nullptr);
         WriteAll(served + name + ".minisig", "<html>moved</html>\n");
         return m;
       }},
      {"signature of another release",
       [&] {
         // A valid signature by the right key, but for another file.
         Publish("Natterly2_0.EXE", &publisher);
         std::string m = Publish(name, nullptr);
         fs::copy_file(served + "Natterly2_0.EXE.minisig", served + name + ".minisig");
         return m;
       }},
  };
  std::vector<std::string> markers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The served folder is emptied each case so one case's files do not serve another.
    fs::remove_all(served);
    fs::create_directories(served);
    markers.push_back(c.prepare());
    // An older file of the same name is overwritten, and gone after the failure.
    WriteAll(appDir + name, "older download");
    dialogs = RecordingDialogs();
    window = FakeUpdateWindow();
    EXPECT_EQ(Offer("1.9"), UpdateOutcome::Failed);
    EXPECT_EQ(dialogs.shown, std::vector<std::string>{"下載失敗!"});
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_FALSE(Exists(appDir + name));
    EXPECT_FALSE(Exists(appDir + name + ".part"));
    EXPECT_EQ(window.closes, 0);
    EXPECT_EQ(window.caption, QStringLiteral("Natterly 登入 Ver1.8"));
  }
  // After all cases, 300 ms more for any release started by mistake to write its marker.
  PumpUntil([] { return false; }, 300);  // time for a wrongly started release to show
  for (const std::string& m : markers) EXPECT_FALSE(Exists(m)) << m;
}

// The stranger-signed release is accepted once the stranger's public line is the configured key.
TEST_F(UpdateTest, PublisherKeyFromTheSettingsDecides) {
  std::string marker = Publish("Natterly1_9.EXE", &stranger);
  UseSettings(server->Base(), stranger.PublicLine());
  Offer("1.9");
  EXPECT_TRUE(WaitForFile(marker));

  // A key that is no key refuses every download.
  UseSettings(server->Base(), "not a key");
  dialogs = RecordingDialogs();
  Offer("1.9");
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"下載失敗!"});
  EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE"));
}

TEST_F(UpdateTest, ProgressCaptionPerBlockThenTheLoginCaptionAgain) {
  const std::size_t padding = 100000;
  // With nolength, progress captions carry 0 as the total; with natterly, the file's size.
  for (const std::string kind : {"natterly", "nolength"}) {
    SCOPED_TRACE(kind);
    Publish("Natterly1_9.EXE", &publisher, padding);
    // The expected total, measured from the served file after padding.
    const qint64 size = static_cast<qint64>(ReadAll(served + "Natterly1_9.EXE").size());
    UseSettings(server->Base(kind), publisher.PublicLine());
    window = FakeUpdateWindow();
    Offer("1.9");
    ASSERT_GE(window.captions.size(), 3u) << "expected several blocks";
    EXPECT_EQ(window.captions.back(), QStringLiteral("Natterly 登入 Ver1.8"));
    QRegularExpression re(QStringLiteral("^下載更新版\\.\\.\\.(\\d+) of (\\d+) retrieved!$"));
    qint64 last = 0;
    // Every caption but the last is a progress caption; the last must be the login caption again.
    for (std::size_t i = 0; i + 1 < window.captions.size(); ++i) {
      auto m = re.match(window.captions[i]);
      ASSERT_TRUE(m.hasMatch()) << window.captions[i].toStdString();
      qint64 received = m.captured(1).toLongLong();
      // Received counts rise strictly from block to block and finish at the full size.
      EXPECT_GT(received, last);
      last = received;
      EXPECT_EQ(m.captured(2).toLongLong(), kind == "natterly" ? size : 0);
    }
    EXPECT_EQ(last, size);
    EXPECT_EQ(window.closes, 1);
    EXPECT_TRUE(WaitForFile(tmp.dir() + "Natterly1_9.EXE.started"));
    // Removed so the next kind must start the release again to pass.
    fs::remove(tmp.dir() + "Natterly1_9.EXE.started");
  }
}

TEST_F(UpdateTest, ClientErrorIsShownWithItsTextAndTheAttemptEnds) {
  // Listening and closing gives a local port with nothing behind it, so connecting to it is
  // refused.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const int freePort = closed.serverPort();
  closed.close();
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* text;
  } cases[] = {
      {"connection refused",
       [&] {
         UseSettings("http://127.0.0.1:" + std::to_string(freePort) + "/natterly/",
                     publisher.PublicLine());
       },
       "refused"},
      {"the file cannot be written in AppDir",
       [&] {
         Publish("Natterly1_9.EXE", &publisher);
         // Settings rooted at a subfolder, where a folder occupies the download's ".part" name so
         // the body cannot be written; the error must name the path.
         settings_ = Settings(appDir + "blocked/");
         // a folder where the download goes
         fs::create_directories(settings_.AppDir() + "Natterly1_9.EXE.part");
         UseSettings(server->Base(), publisher.PublicLine());
       },
       "blocked/Natterly1_9.EXE"},
      {"no data for too long",
       [&] {
         Publish("Natterly1_9.EXE", &publisher, 100000);
         UseSettings(server->Base("stall"), publisher.PublicLine());
         // The stall path with a 500 ms limit must end in a timeout error; silence is not
         // restored, and no later case here depends on it.
         silence = std::chrono::milliseconds(500);
       },
       "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare();
    dialogs = RecordingDialogs();
    window = FakeUpdateWindow();
    EXPECT_EQ(Offer("1.9"), UpdateOutcome::Failed);
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_NE(dialogs.errors[0].find(c.text), std::string::npos) << dialogs.errors[0];
    EXPECT_TRUE(dialogs.shown.empty());
    ASSERT_FALSE(window.captions.empty());
    EXPECT_EQ(window.captions.back(), QStringLiteral("Natterly 登入 Ver1.8"));
    // Every caption before the last is a progress caption; the last restores the login caption.
    for (std::size_t i = 0; i + 1 < window.captions.size(); ++i)
      EXPECT_TRUE(window.captions[i].startsWith(QStringLiteral("下載更新版...")))
          << window.captions[i].toStdString();
    // is_regular_file rather than Exists, because in the blocked case a folder of that name is
    // there by design.
    EXPECT_FALSE(fs::is_regular_file(settings_.AppDir() + "Natterly1_9.EXE.part"));
    EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE"));
    EXPECT_EQ(window.closes, 0);
    // Restores the settings for the next case.
    settings_ = Settings(appDir);
  }
}

TEST_F(UpdateTest, VerifiedFileThatCannotStartKeepsTheWindowOpen) {
  // Verified but not runnable contents; the length 13 takes the whole literal.
  WriteAll(served + "Natterly1_9.EXE", std::string("\x01\x02 no program", 13));
  Sign(publisher, served + "Natterly1_9.EXE");
  // The success message is shown, then one error naming the stored file; the outcome is Failed and
  // the window stays open.
  EXPECT_EQ(Offer("1.9"), UpdateOutcome::Failed);  // so that leaving still asks
  EXPECT_EQ(dialogs.shown, std::vector<std::string>{"下載完成,現在開始安裝!"});
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_NE(dialogs.errors[0].find(appDir + "Natterly1_9.EXE"), std::string::npos);
  EXPECT_EQ(window.closes, 0);
}

TEST_F(UpdateTest, DecliningFetchesNothing) {
  std::string marker = Publish("Natterly1_9.EXE", &publisher);
  EXPECT_EQ(Offer("1.9", false), UpdateOutcome::Declined);
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(window.captions.empty());
  EXPECT_EQ(window.closes, 0);
  // Pumps 200 ms so a late request would reach the server log before it is checked to be empty.
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(server->Requests(), "");
  EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE"));
}

// Each case makes self-update impossible; the runner must end in CannotUpdate with one message
// naming the version and saying why, with no question asked and no request made.
TEST_F(UpdateTest, AClientThatCannotUpdateItselfSaysHowAndFetchesNothing) {
  Publish("Natterly1_9.EXE", &publisher);
  struct Case {
    const char* what;
    std::function<void()> prepare;
    const char* says;
  } cases[] = {
      {"no publisher key", [&] { UseSettings(server->Base(), ""); }, "UPDATEKEY"},
      {"a download address that is no web address",
       [&] { UseSettings("file:///tmp/", publisher.PublicLine()); }, "UPDATEKEY"},
      {"installed: the settings live in the user's folder",
       [&] {
         const std::string config = tmp.dir() + "config";
         ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
         settings_ = Settings(config + "/natterly/");
         fs::create_directories(settings_.AppDir());
         UseSettings(server->Base(), publisher.PublicLine());
       },
       "套件管理程式"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dialogs = RecordingDialogs();
    c.prepare();
    // Run, not Offer: no answer is queued, because no question may be asked.
    EXPECT_EQ(Run("1.9"), UpdateOutcome::CannotUpdate);
    EXPECT_TRUE(dialogs.asked.empty());  // nothing to say Yes to
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_NE(dialogs.shown[0].find("Ver1.9"), std::string::npos) << dialogs.shown[0];
    EXPECT_NE(dialogs.shown[0].find(c.says), std::string::npos) << dialogs.shown[0];
    EXPECT_EQ(window.closes, 0);
  }
  ::unsetenv("XDG_CONFIG_HOME");
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(server->Requests(), "");
  EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE"));
}

TEST_F(UpdateTest, LeavingTheWindowDuringTheDownloadStopsItSilently) {
  std::string marker = Publish("Natterly1_9.EXE", &publisher, 4 * 1024 * 1024);
  // A local runner, not Run, so the test can Cancel it and watch download().Ended itself.
  UpdateRunner leaving(window, services, settings_);
  bool ended = false;
  // The hook clears itself before Cancel, so it fires once even if Cancel sets the caption back.
  window.onCaption = [&] {  // the member leaves at the first block
    window.onCaption = nullptr;
    leaving.Cancel();
  };
  dialogs.confirmAnswers = {true};
  leaving.Offer("1.9", [&](UpdateOutcome) { ended = true; });
  // Pumps up to 10 seconds for the download to end.
  ASSERT_TRUE(PumpUntil([&] { return leaving.download().Ended(); }, 10000));
  EXPECT_EQ(leaving.download().outcome(), std::optional(UpdateOutcome::Left));
  // Another 300 ms to catch a late callback.
  PumpUntil([] { return false; }, 300);
  EXPECT_FALSE(ended);  // its owner is going: nothing is called back
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(window.closes, 0);
  EXPECT_EQ(window.caption, QStringLiteral("Natterly 登入 Ver1.8"));
  EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE"));
  EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE.part"));
  EXPECT_FALSE(Exists(marker));
}

// The window may go with the download under way: the partial file goes with it.
TEST_F(UpdateTest, ARunnerDestroyedMidwayLeavesNoPartialFile) {
  // 4 MiB keeps the download running well past the first progress caption.
  Publish("Natterly1_9.EXE", &publisher, 4 * 1024 * 1024);
  auto going = std::make_unique<UpdateRunner>(window, services, settings_);
  dialogs.confirmAnswers = {true};
  going->Offer("1.9", [](UpdateOutcome) { ADD_FAILURE() << "an outcome after the owner went"; });
  // The first progress caption means the ".part" exists, which is asserted before the runner is
  // destroyed.
  ASSERT_TRUE(PumpUntil([&] { return window.captions.size() >= 1; }, 10000));
  ASSERT_TRUE(Exists(appDir + "Natterly1_9.EXE.part"));
  // Destroying the runner mid-way must remove the partial file at once and never call back.
  going.reset();
  EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE.part"));
  EXPECT_FALSE(Exists(appDir + "Natterly1_9.EXE"));
  // Gives a callback after destruction time to hit ADD_FAILURE.
  PumpUntil([] { return false; }, 200);
}

// The community's own server publishes releases too: the same download, from natterly-server.
TEST_F(UpdateTest, AReleasePublishedByNatterlyServerIsFetchedWholeAndVerified) {
  // The server listens on HTTP port 0, serving the downloads folder, and reports the chosen port
  // in its log, read below.
  ServerProcess community;
  community.Start({"--http-port", "0", "--downloads", served});
  const unsigned short port = community.LoggedPort("listening for HTTP on");
  ASSERT_NE(port, 0) << community.log();
  UseSettings("http://127.0.0.1:" + std::to_string(port) + "/natterly/", publisher.PublicLine());
  // Published after the server starts; 300000 bytes of padding make the release span several
  // blocks, and it must arrive whole and verified.
  const std::string marker = Publish("Natterly2_0.EXE", &publisher, 300'000);
  EXPECT_EQ(Offer("2.0"), UpdateOutcome::Started);
  EXPECT_EQ(ReadAll(appDir + "Natterly2_0.EXE"), ReadAll(served + "Natterly2_0.EXE"));
  EXPECT_TRUE(WaitForFile(marker)) << "the release was not started";
  EXPECT_TRUE(dialogs.errors.empty());
}

}  // namespace
