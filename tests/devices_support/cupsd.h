/*
 * The constructor writes both configuration files into a fresh directory and starts cupsd on a
 * socket there. It waits up to 10 s for that socket, then sets CUPS_SERVER so later lpadmin runs
 * reach this server. The destructor stops the process, restores or unsets the previous CUPS_SERVER
 * and deletes the directory.
 */
#pragma once
// A private cupsd for one test: its own configuration, spool and socket in a
// fresh directory, stopped by its pid. CUPS_SERVER points the tools at it
// for the life of the fixture.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "devices_support/loopback.h"

namespace nuvra::testing {

class Cupsd {
 public:
  Cupsd() : dir_(unique_dir("nuvra-cupsd")) {
    namespace fs = std::filesystem;
    // These subdirectories are the paths cups-files.conf names, so they must exist before cupsd
    // starts.
    for (const char* sub : {"spool", "cache", "state", "log", "tmp"}) fs::create_directories(dir_ / sub);
    // Others may enter and read the directory but not write to it.
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    socket_ = (dir_ / "cups.sock").string();
    // cupsd listens only on the socket inside the directory, and every location allows all
    // requests.
    std::ofstream(dir_ / "cupsd.conf") << "Listen " << socket_ << "\n"
                                       << "LogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                       << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                       << "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                       << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
    std::ofstream(dir_ / "cups-files.conf") << "ServerRoot " << dir_.string() << "\n"
                                            << "RequestRoot " << (dir_ / "spool").string() << "\n"
                                            << "CacheDir " << (dir_ / "cache").string() << "\n"
                                            << "StateDir " << (dir_ / "state").string() << "\n"
                                            << "TempDir " << (dir_ / "tmp").string() << "\n"
                                            << "ErrorLog " << (dir_ / "log/error_log").string() << "\n"
                                            << "AccessLog " << (dir_ / "log/access_log").string() << "\n"
                                            << "PageLog " << (dir_ / "log/page_log").string() << "\n";
    // The previous value is kept so the destructor can put it back, or unset the variable if there
    // was none.
    const char* old = std::getenv("CUPS_SERVER");
    if (old) old_server_ = old;
    // With -f cupsd stays in the foreground, so the returned pid is the server itself and stop can
    // signal and reap it.
    pid_ = spawn({"/usr/sbin/cupsd", "-f", "-c", (dir_ / "cupsd.conf").string(), "-s",
                  (dir_ / "cups-files.conf").string()});
    // This is set after spawn, so cupsd itself inherits the caller's previous value and only later
    // spawns see the socket.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (!fs::exists(socket_)) {
      if (Clock::now() > until) throw std::runtime_error("cupsd did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // The server is stopped before its directory is removed, and the error_code form keeps a failed
  // removal from throwing out of the destructor.
  ~Cupsd() {
    stop(pid_);
    if (old_server_) setenv("CUPS_SERVER", old_server_->c_str(), 1);
    else unsetenv("CUPS_SERVER");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A raw queue delivering to a loopback TCP port.
  void add_raw_queue(const std::string& name, uint16_t port, const std::string& description = "") {
    // The raw model passes job bytes to the socket URI unchanged, and -E enables the queue so it
    // accepts jobs.
    std::vector<std::string> args{"/usr/sbin/lpadmin", "-p", name, "-v", "socket://127.0.0.1:" + std::to_string(port),
                                  "-m", "raw", "-E"};
    if (!description.empty()) {
      args.push_back("-D");
      args.push_back(description);
    }
    int status = 0;
    // The raw wait status is checked, so any non-zero exit or a death by signal throws.
    waitpid(spawn(args), &status, 0);
    if (status != 0) throw std::runtime_error("lpadmin failed for " + name);
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::optional<std::string> old_server_;
  pid_t pid_ = -1;
};

}  // namespace nuvra::testing
