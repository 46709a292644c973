/*
 * Helpers for end-to-end tests that start the built program as a child process: a private Xvfb
 * server, a runner that collects the program's standard output and error through pipes under a
 * deadline, and probes of the process tree in /proc and of X socket connections through ss.
 * run_app starts a VirtualDisplay that lasts for one run, while run_app_on uses a display the
 * caller keeps running. Each run puts the program in a process group of its own. That group is
 * what lets the runner kill the program together with the processes it leaves behind, and what
 * lets shell_load count them.
 */
#include "app_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace nuvra::testing {

bool AppRun::has(const std::string& line) const {
  for (const auto& l : lines)
    if (l == line) return true;
  return false;
}

// rfind(prefix, 0) only matches at position 0, so this is a starts-with test; an empty prefix
// returns the first line, and no match returns "".
std::string AppRun::find(const std::string& prefix) const {
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) return l;
  return "";
}

// The path is fixed at build time through the NUVRA_PROGRAM macro.
std::string program_path() { return NUVRA_PROGRAM; }

// The reporter script comes first in the head, so T, show and gate exist before any script of the
// body runs. gate adds a timestamp query and uses no-store so that each poll, every 50 ms until
// the deadline, reaches the file instead of a cached answer.
std::string page(const std::string& body) {
  static const char* kReport = R"(<script>
const T = (m) => window.webkit.messageHandlers.nuvraTest.postMessage(String(m));
const show = (p) => p.then((v) => "ok " + JSON.stringify(v), (e) => "err " + (typeof e === "string" ? e : "?" + JSON.stringify(String(e))));
const gate = async (name, ms = 60000) => {
  for (const end = Date.now() + ms;; await new Promise((r) => setTimeout(r, 50))) {
    if (await fetch(name + "?" + Date.now(), { cache: "no-store" }).then((r) => r.ok, () => false)) return true;
    if (Date.now() >= end) return false;
  }
};
</script>)";
  return "<!doctype html><html><head>" + std::string(kReport) + body + "</head><body></body></html>";
}

std::string dump(const AppRun& run) {
  std::string out = "stdout:\n";
  for (const auto& l : run.lines) out += "  " + l + "\n";
  return out + "stderr:\n" + run.err;
}

namespace {

// One process as /proc/<pid>/stat reports it: parent, process group, command name (at most 15
// characters, as the kernel keeps it) and thread count.
struct Proc {
  pid_t pid = 0, ppid = 0, group = 0;
  std::string comm;
  int threads = 0;
};

std::vector<Proc> processes() {
  std::vector<Proc> all;
  // A process can exit while the directory is walked; a stat file that cannot be read fails
  // getline and is skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only numeric entries are processes; entries such as "self" are skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // pid (comm) state ppid pgrp ... num_threads (the 20th field); comm may
    // hold blanks and parentheses.
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // Fields are counted from after the last ')', so a command name holding blanks or ')' cannot
    // shift them: fields[0] is the state, fields[1] the parent, fields[2] the process group and
    // fields[17] the 20th field, the thread count.
    std::istringstream rest(stat.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    if (fields.size() < 18) continue;
    all.push_back({std::stoi(name), std::stoi(fields[1]), std::stoi(fields[2]),
                   stat.substr(open + 1, close - open - 1), std::stoi(fields[17])});
  }
  return all;
}

// The kernel keeps only 15 characters of the name, hence the prefix without the final letter.
bool is_web_process(const Proc& p) { return p.comm.rfind("WebKitWebProces", 0) == 0; }

// The unix connections to the X server's socket of `display`, by the pid
// at their client end (from ss, which pairs both ends by inode).
std::vector<pid_t> x_client_pids(const std::string& display) {
  // ":3" gives ".X11-unix/X3", matched below as the end of a server-side local address.
  const std::string socket = ".X11-unix/X" + display.substr(display.find(':') + 1);
  FILE* f = popen("ss -xpn 2>/dev/null", "r");
  if (!f) return {};
  struct End {
    std::string local, local_inode, peer_inode;
    pid_t pid = 0;
  };
  std::vector<End> ends;
  char buf[4096];
  static const std::regex pid_of(R"(pid=(\d+))");
  while (fgets(buf, sizeof buf, f)) {
    std::istringstream in(buf);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    // Only established unix stream sockets are kept. Of the ss -xpn columns, 4 is the local
    // address, 5 its inode, 7 the peer's inode and 8 the owning processes.
    if (t.size() < 8 || t[0] != "u_str" || t[1] != "ESTAB") continue;
    End e{t[4], t[5], t[7], 0};
    std::smatch m;
    // An end without a visible owner keeps pid 0 and is dropped below.
    if (t.size() > 8 && std::regex_search(t[8], m, pid_of)) e.pid = std::stoi(m[1]);
    ends.push_back(e);
  }
  pclose(f);
  std::vector<std::string> server_peers;
  // Server-side ends are those whose local address ends in the display's socket; each peer inode
  // names a client end.
  for (const End& e : ends)
    if (e.local.size() >= socket.size() && e.local.compare(e.local.size() - socket.size(), socket.size(), socket) == 0)
      server_peers.push_back(e.peer_inode);
  std::vector<pid_t> out;
  // A client end counts when its own inode is some server end's peer; a process with several
  // connections appears once for each.
  for (const End& e : ends)
    if (e.pid && std::find(server_peers.begin(), server_peers.end(), e.local_inode) != server_peers.end())
      out.push_back(e.pid);
  return out;
}

}  // namespace

