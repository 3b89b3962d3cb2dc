// Whatever bytes a visitor sends as a request, the web front's parser with its own limits,
// and the pieces of a request it reads: the verdict is one the front answers with, a range
// lies inside the file, a forwarded client is an address, and a form's fields are bounded.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/base/asio.h"
#include "server/web/http_front.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  static const HttpOptions options;
  const int verdict = http_request::Screen(bytes, options);
  FUZZ_CHECK(verdict == 0 || verdict == 400 || verdict == 411 || verdict == 413 || verdict == 415 ||
             verdict == 431);

  const std::uint64_t fileSize = size == 0 ? 0 : data[0] * 65537u + size;
  const http_request::Range range = http_request::ParseRange(bytes, fileSize);
  if (range.kind == http_request::Range::Part)
    FUZZ_CHECK(range.first <= range.last && range.last < fileSize);

  const std::string client = http_request::ForwardedClient(bytes);
  if (!client.empty()) {
    asio::error_code ec;
    asio::ip::make_address(client, ec);
    FUZZ_CHECK(!ec);
  }

  const std::string cookie = http_request::CookieValue(bytes, "natterly_csrf");
  FUZZ_CHECK(cookie.size() <= size);

  if (const auto form = http_request::ParseForm(bytes)) {
    FUZZ_CHECK(form->size() <= 16);
    std::size_t total = 0;
    for (const auto& [name, value] : *form) total += name.size() + value.size();
    FUZZ_CHECK(total <= size);
  }
  return 0;
}
