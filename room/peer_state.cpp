#include "room/peer_state.h"

std::int32_t PeerReply = 0;
bool ReceivingFile = false;
std::ofstream ReceiveFile;
std::string ReceivePeer;
std::int32_t ReceiveTotal = 0;
std::int32_t ReceivedBytes = 0;

void ResetPeerTransfer() {
  ReceivingFile = false;
  PeerReply = 0;
  if (ReceiveFile.is_open()) ReceiveFile.close();
}
