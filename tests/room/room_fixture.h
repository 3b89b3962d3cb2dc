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
#include "session/session_values.h"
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
    char tmpl[] = "/tmp/natterly-room-XXXXXX";
    dir_ = mkdtemp(tmpl);
    AppDir = dir_ + "/";
    // The room's logs go beside the settings, never into the home of whoever runs the tests.
    ::setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    LinkDown = false;
    SessionState = kSessionPending;
    CurrentRoomId = "42";
    EmoticonIndex = 0;
    module_.SetAutoDispatch(false);
    serverLink = &module_;
    module_.SetTargets(&WindowTargets());
    SetRoomToneOut(&tones);
    DrainQueue();
  }
  void TearDown() override {
    form_.reset();
    currentRoomWindow = nullptr;
    SetRoomToneOut(nullptr);
    serverLink = nullptr;
    DrainQueue();
    std::system(("rm -rf " + dir_).c_str());
  }

  void WriteIni(const std::string& content) {
    std::ofstream(AppDir + "Natterly.INI", std::ios::binary) << content;
  }
  std::string ReadIni() {
    std::ifstream in(AppDir + "Natterly.INI", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  RoomWindow& Open() {
    form_ = std::make_unique<RoomWindow>();
    currentRoomWindow = form_.get();
    return *form_;
  }

  RecordingToneOut tones;
  ServerLink module_{services};
  std::unique_ptr<RoomWindow> form_;
  std::string dir_;
};
