/*
 * Defines PeerTransfer, the one TransferState of the session that both roles share by reference.
 */
#include "room/peer_state.h"

peer::TransferState PeerTransfer;
