/*
 * Runs https_fixture.py for RemotePages. The constructor makes a certificate for the host with
 * openssl, forks a python3 child that is given the certificate, key and root, and reads the two
 * ports the child prints. The destructor closes the child's stdin, then sends SIGTERM and reaps
 * it.
 */
#include "remote_pages.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace nuvra::testing {

RemotePages::RemotePages(const std::string& host, const std::string& dir)
    : host_(host), root_(dir + "/remote"), cert_(dir + "/remote-cert.pem") {
  const std::string key = dir + "/remote-key.pem";
  // The subjectAltName carries the host so that the name check passes, -nodes leaves the key
  // unencrypted for the fixture, and the certificate is valid for two days.
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + host +
                          " -addext subjectAltName=DNS:" + host + " -keyout " + key + " -out " + cert_ +
                          " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make the test certificate");
  std::filesystem::create_directories(root_);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // Kills the fixture if the test process dies before the destructor runs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    execlp("python3", "python3", NUVRA_HTTPS_FIXTURE, cert_.c_str(), key.c_str(), root_.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_ = in[1];  // the fixture runs until this closes
  FILE* f = fdopen(out[0], "r");
  int https_port = 0;
  // The child's first output must read "ports HTTPS PROXY". Only the proxy port is kept, for
  // env(), and any other output throws.
  const bool ready = std::fscanf(f, "ports %d %d", &https_port, &proxy_port_) == 2;
  std::fclose(f);
  if (!ready) throw std::runtime_error("https_fixture.py did not start");
}

RemotePages::~RemotePages() {
  if (stdin_ >= 0) close(stdin_);
  if (pid_ > 0) {
    // SIGTERM follows closing stdin, and waitpid blocks until the child is reaped.
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void RemotePages::write(const std::string& name, const std::string& content) const {
  std::ofstream(root_ + "/" + name, std::ios::binary) << content;
}

std::map<std::string, std::string> RemotePages::env() const {
  return {{"NUVRA_TEST_PROXY", "http://127.0.0.1:" + std::to_string(proxy_port_)},
          {"NUVRA_TEST_CERT", cert_},
          {"NUVRA_TEST_CERT_HOST", host_}};
}

}  // namespace nuvra::testing
