#pragma once
// The key under which per-address limits count a client. An IPv6 host usually holds a whole
// /64 and can pick any address in it, so every address of one /64 counts as one.

#include <string>

#include "server/base/asio.h"

inline std::string AddressKey(const std::string& address) {
  asio::error_code ec;
  const asio::ip::address parsed = asio::ip::make_address(address, ec);
  if (ec || !parsed.is_v6()) return address;
  const asio::ip::address_v6 v6 = parsed.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
  return asio::ip::address_v6(bytes).to_string() + "/64";
}
