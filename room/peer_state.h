#pragma once
// The peer file transfer's state, shared by the sending and the receiving role; it outlives
// each room window (the session keeps it).

#include <cstdint>
#include <memory>
#include <string>

#include "room/peer_files.h"

namespace peer {

// One per session: the receiving side and the answers the sending side waits for.
struct TransferState {
  int peerReply = 0;  // 0 none yet, 1 "AK", 2 "NK"
  bool receivingFile = false;
  std::unique_ptr<FileSink> receiveFile;
  std::string receivePeer;
  std::int32_t receiveTotal = 0;
  std::int32_t receivedBytes = 0;
  // Address of the running send; empty while none runs.
  std::string sendPeer;
};

}  // namespace peer
