#pragma once
// The server connection as the protocol code sees it.

#include <string>

#include "protocol/codec.h"

class Link {
 public:
  virtual ~Link() = default;
  // Connected (between the connect and the disconnect event).
  virtual bool IsActive() const = 0;
  // One whole message in one write; ignored while not connected.
  virtual void Send(const std::string& message) = 0;
  // Closes; a connected link raises its disconnect event before this returns.
  virtual void Close() = 0;
  // Starts a connection attempt to host; its outcome arrives as a change of the link's state.
  virtual void Open(const std::string& /*host*/) {}
  // Connected, with the encrypted handshake still running.
  virtual bool Handshaking() const { return false; }
  // Puts a received message back for the dispatcher, behind what already waits: an exchange
  // that took a message it must not keep (a disconnect) hands it on this way.
  virtual void Requeue(const ComType& message) = 0;
};
