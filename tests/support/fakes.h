#pragma once
// Test doubles for the platform services: a clock that moves only when told, a pump that
// advances it, and dialogs that record what was shown and answer from a script.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/inbound_queue.h"
#include "net/link.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/pump.h"

class FakeClock final : public Clock {
 public:
  FakeClock() : now_(std::chrono::system_clock::from_time_t(1026806709)) {}
  time_point Now() override { return now_; }
  void Advance(std::chrono::milliseconds d) { now_ += d; }
  void Set(time_point t) { now_ = t; }

 private:
  time_point now_;
};

// Each pump step runs the hook (which may push messages, like a socket read would) and
// moves the fake clock forward by `step`.
class FakePump final : public Pump {
 public:
  FakePump(FakeClock& clock, std::chrono::milliseconds step) : clock_(clock), step_(step) {}
  void RunPending() override { Step(); }
  void WaitForEvents(std::optional<time_point>) override { Step(); }
  std::function<void(int)> hook;  // called with the step number, from 0
  int steps = 0;

 private:
  void Step() {
    if (hook) hook(steps);
    ++steps;
    clock_.Advance(step_);
  }
  FakeClock& clock_;
  std::chrono::milliseconds step_;
};

class RecordingDialogs final : public Dialogs {
 public:
  void ShowMessage(const std::string& text) override {
    shown.push_back(text);
    if (whileShown) whileShown(text);
  }
  void ShowError(const std::string& text) override { errors.push_back(text); }
  bool Confirm(const std::string& text) override {
    asked.push_back(text);
    if (whileAsked) whileAsked(text);
    if (confirmAnswers.empty()) return false;
    bool a = confirmAnswers.front();
    confirmAnswers.pop_front();
    return a;
  }
  std::optional<std::string> Input(const std::string& title, const std::string& prompt,
                                   bool masked) override {
    inputs.push_back(title + "|" + prompt + (masked ? "|masked" : ""));
    if (whileInput) whileInput(title);
    if (inputAnswers.empty()) return std::nullopt;
    auto a = inputAnswers.front();
    inputAnswers.pop_front();
    return a;
  }

  std::vector<std::string> shown, errors, asked, inputs;
  // Runs while a message box is "open", as its event loop would let things run.
  std::function<void(const std::string&)> whileShown;
  // Runs while a question is open, before it is answered.
  std::function<void(const std::string&)> whileAsked;
  // Runs while an input box is open, before it is answered.
  std::function<void(const std::string&)> whileInput;
  std::deque<bool> confirmAnswers;
  std::deque<std::optional<std::string>> inputAnswers;
};

class FakeLink final : public Link {
 public:
  bool IsActive() const override { return active; }
  void Send(const std::string& message) override {
    if (active) sent.push_back(message);
  }
  void Close() override {
    ++closes;
    active = false;
  }
  void Open(const std::string& host) override { opened.push_back(host); }
  bool Handshaking() const override { return handshaking; }
  void Requeue(const ComType& message) override { queue.QueuePush(message); }
  bool active = true;
  bool handshaking = false;
  int closes = 0;
  std::vector<std::string> sent;
  std::vector<std::string> opened;
  InboundQueue queue;  // what was handed back
};
