#pragma once
// The PROXY protocol's first line (version 1, text), which a load balancer such as HAProxy
// (`send-proxy`) puts before a client's bytes so that the server learns the client's own
// address. Only connections from proxies the operator trusts may carry it: anyone else
// could claim any address.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest line the protocol allows, CR LF included.
inline constexpr std::size_t kProxyLineMax = 107;

// The client's address from a whole line ("PROXY TCP4 SRC DST SPORT DPORT\r\n"); empty for
// "PROXY UNKNOWN" (the proxy's own checks), when the connection's address stands; nothing
// when the line is not one.
std::optional<std::string> ProxiedAddress(std::string_view line);
