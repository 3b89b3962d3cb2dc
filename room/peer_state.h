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
  int PeerReply = 0;  // 0 none yet, 1 "AK", 2 "NK"
  bool ReceivingFile = false;
  std::unique_ptr<FileSink> ReceiveFile;
  std::string ReceivePeer;
  std::int32_t ReceiveTotal = 0;
  std::int32_t ReceivedBytes = 0;
  // Address of the running send; empty while none runs.
  std::string SendPeer;
};

}  // namespace peer
