#pragma once
// The community's front door on the web, beside the chat port: the sign-up page and the
// client downloads (cpp-httplib, on threads of its own). Members are looked up and added on
// the chat server's thread, which owns the database.

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "server/store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

struct HttpOptions {
  std::string bind = "127.0.0.1";
  unsigned short port = 8080;
  bool signupOpen = true;
  std::string downloads;                // the folder of /natterly/<file>; none when empty
  int signupsPerHour = 5;               // per address
  int attemptsPerHour = 30;             // posts of the form, per address
  std::size_t largestBody = 16 * 1024;  // bytes of a request body
};

class HttpFront {
 public:
  // Runs `work` on the chat server's thread and returns once it has run (or gave up).
  using OnServerThread = std::function<bool(std::function<void()> work)>;

  HttpFront(HttpOptions options, OnServerThread onServerThread, Store& store);
  ~HttpFront();
  HttpFront(const HttpFront&) = delete;
  HttpFront& operator=(const HttpFront&) = delete;

  // Binds and starts serving; false with a reason on standard error.
  bool Start();
  void Stop();

 private:
  void ShowForm(const httplib::Request& req, httplib::Response& res);
  void SignUp(const httplib::Request& req, httplib::Response& res);
  void Download(const httplib::Request& req, httplib::Response& res);

  std::string NewToken();
  bool TokenValid(const std::string& token, const std::string& cookie) const;
  // Counts one event of the address in the last hour; false when `most` were counted.
  bool WithinHourlyLimit(
      std::map<std::string, std::vector<std::chrono::steady_clock::time_point>>& events,
      const std::string& address, int most);

  HttpOptions options_;
  OnServerThread onServerThread_;
  Store& store_;  // only on the chat server's thread
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  unsigned char tokenKey_[32];
  std::mutex limitsMutex_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> signups_, attempts_;
};
