#pragma once
// The peer file transfer's process-wide state, shared by the sending and the receiving
// role; it outlives each room window.

#include <cstdint>
#include <fstream>
#include <string>

extern std::int32_t PeerReply;      // answer to the last datagram sent: 0 none, 1 "AK", 2 "NK"
extern bool ReceivingFile;          // an incoming file is open
extern std::ofstream ReceiveFile;   // the incoming file
extern std::string ReceivePeer;     // address the accepted offer came from
extern std::int32_t ReceiveTotal;   // size announced by the last offer received
extern std::int32_t ReceivedBytes;  // bytes written to ReceiveFile so far

// What showing the room window does: no reply awaited, no file being received. A file
// still open is closed, keeping what arrived, so the next offer can open its own.
void ResetPeerTransfer();
