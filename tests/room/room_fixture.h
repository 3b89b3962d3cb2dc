#pragma once
// A server link on fake services, a settings folder of its own, and the room's tune
// recorded instead of played. The server link's timer is stopped: tests tick themselves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/window_registry.h"
#include "net/server_link.h"
#include "platform/tone_out.h"
#include "room/room_window.h"
#include "session/session.h"
#include "support/fakes.h"
#include "support/qt_wait.h"
#include "support/queue_drain.h"
#include "support/test_services.h"

struct RecordingToneOut final : ToneOut {
  std::vector<int> pitches;
  bool ToneService() const override { return true; }
  void Sound(int pitch, int) override { pitches.push_back(pitch); }
  void Rest(int) override {}
};

class RoomFixture : public ::testing::Test, protected FakeTimeServices<1> {
 protected:
  void SetUp() override {
    // The room's logs go beside the settings, never into the home of whoever runs the tests.
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    session_.room.id = "42";
    module_.SetAutoDispatch(false);
    session_.SetLink(&module_);
    module_.SetTargets(&targets_);
    SetRoomToneOut(session_, &tones);
    DrainQueue(module_.inbound());
  }
  void TearDown() override {
    form_.reset();
    session_.windows.room = nullptr;
    SetRoomToneOut(session_, nullptr);
    session_.SetLink(nullptr);
    DrainQueue(module_.inbound());
    std::system(("rm -rf " + dir_).c_str());
  }

  void WriteIni(const std::string& content) {
    std::ofstream(session_.AppDir() + "Natterly.INI", std::ios::binary) << content;
  }
  std::string ReadIni() {
    std::ifstream in(session_.AppDir() + "Natterly.INI", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  RoomWindow& Open() {
    form_ = std::make_unique<RoomWindow>(session_);
    session_.windows.room = form_.get();
    return *form_;
  }

  static std::string MakeFolder() {
    char tmpl[] = "/tmp/natterly-room-XXXXXX";
    return mkdtemp(tmpl);
  }

  RecordingToneOut tones;
  std::string dir_ = MakeFolder();
  Session session_{dir_ + "/"};
  ServerLink module_{services, session_};
  WindowTargets targets_{session_};
  std::unique_ptr<RoomWindow> form_;
};
