#pragma once
// A program the tests start and stop themselves (nats-server, haproxy, ...): its output in a
// log file, stopped with a signal of the test's choosing, killed when it goes out of scope.
// Standard library and POSIX only.
//
//   ChildProcess nats({"nats-server", "-p", std::to_string(port)}, folder + "/nats.log");
//   nats.Start();
//   nats.WaitUntilAccepts(port);
//   nats.Stop();  // SIGTERM, then waits for the end
// Failures throw std::runtime_error naming what failed, with the program's output.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_ports.h"

// Debian installs HAProxy in /usr/sbin, which a test's PATH need not hold.
inline std::string HaproxyPath() {
  return ::access("/usr/sbin/haproxy", X_OK) == 0 ? "/usr/sbin/haproxy" : "haproxy";
}

class ChildProcess {
 public:
  // `environment`: NAME=VALUE pairs added to the test's own.
  ChildProcess(std::vector<std::string> argv, std::string logPath,
               std::vector<std::string> environment = {})
      : argv_(std::move(argv)),
        logPath_(std::move(logPath)),
        environment_(std::move(environment)) {}
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Start() {
    if (running()) throw std::runtime_error(argv_[0] + " is running already");
    std::vector<char*> argv;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    int logFd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (logFd < 0) throw std::runtime_error("cannot write " + logPath_);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      for (auto& e : environment_) ::putenv(e.data());
      int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(logFd, 1);
      ::dup2(logFd, 2);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(logFd);
  }

  // Waits until the program accepts connections on the port; throws, with its log, if it
  // ends or does not within 15 s.
  void WaitUntilAccepts(unsigned short port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error(argv_[0] + " ended at start:\n" + log());
      }
      if (LoopbackAccepts(port)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error(argv_[0] + " did not accept on port " + std::to_string(port) +
                             " within 15 s:\n" + log());
  }

  // The signal, then wait for the end.
  void Stop(int signal = SIGTERM) {
    if (!running()) return;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void Kill() { Stop(SIGKILL); }

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::string log() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::vector<std::string> argv_;
  std::string logPath_;
  std::vector<std::string> environment_;
  pid_t pid_ = -1;
};
