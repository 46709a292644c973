#include "dummy_monitors.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace nuvra::testing {

namespace {

constexpr const char* kDriver = "/usr/lib/xorg/modules/drivers/dummy_drv.so";
constexpr const char* kMode = "1920x1080_60.00";

// The server's configuration lives beside this file.
std::string config_path() {
  const char* src = std::getenv("NUVRA_SOURCE_DIR");
  return std::string(src ? src : NUVRA_TEST_SOURCE_DIR) + "/tests/e2e_display/xorg-dummy.conf";
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/bin:/bin";
  for (size_t p = 0; p <= all.size();) {
    size_t q = all.find(':', p);
    if (q == std::string::npos) q = all.size();
    if (access((all.substr(p, q - p) + "/" + tool).c_str(), X_OK) == 0) return true;
    p = q + 1;
  }
  return false;
}

// Runs a tool without a shell; its exit status. Its standard output goes
// to `out` when given.
int run_tool(const std::vector<std::string>& argv, const std::string& display, std::string* out = nullptr) {
  int fd[2] = {-1, -1};
  if (out && pipe2(fd, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    dup2(out ? fd[1] : devnull, 1);
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  if (out) {
    close(fd[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fd[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<size_t>(n));
    close(fd[0]);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The xrandr arguments that put output i at its place in the row.
std::vector<std::string> output_layout(int i) {
  return {"--output", "DUMMY" + std::to_string(i), "--mode", i == 0 ? "1920x1080" : kMode,
          "--pos",    std::to_string(1920 * i) + "x0"};
}

// Stops a child by its PID: asked first, killed when it hangs on.
void stop_child(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

std::string DummyMonitors::unavailable() {
  if (geteuid() != 0) return "Xorg with the dummy driver runs as root only";
  if (!on_path("Xorg")) return "Xorg is not installed (xserver-xorg-core)";
  if (access(kDriver, R_OK) != 0) return "the dummy video driver is not installed (xserver-xorg-video-dummy)";
  if (!on_path("xrandr")) return "xrandr is not installed (x11-xserver-utils)";
  if (!std::filesystem::exists(config_path())) return "no Xorg configuration at " + config_path();
  return "";
}

DummyMonitors::DummyMonitors(const std::string& log_dir, int count) {
  int fd[2];
  if (pipe2(fd, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string conf = config_path(), log = log_dir + "/xorg.log";
  pid_ = fork();
  if (pid_ == 0) {
    // The display number comes back on this descriptor: the server takes
    // the first free one, so parallel tests never race for a number.
    const int dfd = dup(fd[1]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string dfd_text = std::to_string(dfd);
    execlp("Xorg", "Xorg", "-displayfd", dfd_text.c_str(), "-config", conf.c_str(), "-logfile", log.c_str(),
           "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd[1]);
  std::string num;
  pollfd p{fd[0], POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (char c = 0; c != '\n';) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 || read(fd[0], &c, 1) != 1) break;
    if (c != '\n') num += c;
  }
  close(fd[0]);
  if (num.empty()) {
    stop();
    // The log goes with the test's directory: its errors go into the message.
    std::string errors;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);)
      if (l.find("(EE)") != std::string::npos) errors += "\n" + l;
    throw std::runtime_error("Xorg did not start:" + errors);
  }
  display_ = ":" + num;
  try {
    xrandr({"--newmode", kMode, "173.00", "1920", "2048", "2248", "2576", "1080", "1083", "1088", "1120", "-hsync",
            "+vsync"});
    std::vector<std::string> layout = output_layout(0);
    for (int i = 1; i < count; ++i) {
      xrandr({"--addmode", "DUMMY" + std::to_string(i), kMode});
      const auto output = output_layout(i);
      layout.insert(layout.end(), output.begin(), output.end());
    }
    xrandr(layout);
    // The new outputs still read as disconnected in the server's current
    // (unprobed) state, which is what GDK reads, until something probes.
    xrandr({"--query"});
  } catch (...) {
    stop();
    throw;
  }
}

DummyMonitors::~DummyMonitors() { stop(); }

void DummyMonitors::xrandr(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"xrandr"};
  argv.insert(argv.end(), args.begin(), args.end());
  if (run_tool(argv, display_) != 0) throw std::runtime_error("xrandr failed on " + display_);
}

bool DummyMonitors::screenshot(const std::string& png) const {
  return run_tool({"import", "-window", "root", png}, display_) == 0;
}

std::string DummyMonitors::tool_output(const std::vector<std::string>& argv) const {
  std::string out;
  return run_tool(argv, display_, &out) == 0 ? out : "";
}

void DummyMonitors::monitor_off(int i) const { xrandr({"--output", "DUMMY" + std::to_string(i), "--off"}); }

void DummyMonitors::monitor_on(int i) const { xrandr(output_layout(i)); }

std::string DummyMonitors::window_manager_unavailable() {
  if (!on_path("openbox")) return "openbox is not installed (scripts/deps.sh --test)";
  if (!on_path("xprop") || !on_path("xwininfo")) return "xprop and xwininfo are not installed (x11-utils)";
  return "";
}

void DummyMonitors::start_window_manager(const std::string& log_dir) {
  const std::string log = log_dir + "/openbox.log", config = log_dir + "/openbox-config";
  wm_pid_ = fork();
  if (wm_pid_ == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    setenv("DISPLAY", display_.c_str(), 1);
    // Openbox's packaged defaults, not the configuration of whoever runs the tests.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  // It manages the screen once it has announced itself on the root window
  // (a generous deadline: a loaded machine may take long to start it).
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < end;) {
    if (tool_output({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(log);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  throw std::runtime_error("openbox did not start: " + text);
}

void DummyMonitors::stop() {
  if (wm_pid_ > 0) stop_child(wm_pid_);
  wm_pid_ = -1;
  // Xorg removes its lock and socket on the way out; a stuck one is killed.
  if (pid_ > 0) stop_child(pid_);
  pid_ = -1;
}

}  // namespace nuvra::testing
