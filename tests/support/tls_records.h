#pragma once
// Reading what reached a plain server from a TLS client: its handshake, or something more.

#include <string>

// Whether `bytes` are TLS handshake records and nothing else (the last one may be cut
// short). Anything the client sent outside a record, a login in the clear say, fails it.
inline bool OnlyTlsHandshakeRecords(const std::string& bytes) {
  constexpr unsigned char kHandshake = 0x16;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != kHandshake) return false;
    if (at + 5 > bytes.size()) return true;
    if (bytes[at + 1] != '\x03') return false;  // record versions are 3.x
    const std::size_t length = static_cast<unsigned char>(bytes[at + 3]) * 256u +
                               static_cast<unsigned char>(bytes[at + 4]);
    at += 5 + length;
  }
  return true;
}
