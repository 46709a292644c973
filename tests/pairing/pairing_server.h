/*
 * Runs a Python pairing server script as a child process for tests and exposes its port, its
 * certificate files and its request log. The constructor makes a temporary directory, forks, and
 * execs python3 with the script path and that directory. It then reads the port that the child
 * writes as its first line on stdout. stop() is called from the destructor or after a failed
 * start; it kills and reaps the child and deletes the directory. The accessors read files the
 * script leaves in that directory: ca.pem, other-ca.pem and requests.jsonl, which holds one JSON
 * object per line.
 */
#pragma once
// Starts pairing_server.py (a loopback HTTPS server with a test certificate
// authority made for this run) and stops it by its process id.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nuvra::testing {

// Reads the whole file as raw bytes; nothing is checked, so a missing file gives an empty string.
inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class PairingServer {
 public:
  PairingServer() {
    char tmpl[] = "/tmp/nuvra-pairing-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // The child gets SIGKILL when its parent dies, so a crashed test leaves no server running.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The child's stdout becomes the pipe's write end, so the parent can read the port line the
      // script prints.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", PAIRING_SERVER_PY, dir_.c_str(), static_cast<char*>(nullptr));
      // Reached only if exec fails; _exit skips the atexit handlers and stdio buffers the child
      // inherited through fork.
      _exit(127);
    }
    // The parent drops its copy of the write end so that read sees end of file once the child
    // exits, instead of blocking.
    close(out[1]);
    std::string line;
    // Reads one byte at a time until a newline, end of file, a read error or 30 s without data;
    // the bytes before the newline, such as "8443", become the port.
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (poll(&p, 1, 30000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // An empty line means the child never reported; stop() runs here because no destructor runs
    // for a constructor that throws.
    if (line.empty()) {
      stop();
      throw std::runtime_error("pairing_server.py did not report its port");
    }
    // std::stoi takes the leading digits, so "8443\r" still gives 8443.
    port_ = std::stoi(line);
  }

  ~PairingServer() { stop(); }

  PairingServer(const PairingServer&) = delete;
  PairingServer& operator=(const PairingServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // A base URL whose requests the server answers as the scenario says.
  std::string base(const std::string& scenario) const { return origin() + "/s/" + scenario; }
  std::string ca_pem() const { return read_file(dir_ / "ca.pem"); }
  std::string other_ca_pem() const { return read_file(dir_ / "other-ca.pem"); }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }

  // The requests received so far, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  // Can run more than once: pid_ becomes -1 after reaping, and remove_all with an error_code
  // reports failure instead of throwing.
  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Reaping the killed child keeps it from lingering as a zombie.
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Header value of a recorded request, or nullopt.
inline std::optional<std::string> header(const nlohmann::json& request, const std::string& name) {
  // Headers are recorded as [name, value] pairs; names compare case-insensitively and the first
  // match wins, so for a repeated header only its first value is returned.
  for (const auto& kv : request["headers"]) {
    std::string k = kv[0];
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return kv[1].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace nuvra::testing
