#pragma once
// The files a peer transfer reads and writes, behind interfaces so that tests and fuzzers
// can stand in for the disk.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace peer {

class FileSink {
 public:
  virtual ~FileSink() = default;
  virtual bool Write(std::string_view bytes) = 0;
  virtual bool Close() = 0;
};

class FileSource {
 public:
  virtual ~FileSource() = default;
  // Bytes read into buf (0 at the end), or nullopt when reading failed.
  virtual std::optional<std::size_t> Read(char* buf, std::size_t max) = 0;
  virtual void Close() = 0;
};

// Files on disk through stdio; paths are the platform's (UTF-8 here).
class StdFileSink final : public FileSink {
 public:
  // Creates the file or empties it; nullptr with errno's text in `error` when it cannot.
  static std::unique_ptr<StdFileSink> Create(const std::string& path, std::string& error);
  ~StdFileSink() override;
  bool Write(std::string_view bytes) override;
  bool Close() override;

 private:
  StdFileSink(std::FILE* f, std::unique_ptr<char[]> buffer) : f_(f), buffer_(std::move(buffer)) {}
  std::FILE* f_;
  std::unique_ptr<char[]> buffer_;  // f_'s, until it is closed
};

class StdFileSource final : public FileSource {
 public:
  static std::unique_ptr<StdFileSource> Open(const std::string& path, std::int64_t& size,
                                             std::string& error);
  ~StdFileSource() override;
  std::optional<std::size_t> Read(char* buf, std::size_t max) override;
  void Close() override;

 private:
  StdFileSource(std::FILE* f, std::unique_ptr<char[]> buffer) : f_(f), buffer_(std::move(buffer)) {}
  std::FILE* f_;
  std::unique_ptr<char[]> buffer_;  // f_'s, until it is closed
};

}  // namespace peer
