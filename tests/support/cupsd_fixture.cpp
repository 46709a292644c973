/*
 * Starts a private cupsd for a test and removes it afterwards. The constructor makes the directory
 * tree under a fresh temp directory, writes both config files so that every path points into that
 * tree, starts cupsd in the foreground, and waits until its local socket accepts a connection.
 * CUPS_SERVER is changed only once the daemon answers, so a failed start leaves the environment as
 * it was. The destructor undoes these steps in reverse order.
 */
#include "support/cupsd_fixture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/process.h"

namespace nuvra::test {

namespace {

// Checks the stream only after writing, so a file that could not be opened and a failed write both
// end up in the same exception.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + path);
}

// Makes a single connect attempt on the Unix socket and closes the descriptor at once. The path is
// cut to fit sun_path, and the zeroed struct keeps it terminated.
bool answers(const std::string& socket_path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, socket_path.c_str(), sizeof a.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

CupsDaemon::CupsDaemon() {
  dir_ = make_temp_dir("nuvra-cupsd-");
  socket_ = dir_ + "/cups.sock";
  // mkdir results are ignored. The directories only have to exist before cupsd reads
  // cups-files.conf.
  for (const char* sub : {"/spool", "/cache", "/state", "/log", "/ppd"}) ::mkdir((dir_ + sub).c_str(), 0755);
  ::mkdir((dir_ + "/tmp").c_str(), 01777);
  ::chmod((dir_ + "/tmp").c_str(), 01777);
  // Backends run as user lp: the directories must be reachable by it.
  // FileDevice lets tests add queues with file: devices.
  write_file(dir_ + "/cupsd.conf",
             "Listen " + socket_ +
                 "\n"
                 "LogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  // Points every root, spool, cache, state, temp and log path into dir_, so the daemon touches
  // nothing outside it.
  write_file(dir_ + "/cups-files.conf", "ServerRoot " + dir_ + "\nRequestRoot " + dir_ + "/spool\nCacheDir " + dir_ +
                                            "/cache\nStateDir " + dir_ + "/state\nTempDir " + dir_ +
                                            "/tmp\nErrorLog " + dir_ + "/log/error_log\nAccessLog " + dir_ +
                                            "/log/access_log\nPageLog " + dir_ +
                                            "/log/page_log\nUser lp\nGroup lp\nSystemGroup root\nFileDevice Yes\n");
  // -f keeps cupsd in the foreground, so pid_ is the daemon itself and stop_process can signal and
  // reap it.
  pid_ = start_process({"/usr/sbin/cupsd", "-f", "-c", dir_ + "/cupsd.conf", "-s", dir_ + "/cups-files.conf"},
                       dir_ + "/log/stdout");
  // Polls every 10 ms for up to 10 s. On timeout the log is read before remove_tree deletes it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!answers(socket_)) {
    if (std::chrono::steady_clock::now() > deadline) {
      const std::string log = error_log();
      stop_process(pid_);
      remove_tree(dir_);
      throw std::runtime_error("cupsd did not start: " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The previous value is recorded only when one was set, so the destructor can tell whether to
  // restore it or unset it.
  if (const char* old = std::getenv("CUPS_SERVER")) {
    had_server_ = true;
    old_server_ = old;
  }
  ::setenv("CUPS_SERVER", socket_.c_str(), 1);
}

CupsDaemon::~CupsDaemon() {
  stop_process(pid_);
  if (had_server_) ::setenv("CUPS_SERVER", old_server_.c_str(), 1);
  else ::unsetenv("CUPS_SERVER");
  remove_tree(dir_);
}

void CupsDaemon::add_raw_queue(const std::string& name, const std::string& device_uri,
                               const std::string& description) {
  // -E enables the queue so it accepts jobs, and -m raw passes data to the device unchanged.
  std::vector<std::string> argv{"/usr/sbin/lpadmin", "-p", name, "-E", "-v", device_uri, "-m", "raw"};
  if (!description.empty()) {
    argv.push_back("-D");
    argv.push_back(description);
  }
  std::string out;
  if (run_command(argv, &out) != 0) throw std::runtime_error("lpadmin failed: " + out);
}

// Returns an empty string when cupsd has not written an error log.
std::string CupsDaemon::error_log() const {
  std::ifstream f(dir_ + "/log/error_log");
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace nuvra::test
