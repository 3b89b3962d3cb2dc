#include "protocol/big5.h"

#include <iconv.h>

#include <cerrno>

namespace {

// iconv reports failure as the handle (iconv_t)-1, so comparing with that cast is the API.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);  // NOLINT(performance-no-int-to-ptr)

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != kNoConverter) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts, calling onBad(input, remaining) at each byte sequence iconv refuses; onBad
  // appends its replacement and returns how many input bytes to skip.
  template <typename OnBad>
  std::string Run(std::string_view in, OnBad onBad) {
    std::string out;
    if (cd_ == kNoConverter) {
      for (char c : in) out += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
      return out;
    }
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    char buf[4096];
    while (left > 0) {
      char* dst = buf;
      std::size_t room = sizeof buf;
      std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buf, dst - buf);
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
        std::size_t skip = onBad(out, std::string_view(src, left));
        if (skip > left) skip = left;
        src += skip;
        left -= skip;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
};

std::size_t Utf8SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string Big5ToUtf8(std::string_view big5) {
  thread_local Converter conv("UTF-8", "CP950");
  return conv.Run(big5, [](std::string& out, std::string_view) -> std::size_t {
    out += "\xEF\xBF\xBD";
    return 1;
  });
}

std::string Utf8ToBig5(std::string_view utf8) {
  thread_local Converter conv("CP950", "UTF-8");
  return conv.Run(utf8, [](std::string& out, std::string_view rest) -> std::size_t {
    out += '?';
    std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(rest.front()));
    if (n > rest.size()) n = rest.size();
    // A broken sequence is skipped one byte at a time.
    for (std::size_t i = 1; i < n; ++i)
      if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return 1;
    return n;
  });
}