// Grandchildren only: each direct child of this process is taken in turn, then each of that
// child's own children whose name marks a web process.
std::vector<pid_t> web_processes_of_children() {
  const auto all = processes();
  std::vector<pid_t> out;
  for (const Proc& child : all) {
    if (child.ppid != getpid()) continue;
    for (const Proc& p : all)
      if (p.ppid == child.pid && is_web_process(p)) out.push_back(p.pid);
  }
  return out;
}

std::optional<ShellLoad> shell_load(const std::string& display) {
  const auto all = processes();
  // The program runs in a process group of its own, with its web processes.
  const std::string name = std::filesystem::path(program_path()).filename().string().substr(0, 15);
  // The first direct child of this process with that name is taken as the program.
  auto shell = std::find_if(all.begin(), all.end(), [&](const Proc& p) { return p.ppid == getpid() && p.comm == name; });
  if (shell == all.end()) return std::nullopt;
  ShellLoad load;
  load.threads = shell->threads;
  std::vector<pid_t> group;
  for (const Proc& p : all) {
    // Membership is by process group, whose id is the program's pid because run_program set it
    // with setpgid, not by parentage.
    if (p.group != shell->pid) continue;
    group.push_back(p.pid);
    if (is_web_process(p)) ++load.web_processes;
  }
  // Only connections held by a process of that group count, so the test's own X clients and those
  // of other programs are left out.
  for (pid_t pid : x_client_pids(display))
    if (std::find(group.begin(), group.end(), pid) != group.end()) ++load.x_clients;
  return load;
}

// Xvfb writes the display number it chose, then a newline, to the descriptor given with
// -displayfd, and the parent reads it one byte at a time. The child closes its read end and the
// parent its write end, so if Xvfb exits or cannot be started, read sees end of file and the empty
// number throws.
VirtualDisplay::VirtualDisplay() {
  int fd[2];
  if (pipe(fd) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    close(fd[0]);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string dfd = std::to_string(fd[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", dfd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd[1]);
  std::string num;
  char c;
  while (read(fd[0], &c, 1) == 1 && c != '\n') num += c;
  close(fd[0]);
  if (num.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + num;
}

// Stops the server and waits for it, so no zombie is left behind.
VirtualDisplay::~VirtualDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

namespace {

// Forks the program and reads both pipes until each reaches end of file or the deadline passes; at
// the deadline the whole group is killed and exit_code becomes -1. Child and parent both call
// setpgid, so the group exists before the exec and before any kill the parent sends to it.
AppRun run_program(const std::string& display_name, const std::map<std::string, std::string>& env,
                   std::chrono::seconds timeout, const std::function<void(const std::string&)>& on_line,
                   const std::string& program, const std::vector<std::string>& args) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the program; dup2 clears the flag on the copies, so
  // only standard output and error stay open in it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    // An empty name removes DISPLAY and WAYLAND_DISPLAY is always removed, so the program sees
    // only the display chosen here, or none.
    if (!display_name.empty())
      setenv("DISPLAY", display_name.c_str(), 1);
    else
      unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    const std::string prog = program.empty() ? program_path() : program;
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv takes a path and does not search PATH; 127 is the exit code when it fails.
    execv(prog.c_str(), argv.data());
    _exit(127);
  }
  setpgid(pid, pid);
  close(out[1]);
  close(err[1]);
  AppRun run;
  std::string obuf, ebuf;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open_out = true, open_err = true, killed = false;
  size_t seen = 0;  // stdout handed to on_line so far
  while (open_out || open_err) {
    // Each wait lasts at most 500 ms and never runs past the deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // A failed poll, such as one interrupted by a signal, just goes round again after the deadline
    // is checked.
    if (poll(fds, 2, static_cast<int>(std::min<long>(left.count(), 500))) < 0) continue;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      // POLLHUP counts too, so a closed pipe is read once more to get the 0 that marks it done.
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        (i == 0 ? open_out : open_err) = false;
        continue;
      }
      (i == 0 ? obuf : ebuf).append(buf, static_cast<size_t>(n));
      // seen marks how much of stdout has been handed to on_line, so each complete line goes out
      // once even when it arrives over several reads. A last line without a newline never reaches
      // on_line but still ends up in lines.
      if (i == 0 && on_line) {
        for (size_t nl; (nl = obuf.find('\n', seen)) != std::string::npos; seen = nl + 1)
          on_line(obuf.substr(seen, nl - seen));
      }
    }
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Anything left of the program's group (its web processes).
  kill(-pid, SIGKILL);
  // A death by signal is reported the way a shell reports it: SIGKILL gives 128 + 9 = 137.
  run.exit_code = killed ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  std::istringstream ss(obuf);
  // getline splits on newlines, so no line keeps its newline, and a final line without one is
  // still kept.
  for (std::string line; std::getline(ss, line);) run.lines.push_back(line);
  run.err = ebuf;
  return run;
}

}  // namespace

AppRun run_app(const std::map<std::string, std::string>& env, bool display, std::chrono::seconds timeout,
               const std::function<void(const std::string&)>& on_line, const std::string& program) {
  // The display lives only for this call and is stopped once run_program returns.
  std::optional<VirtualDisplay> x;
  if (display) x.emplace();
  return run_program(x ? x->name() : std::string(), env, timeout, on_line, program, {});
}

AppRun run_app_on(const std::string& display, const std::map<std::string, std::string>& env,
                  std::chrono::seconds timeout, const std::function<void(const std::string&)>& on_line,
                  const std::vector<std::string>& args) {
  return run_program(display, env, timeout, on_line, {}, args);
}

}  // namespace nuvra::testing
