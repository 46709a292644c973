#pragma once
// Runs the real program (test build) on a virtual X server and collects
// what its pages report on standard output.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/test_support.h"

namespace nuvra::testing {

struct AppRun {
  int exit_code = -1;  // -1: killed after the time-out
  std::vector<std::string> lines;  // standard output, line by line
  std::string err;                 // standard error
  bool has(const std::string& line) const;
  // The first line that starts with `prefix`, or "".
  std::string find(const std::string& prefix) const;
};

using TempDir = nuvra::test::TempDir;

std::string program_path();

// A test page: the reporter script (`T(line)` prints "[label] line" on the
// program's standard output; `show(promise)` gives "ok JSON" or "err TEXT";
// `gate(name)` resolves true once a file `name` beside the page can be
// fetched, false after 60 s), then `body` in the head. A gate is how a page
// waits for what only the test sees (a line of another window, a file
// swapped): the test writes the file when it has seen it.
std::string page(const std::string& body);

// Everything the program wrote, for failure messages.
std::string dump(const AppRun& run);

// How long a run may take before it is killed: a deadline for a loaded
// machine, where starting the program and its web processes can take long;
// a program that ends by itself never waits for it.
inline constexpr std::chrono::seconds kRunTimeout{120};

// Runs the program with `env` added to this process's environment, on a
// virtual X server of its own when `display` is set, until it ends or the
// time-out passes (then it is killed and exit_code is -1).
// `on_line` sees each standard-output line as it arrives; `program`
// replaces the built program's path.
AppRun run_app(const std::map<std::string, std::string>& env, bool display = true,
               std::chrono::seconds timeout = kRunTimeout,
               const std::function<void(const std::string&)>& on_line = {}, const std::string& program = {});

// The same on an X server that is already running (`display`, e.g. ":3"),
// with `args` on the program's command line.
AppRun run_app_on(const std::string& display, const std::map<std::string, std::string>& env,
                  std::chrono::seconds timeout = kRunTimeout,
                  const std::function<void(const std::string&)>& on_line = {},
                  const std::vector<std::string>& args = {});

// The WebKit web processes among the grandchildren of this process: the
// web processes of the program that the test started.
std::vector<pid_t> web_processes_of_children();

// What the program this test started has made, as the kernel sees it: the
// threads of its own process, its WebKit web processes, and the connections
// of its processes to the X server of `display` (":N").
struct ShellLoad {
  int threads = 0;
  int web_processes = 0;
  int x_clients = 0;
};
// nullopt while the program does not run.
std::optional<ShellLoad> shell_load(const std::string& display);

// A virtual X server (Xvfb, one 1280 x 1024 screen) on a display number it
// picks itself, so that parallel tests never race for one.
class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  const std::string& name() const { return name_; }  // ":N"

 private:
  int pid_ = -1;
  std::string name_;
};

}  // namespace nuvra::testing
