/*
 * Holds helpers for temporary files, file I/O, Base64, and a Python HTTPS test server. HttpsServer
 * owns a TempDir in which test_ca.sh writes the CA, the server key and certificate, and where the
 * routes file and request log live. The constructor makes the certificates, writes empty routes,
 * forks the script, and parses the line it prints with its ports. From then on, tests swap routes
 * with set_routes and read requests back from the log.
 */
#include "support/test_support.h"

#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace nuvra::test {

// Uses $TMPDIR unless it is unset or empty.
TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/nuvra-test-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::filesystem::create_directories(std::filesystem::path(file(name)).parent_path());
  write_file(file(name), content);
}

// Binary mode writes the content byte for byte, with no newline translation.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary);
  f << content;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Worked example: for "ab", v = 0x616200, whose 6-bit groups 24, 22, 8 give "YWI", plus "=". A
// single "a" gives "YQ==".
std::string base64(const std::string& raw) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Handles full 3-byte groups only. The 1 or 2 leftover bytes go to the padded tail below.
  for (; i + 2 < raw.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) | (static_cast<unsigned char>(raw[i + 1]) << 8) |
                       static_cast<unsigned char>(raw[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  if (i < raw.size()) {
    unsigned v = static_cast<unsigned char>(raw[i]) << 16;
    if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += i + 1 < raw.size() ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Falls back to the working directory when NUVRA_SOURCE_DIR is unset.
std::string source_dir() {
  const char* s = std::getenv("NUVRA_SOURCE_DIR");
  return s ? s : ".";
}

// host_ is empty without hosts. Routes are written before the fork, so the server finds a routes
// file from its first request.
HttpsServer::HttpsServer(const Options& options) : host_(options.hosts.empty() ? "" : options.hosts[0]) {
  const std::string support = source_dir() + "/tests/support";
  std::vector<std::string> ca = {"bash", support + "/test_ca.sh", dir_.path()};
  ca.insert(ca.end(), options.hosts.begin(), options.hosts.end());
  std::string out;
  if (run_command(ca, &out) != 0) throw std::runtime_error("test CA failed: " + out);
  set_routes("{}");
  std::vector<std::string> argv = {"python3", support + "/https_server.py", cert_file(), dir_.file("server.key"),
                                   dir_.file("requests.jsonl"), "--routes", routes_file()};
  if (!options.root.empty()) {
    root_ = options.root;
    std::filesystem::create_directories(root_);
    argv.insert(argv.end(), {"--root", root_});
  }
  if (options.proxy) argv.push_back("--proxy");
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only stdout is redirected, into the pipe, and the exec'd script sees that pipe as fd 1.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a crashed test
    dup2(fds[1], 1);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  // Both numbers are required, even without a proxy.
  if (std::sscanf(line.c_str(), "ports %d %d", &port_, &proxy_port_) != 2 || port_ <= 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("the HTTPS test server did not start");
  }
}

HttpsServer::~HttpsServer() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// base uses the name localhost and origin the literal address. Both use the same port.
std::string HttpsServer::base() const { return "https://localhost:" + std::to_string(port_); }
std::string HttpsServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
std::string HttpsServer::ca_file() const { return dir_.file("ca.pem"); }
std::string HttpsServer::other_ca_pem() const { return read_file(dir_.file("other-ca.pem")); }
std::string HttpsServer::cert_file() const { return dir_.file("server.pem"); }

// Writing a temp file and then renaming it over the old one means the server reads either the old
// routes or the new, never a partial file.
void HttpsServer::set_routes(const std::string& routes_json) {
  const std::string tmp = routes_file() + ".tmp";
  write_file(tmp, routes_json);
  std::rename(tmp.c_str(), routes_file().c_str());
}

std::string HttpsServer::request_log() const { return read_file(dir_.file("requests.jsonl")); }

// A malformed complete line makes nlohmann::json::parse throw.
std::vector<nlohmann::json> HttpsServer::requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(request_log());
  // A last line without its newline is still being written: not a request yet.
  for (std::string line; std::getline(in, line) && !in.eof();)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

void HttpsServer::write(const std::string& name, const std::string& content) const {
  write_file(root_ + "/" + name, content);
}

// All three values are always present. The proxy port is whatever the server reported.
std::map<std::string, std::string> HttpsServer::env() const {
  return {{"NUVRA_TEST_PROXY", "http://127.0.0.1:" + std::to_string(proxy_port_)},
          {"NUVRA_TEST_CERT", cert_file()},
          {"NUVRA_TEST_CERT_HOST", host_}};
}

}  // namespace nuvra::test
