#pragma once
// The peer file transfer's process-wide state, shared by the sending and the receiving
// role; it outlives each room window. The room window's endpoint works on PeerTransfer;
// the names below it are views of its fields, not copies.

#include <cstdint>
#include <memory>
#include <string>

#include "room/peer_files.h"

namespace peer {

// One per process: the receiving side and the answers the sending side waits for.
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

extern peer::TransferState PeerTransfer;

inline int& PeerReply = PeerTransfer.PeerReply;           // 0 none, 1 "AK", 2 "NK"
inline bool& ReceivingFile = PeerTransfer.ReceivingFile;  // an incoming file is open
inline std::unique_ptr<peer::FileSink>& ReceiveFile = PeerTransfer.ReceiveFile;
inline std::string& ReceivePeer = PeerTransfer.ReceivePeer;  // where the accepted offer came from
inline std::int32_t& ReceiveTotal = PeerTransfer.ReceiveTotal;    // size in the last offer
inline std::int32_t& ReceivedBytes = PeerTransfer.ReceivedBytes;  // bytes written so far
