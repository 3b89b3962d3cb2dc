#pragma once
// A participant for handler tests in process: records what it is sent instead of writing it
// to a socket.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "protocol/codec.h"
#include "server/wire/participant.h"

class FakeParticipant : public Participant {
 public:
  explicit FakeParticipant(std::string address) : address_(std::move(address)) {}

  void Send(const OutboundRecord& record) override {
    if (ended) return;
    // Exactly one record end, at the end: a field holding #4 would cut the record short.
    EXPECT_EQ(record->find(kRecordEnd), record->size() - 1) << *record;
    ComType fields;
    SplitFields(record->substr(0, record->size() - 1), fields);
    received.push_back(fields);
  }
  void CloseAfterFlush() override { ended = true; }
  void PauseReading() override { ++pauses; }
  void ResumeReading() override { ++resumes; }
  bool closed() const override { return ended; }
  const std::string& address() const override { return address_; }

  // What was received since the last call.
  std::vector<ComType> Take() { return std::exchange(received, {}); }

  std::vector<ComType> received;
  bool ended = false;
  int pauses = 0, resumes = 0;

 private:
  std::string address_;
};
