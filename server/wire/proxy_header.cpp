/*
 * Checks one PROXY line, CR LF ended and within kProxyLineMax, by splitting it on single spaces
 * and testing each word; only the source address is kept, and an "UNKNOWN" line yields an empty
 * string.
 */
#include "server/wire/proxy_header.h"

#include <vector>

#include "server/base/asio.h"

namespace {

// Splits on each single space, so two spaces in a row give an empty word that fails the later
// checks.
std::vector<std::string_view> Words(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t space = text.find(' ');
    words.push_back(text.substr(0, space));
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
  return words;
}

bool IsPort(std::string_view text) {
  // At most five digits keeps `value` within 99999, so it cannot overflow before the 65535 test.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

std::optional<std::string> ProxiedAddress(std::string_view line) {
  if (line.size() > kProxyLineMax || line.size() < 2 || line.substr(line.size() - 2) != "\r\n")
    return std::nullopt;
  line.remove_suffix(2);
  const auto words = Words(line);
  if (words.size() < 2 || words[0] != "PROXY") return std::nullopt;
  if (words[1] == "UNKNOWN") return std::string();
  if (words.size() != 6 || (words[1] != "TCP4" && words[1] != "TCP6") || !IsPort(words[4]) ||
      !IsPort(words[5]))
    return std::nullopt;
  asio::error_code ec;
  auto source = asio::ip::make_address(std::string(words[2]), ec);
  // The source's family must match the keyword: "TCP4" with an IPv6 address is refused.
  if (ec || source.is_v4() != (words[1] == "TCP4")) return std::nullopt;
  // The destination is parsed only to check its form; its value is discarded.
  asio::ip::make_address(std::string(words[3]), ec);
  if (ec) return std::nullopt;
  if (source.is_v6() && source.to_v6().is_v4_mapped())
    source = asio::ip::make_address_v4(asio::ip::v4_mapped, source.to_v6());
  return source.to_string();
}
