/*
 * Opens disk files for a peer transfer through stdio, giving each stream a 64-block buffer that
 * its object keeps. Create and Open return nullptr with errno's text on failure, and Open also
 * measures the file's size before handing it out. Close is safe to call twice because it nulls the
 * handle, so the destructors can call it after an explicit Close, and Write or Read then report
 * failure.
 */
#include "room/peer_files.h"

#include <cerrno>
#include <cstring>

#include "room/peer_datagrams.h"

namespace peer {

namespace {

std::string ErrnoText(int e) { return std::strerror(e); }

// Blocks are 1 KiB; a buffer of 64 of them makes one system call where stdio's default
// makes sixteen. (Given no buffer, glibc keeps its own size.)
std::unique_ptr<char[]> UseFileBuffer(std::FILE* f) {
  constexpr std::size_t kBytes = 64 * kBlockBytes;
  auto buffer = std::make_unique<char[]>(kBytes);
  // setvbuf has to come before any read or write on the stream, which is why both factories call
  // this straight after fopen; the returned buffer must outlive the stream.
  std::setvbuf(f, buffer.get(), _IOFBF, kBytes);
  return buffer;
}

}  // namespace

std::unique_ptr<StdFileSink> StdFileSink::Create(const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = ErrnoText(errno);
    return nullptr;
  }
  return std::unique_ptr<StdFileSink>(new StdFileSink(f, UseFileBuffer(f)));
}

StdFileSink::~StdFileSink() { Close(); }

bool StdFileSink::Write(std::string_view bytes) {
  if (!f_) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
}

bool StdFileSink::Close() {
  if (!f_) return true;
  // Nulling f_ makes a later Close, including the one from the destructor, return true without a
  // second fclose.
  const bool ok = std::fclose(f_) == 0;
  f_ = nullptr;
  return ok;
}

std::unique_ptr<StdFileSource> StdFileSource::Open(const std::string& path, std::int64_t& size,
                                                   std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    error = ErrnoText(errno);
    return nullptr;
  }
  // Built before the seeks, so each early nullptr return below destroys `source`, whose destructor
  // closes f.
  auto source = std::unique_ptr<StdFileSource>(new StdFileSource(f, UseFileBuffer(f)));
  if (std::fseek(f, 0, SEEK_END) != 0) {
    error = ErrnoText(errno);
    return nullptr;
  }
  // The size comes from the end position, and the stream is then rewound. A 5000-byte file yields
  // 5000 and leaves reading at byte 0.
  const long end = std::ftell(f);
  if (end < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
    error = ErrnoText(errno);
    return nullptr;
  }
  size = end;
  return source;
}

StdFileSource::~StdFileSource() { Close(); }

std::optional<std::size_t> StdFileSource::Read(char* buf, std::size_t max) {
  if (!f_) return std::nullopt;
  const std::size_t n = std::fread(buf, 1, max, f_);
  // A short count alone is not a failure. With max 1024 and 300 bytes left this returns 300, the
  // next call returns 0, and only ferror turns a short read into nullopt.
  if (n < max && std::ferror(f_)) return std::nullopt;
  return n;
}

void StdFileSource::Close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

}  // namespace peer
