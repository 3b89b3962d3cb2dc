#pragma once
// A real natterly-server for tests: a temp folder with a fresh database, members and rooms
// added through the server's own admin commands, and `serve` on a free loopback port as a
// child process. Standard library and POSIX only, so core and Qt tests can both use it.
//
// In the test folder's CMakeLists.txt:
//   natterly_test(my_tests client my_test.cpp)
//   target_compile_definitions(my_tests PRIVATE
//   NATTERLY_SERVER_PATH="$<TARGET_FILE:natterly-server>") add_dependencies(my_tests
//   natterly-server)
// In a test:
//   ServerProcess server;
//   server.AddMember("alice", "Alice", "secret", /*score=*/30, /*rank=*/1);
//   long long general = server.AddRoom("General");
//   long long topic = server.AddTopicRoom("Topic", "202001010000", "209912312359", "", "alice");
//   server.Start();                 // returns once the server accepts connections
//   connect to 127.0.0.1:server.port() ...
//   server.Stop();                  // SIGTERM: clients get "DI", the database is closed
//   server.Kill();                  // SIGKILL, for crash tests; Start() again reuses the db
// server.UseStore("postgresql://...") before the first command keeps members and rooms
// there instead of in the folder's SQLite file (support/postgres_process.h gives one).
// The destructor kills a running server and removes the folder. Failures throw
// std::runtime_error naming what failed, with the server's own output.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_ports.h"

class ServerProcess {
 public:
#ifdef NATTERLY_SERVER_PATH
  ServerProcess() : ServerProcess(NATTERLY_SERVER_PATH) {}
#endif
  explicit ServerProcess(std::string serverPath) : path_(std::move(serverPath)) {
    char pattern[] = "/tmp/natterly-server-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a temp folder for the server");
    folder_ = pattern;
    db_ = folder_ + "/natterly.db";
  }

  ~ServerProcess() {
    Kill();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& db() const { return db_; }
  // Every command and `serve` then get --store LOCATION instead of --db with the folder's file.
  void UseStore(const std::string& location) { store_ = location; }
  unsigned short port() const { return port_; }
  bool running() const { return pid_ > 0; }
  // `serve` then starts with these descriptor limits, as a service manager would set them.
  void LimitDescriptors(rlim_t soft, rlim_t hard) {
    descriptors_ = rlimit{soft, hard};
    limitDescriptors_ = true;
  }

  // What the server wrote to standard error so far (its start, stop and failures).
  std::string log() const {
    std::ifstream in(folder_ + "/server.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // The port of a second listener from the server's log line "<what> ADDRESS port N"
  // (e.g. "listening for TLS on"), waiting a little for it; 0 when none came.
  unsigned short LoggedPort(const std::string& what) const {
    for (int i = 0; i < 300; ++i) {
      const std::string text = log();
      const std::size_t at = text.find(what);
      const std::size_t port = at == std::string::npos ? at : text.find(" port ", at);
      if (port != std::string::npos) {
        const std::size_t end = text.find_first_not_of("0123456789", port + 6);
        const std::string digits = text.substr(port + 6, end - (port + 6));
        if (!digits.empty()) return static_cast<unsigned short>(std::stoi(digits));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  void AddMember(const std::string& code, const std::string& name, const std::string& password,
                 long long score = 0, long long rank = 0) {
    Admin({"member", "add", code, name, "--score", std::to_string(score), "--rank",
           std::to_string(rank)},
          password + "\n");
  }

  // The new room's ID.
  long long AddRoom(const std::string& name, const std::string& password = "") {
    std::vector<std::string> args = {"room", "add", name};
    if (!password.empty()) args.push_back("--password-stdin");
    return RoomId(Admin(args, password.empty() ? "" : password + "\n"));
  }

  // Times as yyyymmddhhnn; an empty initiator leaves the room without one.
  long long AddTopicRoom(const std::string& name, const std::string& open, const std::string& close,
                         const std::string& password = "", const std::string& initiator = "") {
    std::vector<std::string> args = {"room",   "add", name,      "--topic",
                                     "--open", open,  "--close", close};
    if (!password.empty()) args.push_back("--password-stdin");
    if (!initiator.empty()) {
      args.push_back("--initiator");
      args.push_back(initiator);
    }
    return RoomId(Admin(args, password.empty() ? "" : password + "\n"));
  }

  struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
  };

  // Runs the server executable with these arguments (and --db or --store) to its end.
  Outcome Run(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> all = {path_, StoreOption(), StoreLocation()};
    all.insert(all.end(), args.begin(), args.end());
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv = Argv(all);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(in[1]);
      ::close(out[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) {
      ssize_t ignored = ::write(in[1], input.data(), input.size());
      (void)ignored;
    }
    ::close(in[1]);
    Outcome o;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
      o.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
  }

  // Starts `serve` on a free loopback port with any further serve options, and waits until
  // it accepts connections.
  void Start(const std::vector<std::string>& serveOptions = {}) {
    if (running()) throw std::runtime_error("the server is running already");
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreeLoopbackPort();
      std::vector<std::string> all = {
          path_,    StoreOption(), StoreLocation(), "serve",
          "--bind", "127.0.0.1",   "--port",        std::to_string(port_)};
      all.insert(all.end(), serveOptions.begin(), serveOptions.end());
      std::vector<char*> argv = Argv(all);
      const std::string logPath = folder_ + "/server.log";
      int logFd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      pid_ = ::fork();
      if (pid_ < 0) throw std::runtime_error("fork failed");
      if (pid_ == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(logFd, 1);
        ::dup2(logFd, 2);
        if (limitDescriptors_ && ::setrlimit(RLIMIT_NOFILE, &descriptors_) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      ::close(logFd);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;  // lost the port to someone else, or a real failure: try again
          break;
        }
        if (LoopbackAccepts(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (pid_ > 0) {
        Kill();
        throw std::runtime_error("the server did not accept connections within 10 s:\n" + log());
      }
    }
    throw std::runtime_error("the server would not start:\n" + log());
  }

  // SIGTERM and wait; the server's exit code (-1 when it died of a signal).
  int Stop() {
    if (!running()) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void Kill() {
    if (!running()) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  static std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
  }

  std::string StoreOption() const { return store_.empty() ? "--db" : "--store"; }
  std::string StoreLocation() const { return store_.empty() ? db_ : store_; }

  std::string Admin(const std::vector<std::string>& args, const std::string& input) const {
    Outcome o = Run(args, input);
    if (o.exitCode != 0)
      throw std::runtime_error("natterly-server admin command failed: " + o.output);
    return o.output;
  }

  static long long RoomId(const std::string& output) {
    const std::string marker = " with ID ";
    const auto at = output.rfind(marker);
    if (at == std::string::npos) throw std::runtime_error("no room ID in: " + output);
    return std::stoll(output.substr(at + marker.size()));
  }

  std::string path_;
  std::string folder_;
  std::string db_;
  std::string store_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
  bool limitDescriptors_ = false;
  rlimit descriptors_{};
};
