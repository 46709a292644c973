#pragma once
// One HTTP exchange over libcurl, shared by the pairing client and the
// updater. Each caller brings its own limits: time-out, allowed schemes,
// trust anchors, redirect policy, headers. Nothing outlives the client.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace nuvra::http {

struct Options {
  // Schemes allowed for the request and for redirects libcurl follows.
  std::string protocols = "https";
  // In-memory PEM roots, the only ones trusted; nullopt: the system's store.
  std::optional<std::string_view> roots_pem;
  // A PEM file trusted in place of the system's store (test builds).
  std::string ca_file;
  std::string user_agent;  // empty: no User-Agent header
  // Redirects libcurl follows itself; 0 leaves them to the caller.
  long max_redirects = 0;
  // The longest body taken; one announced or streamed beyond it ends the
  // exchange with the client's reason. Every caller sets its own.
  uint64_t max_body = 0;
};

struct Request {
  std::string url;
  bool post = false;
  std::string body;                  // sent when post is true
  std::vector<std::string> headers;  // "Name: value"
};

// What one exchange (one hop) gave.
struct Exchange {
  // The last response head that was complete, 1xx answers aside.
  bool head_complete = false;
  long status = 0;
  // The Location of a redirect answer, resolved against the request URL.
  std::optional<std::string> redirect_url;
  // Never longer than Options::max_body.
  std::vector<uint8_t> body;
  // Empty when the transfer completed; otherwise the client's reason.
  std::string error;
};

class Client {
 public:
  // The reason libcurl gives when the client cannot be built.
  static Result<Client> make(const Options& options);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // One exchange that must end before `deadline`; without time left it
  // fails at once with the time-out text.
  Exchange perform(const Request& request, std::chrono::steady_clock::time_point deadline);

 private:
  struct Handle;
  explicit Client(std::unique_ptr<Handle> h);
  std::unique_ptr<Handle> h_;
};

// The client's reason for a chain of redirects that is too long.
std::string too_many_redirects_text();

}  // namespace nuvra::http
