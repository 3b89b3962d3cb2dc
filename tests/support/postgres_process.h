#pragma once
// A real PostgreSQL server for tests: initdb and pg_ctl into a temp folder, listening on a
// free loopback port of its own with its unix socket in that folder, fsync off for speed.
// Standard library and POSIX only, like server_process.h. The tools are found through
// `pg_config --bindir`, else in /usr/lib/postgresql/*/bin (Debian: the postgresql package).
// PostgreSQL refuses to run as root: as root, initdb and pg_ctl run as the system user
// postgres, who owns the folder.
//
// In a test:
//   PostgresProcess postgres;                  // running, with an empty database "natterly"
//   postgres.url();                            // postgresql://natterly@127.0.0.1:PORT/natterly
//   std::string url = postgres.CreateDatabase("other");  // another empty database, its URL
//   postgres.Restart();                        // stops (fast) and starts on the same port:
//                                              // every client connection is cut
//   postgres.Halt(); ... postgres.Resume();    // down for a while
// The user natterly is a superuser and logs in without a password (trust, loopback only).
// The destructor stops the server (immediate) and removes the folder. Failures throw
// std::runtime_error naming what failed, with the tool's output.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/loopback_ports.h"

class PostgresProcess {
 public:
  PostgresProcess() : bin_(BinDir()) {
    char pattern[] = "/tmp/natterly-postgres-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a temp folder for PostgreSQL");
    folder_ = pattern;
    try {
      if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw)
          throw std::runtime_error(
              "PostgreSQL will not run as root and there is no user postgres to run it as "
              "(install the postgresql package)");
        if (::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
          throw std::runtime_error("cannot hand " + folder_ + " to the user postgres");
        asPostgres_ = true;
      }
      Tool("initdb", {"-D", data(), "-U", kUser, "-A", "trust", "-E", "UTF8", "--locale=C", "-N"},
           asPostgres_);
      for (int attempt = 0;; ++attempt) {
        port_ = FreeLoopbackPort();
        // Settings appended later win over earlier ones, so a retry only adds a port.
        std::ofstream conf(data() + "/postgresql.conf", std::ios::app);
        conf << "\nlisten_addresses = '127.0.0.1'\nport = " << port_
             << "\nunix_socket_directories = '" << folder_ << "'\n"
             << "fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n"
             << "shared_buffers = 16MB\nmax_connections = 40\n";
        conf.close();
        try {
          Start();
          break;
        } catch (const std::runtime_error&) {
          if (attempt == 2) throw;  // not a lost port after all
        }
      }
      url_ = CreateDatabase("natterly");
    } catch (...) {
      Stop("immediate");
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
      throw;
    }
  }

  ~PostgresProcess() {
    Stop("immediate");
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  PostgresProcess(const PostgresProcess&) = delete;
  PostgresProcess& operator=(const PostgresProcess&) = delete;

  const std::string& url() const { return url_; }
  unsigned short port() const { return port_; }
  const std::string& folder() const { return folder_; }

  // A new empty database; its URL.
  std::string CreateDatabase(const std::string& name) const {
    Tool("createdb", {"-h", "127.0.0.1", "-p", std::to_string(port_), "-U", kUser, name}, false);
    return "postgresql://" + std::string(kUser) + "@127.0.0.1:" + std::to_string(port_) + "/" +
           name;
  }

  // Stops the server, cutting every connection, and starts it again on the same port.
  void Restart() {
    Halt();
    Start();
  }
  // Stops the server until Resume(): the database is down meanwhile.
  void Halt() {
    Tool("pg_ctl", {"-D", data(), "-m", "fast", "-w", "stop"}, asPostgres_);
    running_ = false;
  }
  void Resume() { Start(); }

  // What the server logged so far.
  std::string log() const {
    std::ifstream in(folder_ + "/postgres.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  static constexpr const char* kUser = "natterly";

  std::string data() const { return folder_ + "/data"; }

  void Start() {
    running_ = true;  // so that a start that half-worked is stopped all the same
    try {
      Tool("pg_ctl", {"-D", data(), "-l", folder_ + "/postgres.log", "-w", "-t", "60", "start"},
           asPostgres_);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error(e.what() + std::string("\nserver log:\n") + log());
    }
  }

  void Stop(const char* mode) noexcept {
    if (!running_) return;
    try {
      Tool("pg_ctl", {"-D", data(), "-m", mode, "-w", "stop"}, asPostgres_);
    } catch (const std::exception&) {
      // Nothing more to do in a destructor; the folder goes all the same.
    }
    running_ = false;
  }

  // Runs bin/tool (as postgres when asked) to its end in the folder; throws with its output
  // unless it exits 0.
  void Tool(const std::string& tool, const std::vector<std::string>& args, bool asPostgres) const {
    std::vector<std::string> all;
    if (asPostgres) all = {"runuser", "-u", "postgres", "--"};
    all.push_back(bin_ + "/" + tool);
    all.insert(all.end(), args.begin(), args.end());
    Outcome o = Run(all, folder_);
    if (o.exitCode != 0)
      throw std::runtime_error(tool + " failed (exit " + std::to_string(o.exitCode) + "):\n" +
                               o.output);
  }

  struct Outcome {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
  };

  // Runs a program found on the PATH, standard input empty, in the given folder.
  static Outcome Run(std::vector<std::string> args, const std::string& folder) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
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

  // Where initdb and pg_ctl are: pg_config's word, else the newest Debian install.
  static std::string BinDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    Outcome o = Run({"pg_config", "--bindir"}, "");
    std::string dir = o.output.substr(0, o.output.find('\n'));
    if (o.exitCode == 0 && fs::exists(dir + "/initdb", ec)) return dir;
    dir.clear();
    int newest = -1;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
      const std::string version = entry.path().filename().string();
      const std::string bin = entry.path().string() + "/bin";
      if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos ||
          !fs::exists(bin + "/initdb", ec))
        continue;
      if (std::stoi(version) > newest) {
        newest = std::stoi(version);
        dir = bin;
      }
    }
    if (dir.empty())
      throw std::runtime_error(
          "no PostgreSQL server programs (initdb, pg_ctl): install the postgresql package");
    return dir;
  }

  std::string bin_;
  std::string folder_;
  std::string url_;
  unsigned short port_ = 0;
  bool asPostgres_ = false;
  bool running_ = false;
};
