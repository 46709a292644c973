// Serves a frontend store on loopback HTTP for the browser tests, through the
// same FrontendStore::serve that answers the shell's local scheme, so the page
// tests see the store's own lookup, nonces, hashes and policy.
//
//   nuvra_page_server frontend|fixture
//
// "frontend" is the program's embedded store, "fixture" the browser fixture
// store made by the same generator. Prints "port N" once listening and serves
// until its standard input closes (the test process went away).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "assets/policy.h"
#include "assets/store.h"

namespace nuvra::assets {
const Tables& browser_fixture_tables();
}

namespace {

using nuvra::assets::FrontendStore;

// The request head is capped at 64 KiB; a longer head with no blank line gets no answer.
constexpr size_t kMaxHead = 64 * 1024;

// send may write only part of the buffer, so it loops; MSG_NOSIGNAL makes a closed peer an error
// return instead of SIGPIPE.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Only the request line is read, split at its first two spaces into method, target and version;
// headers are ignored.
std::string answer(const FrontendStore& store, std::string_view head) {
  const size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const size_t sp1 = line.find(' ');
  // When there is no first space, searching from npos finds nothing, so the single 400 check
  // covers both cases.
  const size_t sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos)
    return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  const std::string_view method = line.substr(0, sp1);
  const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  if ((method != "GET" && method != "HEAD") || !target.starts_with('/'))
    return "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

  std::optional<nuvra::assets::Response> r;
  try {
    // The target, query included, is appended to the local origin, giving the same URL form the
    // shell's scheme handler passes to serve.
    r = store.serve(std::string(nuvra::assets::kLocalOrigin) + std::string(target),
                    nuvra::assets::kContentSecurityPolicy);
  } catch (const std::exception& e) {
    // The exception text becomes the 500 body so a failing browser test can show why.
    const std::string text = e.what();
    return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text;
  }
  if (!r) return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: " + r->content_type +
                    "\r\nContent-Length: " + std::to_string(r->body.size()) +
                    "\r\nCache-Control: no-store\r\nConnection: close\r\n";
  // A policy header is sent only when the store gives one for that response.
  if (r->csp) out += "Content-Security-Policy: " + *r->csp + "\r\n";
  out += "\r\n";
  // HEAD gets the same headers, including the body's Content-Length, but no body.
  if (method == "GET") out += r->body;
  return out;
}

void serve_connection(const FrontendStore& store, int fd) {
  // The 10 second receive timeout makes recv fail for a silent client and ends the loop.
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHead) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  // An incomplete head is closed with no answer.
  if (head.find("\r\n\r\n") != std::string::npos) send_all(fd, answer(store, head));
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view which = argc == 2 ? argv[1] : "";
  if (which != "frontend" && which != "fixture") {
    std::cerr << "usage: nuvra_page_server frontend|fixture\n";
    return 2;
  }
  // Static, so it outlives the detached connection threads; it is built even when "frontend" is
  // chosen.
  static const FrontendStore fixture(nuvra::assets::browser_fixture_tables());
  const FrontendStore& store = which == "frontend" ? FrontendStore::embedded() : fixture;

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so the system picks a free one, which getsockname then reads back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("nuvra_page_server");
    return 1;
  }
  // endl flushes, so a test reading the pipe sees the port at once.
  std::cout << "port " << ntohs(addr.sin_port) << std::endl;

  // End of input or a read error ends the process with _Exit, without running destructors under
  // the connection threads.
  std::thread([] {
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    std::_Exit(0);
  }).detach();

  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    // One detached thread per connection, with the store passed by reference.
    std::thread(serve_connection, std::cref(store), fd).detach();
  }
}
