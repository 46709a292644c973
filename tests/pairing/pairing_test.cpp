/*
 * Exercises fetch_terminal_tenant and redeem_terminal_code against a local HTTPS test server whose
 * scenario paths choose the status, body, redirects, stalls and floods it answers with. Each test
 * checks both the text handed to the page and the requests the server logged. The Pairing fixture
 * clears proxy and certificate variables from the environment and builds settings that point at
 * one scenario and trust the server's test CA. Two socket helpers, a CONNECT tunnel and a
 * plain-HTTP service, each serve from one thread to check proxy use and redirects from https to
 * http. The last tests go through dispatch_command to check argument decoding and that slow
 * lookups run side by side.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "bridge/bridge.h"
#include "main/dispatch.h"
#include "customer_display/display.h"
#include "main/pairing.h"
#include "support/test_support.h"
#include "platform/headless/headless_shell.h"

using namespace nuvra;

namespace {

// Header value of a recorded request, or nullopt.
std::optional<std::string> header(const Json& request, const std::string& name) {
  // Here the recorded headers are a JSON object keyed by name; the comparison ignores case, so
  // "accept" matches "Accept".
  for (const auto& [k, v] : request["headers"].items())
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v.get<std::string>();
  return std::nullopt;
}

// Cleared in SetUp: the proxy variables could route loopback calls elsewhere, and SSL_CERT_FILE
// and SSL_CERT_DIR could change OpenSSL's default trust store. Tests that need one of them set it
// after SetUp.
const char* kProxyVars[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                            "ALL_PROXY",  "no_proxy",    "NO_PROXY",   "SSL_CERT_FILE", "SSL_CERT_DIR"};

// Lowercase hex of each byte, high nibble first: byte 0xff gives "ff" and "A" gives "41". This
// lets any body, including invalid UTF-8, travel as one URL path segment.
std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

class Pairing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine's own proxy settings must not carry loopback requests away.
    for (const char* v : kProxyVars) unsetenv(v);
  }

  // Each call targets one scenario under the server's base. The 15 s default total time-out suits
  // answered calls, and tests of silent servers pass a shorter one. test_roots_pem makes the
  // per-run test CA's server certificate verify.
  PairingSettings settings(const std::string& scenario, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    PairingSettings s;
    s.api_base = server.scenario(scenario);
    s.http.total_timeout = timeout;
    s.http.test_roots_pem = server.ca_pem();
    return s;
  }

  // The page's answer text, as the dispatcher would send it.
  static std::string page_text(const Result<Json>& r) { return r.ok() ? answer_of(r).json : "error: " + r.error(); }

  // The fixture is built anew for each test, so every test starts with an empty request log, as
  // BadInputIsRejectedBeforeAnythingIsSent relies on.
  test::HttpsServer server;
};

// Any status comes back as data. The body is null when the text is empty or is not exactly one
// JSON value: HTML, trailing text and invalid UTF-8 all give null. Parsed bodies are re-serialized
// compactly with keys sorted, which is why "a" comes before "z" in the first case.
TEST_F(Pairing, EveryStatusIsDataWithTheBodyParsedOrNull) {
  struct Case {
    int status;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {200, R"({ "slug": "cafe",  "b": [1, {"z": 1, "a": "ñ"}] })",
       R"({"body":{"b":[1,{"a":"ñ","z":1}],"slug":"cafe"},"status":200})"},
      {204, "", R"({"body":null,"status":204})"},
      {404, R"({"code":"code_unknown"})", R"({"body":{"code":"code_unknown"},"status":404})"},
      {409, R"({"code":"already_paired","message":"x"})",
       R"({"body":{"code":"already_paired","message":"x"},"status":409})"},
      {502, "<html><body>Bad gateway</body></html>", R"({"body":null,"status":502})"},
      {200, "null", R"({"body":null,"status":200})"},
      {200, "", R"({"body":null,"status":200})"},
      {200, "\"texto\"", R"({"body":"texto","status":200})"},
      {201, " [true, 1.5, -3] ", R"({"body":[true,1.5,-3],"status":201})"},
      {200, R"({"a":1} trailing)", R"({"body":null,"status":200})"},
      {200, "\"\xff\xfe\"", R"({"body":null,"status":200})"},
  };
  for (const auto& c : cases) {
    // The scenario path is raw/<status>/<hex body>; for example, 204 with an empty body gives
    // "raw/204/".
    auto r = fetch_terminal_tenant("slug", "cafe", settings("raw/" + std::to_string(c.status) + "/" + hex(c.body)));
    EXPECT_EQ(page_text(r), c.answer) << c.status << " " << c.body.substr(0, 40);
  }
}

// 100 levels of nesting come back intact; a million levels must give a null body while the test
// process keeps running.
TEST_F(Pairing, DeeplyNestedBodyBecomesNullInsteadOfExhaustingTheStack) {
  auto shallow = fetch_terminal_tenant("slug", "x", settings("deep/100"));
  EXPECT_EQ(page_text(shallow), R"({"body":)" + std::string(100, '[') + std::string(100, ']') + R"(,"status":200})");
  auto deep = fetch_terminal_tenant("slug", "x", settings("deep/1000000"));
  EXPECT_EQ(page_text(deep), R"({"body":null,"status":200})");
}

// Values are form-encoded: a space becomes "+", UTF-8 bytes and reserved characters become %XX,
// and *, -, . and _ stay literal while ~ becomes %7E. surface=pos follows every value, and an
// empty value still sends "slug=".
TEST_F(Pairing, LookupSendsOneGetWithTheFormEncodedQuery) {
  struct Case {
    std::string kind, value, query;
  };
  const Case cases[] = {
      {"slug", "Café Olé & co", "slug=Caf%C3%A9+Ol%C3%A9+%26+co&surface=pos"},
      {"hostname", "tienda.example.com", "hostname=tienda.example.com&surface=pos"},
      {"slug", "", "slug=&surface=pos"},
      {"slug", "a*b-c.d_e~f/g?h=i+j", "slug=a*b-c.d_e%7Ef%2Fg%3Fh%3Di%2Bj&surface=pos"},
  };
  for (const auto& c : cases) {
    auto r = fetch_terminal_tenant(c.kind, c.value, settings("raw/200/7b7d"));
    ASSERT_TRUE(r.ok()) << r.error();
  }
  // The log is in arrival order, and reqs[i] pairs with cases[i] because the calls run one after
  // another.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), std::size(cases));
  for (size_t i = 0; i < reqs.size(); ++i) {
    EXPECT_EQ(reqs[i]["method"], "GET");
    EXPECT_EQ(reqs[i]["path"], "/s/raw/200/7b7d/api/public/terminal-tenant?" + cases[i].query);
    EXPECT_EQ(reqs[i]["body"], "");
    EXPECT_EQ(header(reqs[i], "Accept"), "*/*");
    // Of these headers only Accept is sent: no user agent, compression or cookies.
    for (const char* absent : {"User-Agent", "Accept-Encoding", "Cookie", "Content-Type"})
      EXPECT_FALSE(header(reqs[i], absent)) << absent;
  }
}

// The check is on what was sent: a compact JSON object with code before surface, and Content-Type
// application/json.
TEST_F(Pairing, RedemptionPostsTheCompactJsonBody) {
  auto r = redeem_terminal_code("012345", settings("raw/200/7b226f6b223a747275657d"));
  EXPECT_EQ(page_text(r), R"({"body":{"ok":true},"status":200})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["method"], "POST");
  EXPECT_EQ(reqs[0]["path"], "/s/raw/200/7b226f6b223a747275657d/api/public/terminal-pairing/redeem");
  EXPECT_EQ(reqs[0]["body"], R"({"code":"012345","surface":"pos"})");
  EXPECT_EQ(header(reqs[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(reqs[0], "Accept"), "*/*");
  for (const char* absent : {"User-Agent", "Accept-Encoding", "Cookie"}) EXPECT_FALSE(header(reqs[0], absent)) << absent;
}

// Kinds must match exactly, including case and surrounding spaces. Codes must be exactly six ASCII
// digits, so digits from other scripts are refused. The empty log at the end shows that validation
// happens before any connection is made.
TEST_F(Pairing, BadInputIsRejectedBeforeAnythingIsSent) {
  for (const char* kind : {"Slug", "SLUG", "Hostname", "host", "", " slug", "slug "}) {
    auto r = fetch_terminal_tenant(kind, "cafe", settings("raw/200/7b7d"));
    EXPECT_EQ(page_text(r), std::string("error: Tipo de búsqueda desconocido: ") + kind);
  }
  for (const char* code : {"12345", "1234567", " 123456", "123456 ", "12345a", "",
                           "\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96",  // full-width
                           "\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5"}) {                    // Arabic-Indic
    auto r = redeem_terminal_code(code, settings("raw/200/7b7d"));
    EXPECT_EQ(page_text(r), "error: El código son seis dígitos") << code;
  }
  EXPECT_TRUE(server.requests().empty());
}

// redir/N redirects to redir/N-1 until redir/0, which echoes the method, body and content type;
// N=9 therefore means ten requests. With N=10 the client stops after ten answered requests and
// reports a connection failure.
TEST_F(Pairing, NineRedirectsAreFollowedATenthFails) {
  auto nine = fetch_terminal_tenant("slug", "x", settings("redir/9/302"));
  EXPECT_EQ(page_text(nine), R"({"body":{"body":"","contentType":null,"method":"GET"},"status":200})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 10u);
  EXPECT_EQ(reqs.back()["path"], "/s/redir/0/302/api/public/terminal-tenant?slug=x&surface=pos");
  // Every redirect set a cookie; none is sent back.
  for (const auto& q : reqs) EXPECT_FALSE(header(q, "Cookie")) << q["path"];

  auto ten = fetch_terminal_tenant("slug", "x", settings("redir/10/302"));
  ASSERT_FALSE(ten.ok());
  const std::string endpoint = server.scenario("redir/10/302") + "/api/public/terminal-tenant";
  // rfind(prefix, 0) == 0 is a starts-with check; the endpoint in the message has no query string.
  EXPECT_EQ(ten.error().rfind("No se pudo conectar con " + endpoint + ": ", 0), 0u) << ten.error();
  // Ten answered requests, and no eleventh.
  EXPECT_EQ(server.requests().size(), 10u + 10u);
}

// For 301, 302 and 303 the follow-up request is a GET with no body or content type. For 307 and
// 308 it repeats the POST with its JSON body, as the echo at redir/0 shows.
TEST_F(Pairing, RedirectedRedemptionKeepsOrDropsItsBodyByCode) {
  struct Case {
    int code;
    std::string answer;
  };
  const std::string post = R"({"body":{"body":"{\"code\":\"123456\",\"surface\":\"pos\"}","contentType":"application/json","method":"POST"},"status":200})";
  const std::string get = R"({"body":{"body":"","contentType":null,"method":"GET"},"status":200})";
  const Case cases[] = {{301, get}, {302, get}, {303, get}, {307, post}, {308, post}};
  for (const auto& c : cases) {
    auto r = redeem_terminal_code("123456", settings("redir/1/" + std::to_string(c.code)));
    EXPECT_EQ(page_text(r), c.answer) << c.code;
  }
}

// The time-out of a call that gets no answer: it covers the connection and
// the request too, so it must leave a loaded machine time to send it.
constexpr std::chrono::milliseconds kUnansweredTimeout{5000};

// stall sends the head and then holds the body until the client's time-out; cut closes the
// connection after the head. Either way the status is kept and the body is null.
TEST_F(Pairing, BodyThatStopsAfterTheHeadGivesTheStatusWithNullBody) {
  // Stalled until the time-out, or cut off by the server.
  const std::string null_body = R"({"body":null,"status":200})";
  EXPECT_EQ(page_text(fetch_terminal_tenant("slug", "x", settings("stall", kUnansweredTimeout))), null_body);
  EXPECT_EQ(page_text(fetch_terminal_tenant("slug", "x", settings("cut"))), null_body);
}

TEST_F(Pairing, ServerThatNeverAnswersFailsWithTheEndpointWithoutQuery) {
  auto r = fetch_terminal_tenant("slug", "x", settings("silent", kUnansweredTimeout));
  ASSERT_FALSE(r.ok());
  // The message names the endpoint without its query, so the slug does not appear in errors.
  const std::string prefix = "No se pudo conectar con " + server.scenario("silent") + "/api/public/terminal-tenant: ";
  EXPECT_EQ(r.error().rfind(prefix, 0), 0u) << r.error();
  // Some cause text must follow the prefix.
  EXPECT_GT(r.error().size(), prefix.size());
  // The server logs the request on its own thread, maybe after the client
  // gave up: wait for the line before counting.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.request_log().find('\n') == std::string::npos && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Exactly one request: the client did not retry after its time-out.
  EXPECT_EQ(server.requests().size(), 1u);

  // The redemption fails the same way and names its own endpoint.
  auto p = redeem_terminal_code("123456", settings("silent", kUnansweredTimeout));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().rfind("No se pudo conectar con " + server.scenario("silent") + "/api/public/terminal-pairing/redeem: ", 0),
            0u)
      << p.error();
}

// When the client trusts only a second, unrelated CA, the handshake fails before any request is
// sent, so the log stays empty.
TEST_F(Pairing, CertificateFromAnUnknownAuthorityIsRejected) {
  auto other = settings("raw/200/7b7d");
  other.http.test_roots_pem = server.other_ca_pem();
  auto r = fetch_terminal_tenant("slug", "x", other);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("No se pudo conectar con " + server.scenario("raw/200/7b7d") + "/api/public/terminal-tenant: ", 0), 0u)
      << r.error();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Pairing, ShippedRootsRejectTheTestAuthority) {
  // Pointing OpenSSL's default store at the test CA must not make its server
  // trusted either: only the compiled-in roots count.
  setenv("SSL_CERT_FILE", server.ca_file().c_str(), 1);
  auto shipped = settings("raw/200/7b7d");
  shipped.http.test_roots_pem.reset();
  auto r = fetch_terminal_tenant("slug", "x", shipped);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("No se pudo conectar con ", 0), 0u) << r.error();
  EXPECT_TRUE(server.requests().empty());
}

// A base without an http or https scheme fails with the usual connection message, which quotes the
// base as given.
TEST_F(Pairing, EndpointThatIsNoHttpUrlFails) {
  for (const char* base : {"not a url", "ftp://127.0.0.1", "file:///etc"}) {
    PairingSettings s = settings("raw/200/7b7d");
    s.api_base = base;
    auto r = fetch_terminal_tenant("slug", "x", s);
    ASSERT_FALSE(r.ok()) << base;
    EXPECT_EQ(r.error().rfind(std::string("No se pudo conectar con ") + base + "/api/public/terminal-tenant: ", 0), 0u)
        << r.error();
  }
}

// A CONNECT proxy for one connection: keeps the client's request head, then
// tunnels to 127.0.0.1 at the requested port.
class TunnelProxy {
 public:
  // Binds to port 0 so the kernel picks a free loopback port, reads that port back, and serves a
  // single connection on its thread.
  TunnelProxy() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 1);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listening socket wakes a thread still blocked in accept, which then returns
  // a negative value and ends, so the join does not hang.
  ~TunnelProxy() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  // Joining first makes head_ complete and no longer written by the thread. The tunnel ends when
  // either side closes or after 5 s without traffic.
  std::string head() {
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
  }

  void serve() {
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    char buf[16384];
    ssize_t n;
    while (head_.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0) head_.append(buf, n);
    int port = 0;
    if (auto colon = head_.find(':'); colon != std::string::npos) port = std::atoi(head_.c_str() + colon + 1);
    int up = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in target = loopback(port);
    if (connect(up, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
      const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
      ::send(c, ok, sizeof ok - 1, MSG_NOSIGNAL);
      pollfd fds[2] = {{c, POLLIN, 0}, {up, POLLIN, 0}};
      // Copies from whichever side is readable. A hang-up on the client side also selects it, so
      // recv returns 0 and the loop ends.
      while (poll(fds, 2, 5000) > 0) {
        int from = (fds[0].revents & (POLLIN | POLLHUP)) ? c : up;
        int to = from == c ? up : c;
        // A failed or empty recv, or a short send, on either side ends the tunnel.
        if ((n = recv(from, buf, sizeof buf, 0)) <= 0 || ::send(to, buf, n, MSG_NOSIGNAL) != n) break;
      }
    } else {
      const char refused[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      ::send(c, refused, sizeof refused - 1, MSG_NOSIGNAL);
    }
    close(up);
    close(c);
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

// The lowercase https_proxy variable is honored: the proxy sees a CONNECT to the server's host and
// port, and the server still receives exactly one request.
TEST_F(Pairing, ProxyFromTheStandardVariables) {
  TunnelProxy proxy;
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  auto r = fetch_terminal_tenant("slug", "x", settings("raw/404/7b7d"));
  EXPECT_EQ(page_text(r), R"({"body":{},"status":404})");
  EXPECT_EQ(proxy.head().rfind("CONNECT 127.0.0.1:" + std::to_string(server.port()) + " ", 0), 0u) << proxy.head();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(Pairing, ProxyRefusingTheTunnelIsNoAnswerOfTheService) {
  // Nothing listens behind the proxy's port 1, so it answers 502 itself.
  TunnelProxy proxy;
  setenv("HTTPS_PROXY", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  PairingSettings s = settings("raw/200/7b7d");
  // Nothing listens on port 1, so the proxy's connect fails and it answers 502 itself.
  s.api_base = "https://127.0.0.1:1";
  auto r = fetch_terminal_tenant("slug", "x", s);
  ASSERT_FALSE(r.ok());
  // The proxy's 502 is a connection failure, not a status-502 answer from the service.
  EXPECT_EQ(r.error().rfind("No se pudo conectar con https://127.0.0.1:1/api/public/terminal-tenant: ", 0), 0u) << r.error();
}

// An answer past 1 MiB stops being read and gives its status with `body`
// null, as a body cut off does; one of exactly 1 MiB is read whole.
TEST_F(Pairing, BodyPastTheBoundGivesTheStatusWithNullBody) {
  // The lookup path that the routes table is keyed on, with the query as the client sends it.
  const std::string path = "/api/public/terminal-tenant?slug=x&surface=pos";
  // A JSON text of `size` bytes: one string.
  auto json_of = [](size_t size) { return "\"" + std::string(size - 2, 'a') + "\""; };
  struct Case {
    const char* what;
    std::string base;    // the service's base
    std::string routes;  // for the lookup, or "" for a scenario
    std::string answer;
  };
  // json_of(n) gives a JSON string of exactly n bytes: two quotes plus n-2 letters, so json_of(4)
  // is "\"aa\"". At 1 MiB (1048576 bytes) the body parses; one byte more gives a null body but
  // keeps status 201. The endless floods must stop at the limit instead of reading forever.
  const Case cases[] = {
      {"endless, without a length", server.scenario("flood/close/endless"), "", R"({"body":null,"status":200})"},
      {"endless, announcing a length", server.scenario("flood/length/endless"), "", R"({"body":null,"status":200})"},
      {"JSON of 1 MiB and a byte", server.origin(),
       Json{{path, {{"status", 201}, {"body", json_of((1 << 20) + 1)}}}}.dump(), R"({"body":null,"status":201})"},
      {"JSON of 1 MiB", server.origin(), Json{{path, {{"status", 201}, {"body", json_of(1 << 20)}}}}.dump(),
       R"({"body":)" + json_of(1 << 20) + R"(,"status":201})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The flood cases need no routes and leave the table as it is.
    if (!c.routes.empty()) server.set_routes(c.routes);
    // settings("") supplies only the time-out and the test CA here; api_base is replaced by the
    // case's base.
    PairingSettings s = settings("");
    s.api_base = c.base;
    const auto start = std::chrono::steady_clock::now();
    const std::string text = page_text(fetch_terminal_tenant("slug", "x", s));
    // The time is printed, not checked, to show how soon a flood is cut off.
    std::printf("  %s: answered after %.2f s\n", c.what,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Comparing with == inside EXPECT_TRUE keeps a mismatch of several MiB out of the failure
    // text; only its first 200 characters are printed.
    EXPECT_TRUE(text == c.answer) << text.substr(0, 200);
  }
  // The redemption the same way.
  PairingSettings s = settings("flood/close/endless");
  EXPECT_EQ(page_text(redeem_terminal_code("123456", s)), R"({"body":null,"status":200})");
}

// A plain-HTTP service on 127.0.0.1: answers 200 {"plain":true} to the
// pairing paths, and a 307 to the address after "/hop/" to any path that
// begins with it; it keeps each request's line and body.
class PlainService {
 public:
  // Listens on a free loopback port with a backlog of 8 and handles connections one at a time on
  // its thread until the destructor shuts the socket down.
  PlainService() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainService() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    // Each connection is closed after one request, which matches the Connection: close in both
    // answers.
    for (int c; (c = accept(fd_, nullptr, nullptr)) >= 0; close(c)) {
      std::string got;
      char buf[4096];
      ssize_t n;
      while (got.find("\r\n\r\n") == std::string::npos && (n = recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, n);
      const size_t head_end = got.find("\r\n\r\n");
      // A connection that closes before a full head is dropped without an answer or a log entry.
      if (head_end == std::string::npos) continue;
      size_t length = 0;
      // Content-Length is matched case-sensitively and only inside the head; without it the body
      // counts as empty.
      if (auto at = got.find("Content-Length: "); at != std::string::npos && at < head_end)
        length = std::stoul(got.substr(at + 16));
      while (got.size() < head_end + 4 + length && (n = recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, n);
      const std::string line = got.substr(0, got.find("\r\n"));
      {
        std::lock_guard lock(mu_);
        // Each log entry is the request line, a space, then the body, such as "POST
        // /api/public/terminal-pairing/redeem HTTP/1.1 {...}".
        requests_.push_back(line + " " + got.substr(head_end + 4));
      }
      const std::string target = line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1);
      const std::string answer =
          target.rfind("/hop/", 0) == 0
              ? "HTTP/1.1 307 Temporary Redirect\r\nLocation: " + target.substr(5) +
                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
              : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 14\r\nConnection: "
                "close\r\n\r\n{\"plain\":true}";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// A redirect from https to http is not followed: the call fails as one
// without an answer, and the code never reaches the plain service. Within
// https, and from an endpoint configured as http, redirects are followed.
TEST_F(Pairing, RedirectFromHttpsToHttpIsRefused) {
  PlainService plain;
  const std::string redeem = "/api/public/terminal-pairing/redeem";
  // /downNNN routes redirect the redemption to the plain service with each redirect code. /up does
  // a 307 to the https echo at redir/0. The redeem path is appended to each case's base.
  Json routes = Json::object();
  for (int code : {301, 302, 303, 307, 308})
    routes["/down" + std::to_string(code) + redeem] = {{"status", code}, {"headers", {{"Location", plain.base() + redeem}}}};
  routes["/up" + redeem] = {{"status", 307}, {"headers", {{"Location", server.base() + "/s/redir/0/307/x"}}}};
  server.set_routes(routes.dump());
  const std::string posted =
      R"({"body":{"body":"{\"code\":\"123456\",\"surface\":\"pos\"}","contentType":"application/json","method":"POST"},"status":200})";
  struct Case {
    const char* what;
    std::string base;
    std::string answer;  // "" when the call must fail
  };
  const Case cases[] = {
      {"https, 301 to http", server.origin() + "/down301", ""},
      {"https, 302 to http", server.origin() + "/down302", ""},
      {"https, 303 to http", server.origin() + "/down303", ""},
      {"https, 307 to http", server.origin() + "/down307", ""},
      {"https, 308 to http", server.origin() + "/down308", ""},
      {"https, 307 to https", server.origin() + "/up", posted},
      {"http, answered", plain.base(), R"({"body":{"plain":true},"status":200})"},
      {"http, 307 to http", plain.base() + "/hop/" + plain.base(), R"({"body":{"plain":true},"status":200})"},
      {"http, 307 to https", plain.base() + "/hop/" + server.origin() + "/s/redir/0/307/x", posted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PairingSettings s = settings("");
    s.api_base = c.base;
    auto r = redeem_terminal_code("123456", s);
    // A refused redirect must fail as a connection failure that names the configured endpoint and
    // gives a cause after it.
    if (c.answer.empty()) {
      ASSERT_FALSE(r.ok()) << page_text(r);
      EXPECT_EQ(r.error().rfind("No se pudo conectar con " + c.base + redeem + ": ", 0), 0u) << r.error();
      EXPECT_GT(r.error().size(), ("No se pudo conectar con " + c.base + redeem + ": ").size());
    } else {
      EXPECT_EQ(page_text(r), c.answer);
    }
  }
  // The plain service saw only the calls configured as http, never a code
  // sent off from https.
  const std::string body = R"( {"code":"123456","surface":"pos"})";
  // Four entries in order: the direct http call, the first hop, that hop's 307 followed back to
  // the plain service, and the hop toward https. All four are POSTs with their bodies, and none
  // comes from the /down cases.
  EXPECT_EQ(plain.requests(),
            (std::vector<std::string>{"POST " + redeem + " HTTP/1.1" + body,
                                      "POST /hop/" + plain.base() + redeem + " HTTP/1.1" + body,
                                      "POST " + redeem + " HTTP/1.1" + body,
                                      "POST /hop/" + server.origin() + "/s/redir/0/307/x" + redeem + " HTTP/1.1" + body}));
}

// Through the dispatcher: decoding first, then the checks, on the runtime.
TEST(PairingDispatch, ArgumentsAndChecksAreAnsweredByTheTask) {
  platform::HeadlessShell shell;
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};
  // Dispatches one page call and blocks on the future until the resolver delivers the answer.
  auto call = [&](const std::string& name, Json args) {
    std::promise<Answer> p;
    auto f = p.get_future();
    PageCall c{name, Payload::of(args), "main", Resolver([&](Answer a) { p.set_value(std::move(a)); })};
    EXPECT_TRUE(dispatch_command(app, std::move(c)));
    return f.get();
  };
  struct Case {
    const char* name;
    Json args;
    std::string rejection;
  };
  // Missing keys are rejected by argument decoding, which names the key and the command.
  // Well-formed arguments go on to the pairing checks, whose messages come back as JSON strings.
  const Case cases[] = {
      {"fetch_terminal_tenant", Json::object(),
       "invalid args `kind` for command `fetch_terminal_tenant`: command fetch_terminal_tenant missing required key kind"},
      {"fetch_terminal_tenant", {{"kind", "slug"}},
       "invalid args `value` for command `fetch_terminal_tenant`: command fetch_terminal_tenant missing required key value"},
      {"fetch_terminal_tenant", {{"kind", "id"}, {"value", "x"}}, "Tipo de búsqueda desconocido: id"},
      {"redeem_terminal_code", {{"code", "12 456"}}, "El código son seis dígitos"},
  };
  for (const auto& c : cases) {
    Answer a = call(c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name;
    EXPECT_EQ(a.json, Json(c.rejection).dump()) << c.name;
  }
  // A number where a string is expected fails decoding; only the start of the message is checked.
  Answer a = call("redeem_terminal_code", {{"code", 123456}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("invalid args `code` for command `redeem_terminal_code`: "), std::string::npos) << a.json;
}

// Task commands run side by side: ten lookups that the service holds until
// the test lets them go all reach it, which they can only do in flight at
// once, and a display call made meanwhile does not wait behind them.
TEST_F(Pairing, SlowLookupsRunSideBySideAndHoldUpNoOtherTask) {
  using Clock = std::chrono::steady_clock;
  constexpr int kLookups = 10;
  // Ahead of the runtime, whose end waits for the tasks that answer into them.
  std::vector<std::promise<Answer>> done(kLookups);
  std::promise<Answer> display;
  platform::HeadlessShell shell;
  shell.put_window("main", "nuvra://localhost/index.html");
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};
  // The time-out only ends lookups that a failed test never lets go.
  nuvra::testing::override_pairing_settings(settings("hold/lookups/200/7b7d", std::chrono::minutes(3)));
  // Runs on every exit, including a failed ASSERT. It releases the held lookups so their tasks can
  // finish, then restores the default pairing settings and the display tables.
  struct Reset {
    std::function<void()> let_go;
    ~Reset() {
      let_go();
      nuvra::testing::override_pairing_settings(std::nullopt);
      customer_display::testing::reset_tables();
    }
  } reset{[&] { (void)fetch_terminal_tenant("slug", "x", settings("release/lookups")); }};

  std::vector<std::future<Answer>> answers;
  const auto start = Clock::now();
  // The values t0 to t9 make each lookup a separate request in the log.
  for (int i = 0; i < kLookups; ++i) {
    answers.push_back(done[i].get_future());
    PageCall c{"fetch_terminal_tenant", Payload::of(Json{{"kind", "slug"}, {"value", "t" + std::to_string(i)}}),
               "main", Resolver([p = &done[i]](Answer a) { p->set_value(std::move(a)); })};
    ASSERT_TRUE(dispatch_command(app, std::move(c)));
  }
  // Whole lines only: the server may be writing the next one.
  auto logged = [&] {
    const std::string log = server.request_log();
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  };
  // Waits up to 60 s for ten logged requests. The service holds each lookup, so all ten can only
  // arrive if the runtime runs them at the same time.
  while (logged() < kLookups && Clock::now() - start < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const double all_in = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(logged(), kLookups) << "lookups held by the service kept the others from starting";

  auto display_answer = display.get_future();
  const auto display_start = Clock::now();
  // Sent while all ten lookups are still held; it must be answered within 30 s.
  ASSERT_TRUE(dispatch_command(app, PageCall{"set_customer_display", Payload::of(Json{{"enabled", false}}), "main",
                                             Resolver([&](Answer a) { display.set_value(std::move(a)); })}));
  ASSERT_EQ(display_answer.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "the display call waited behind the lookups";
  // The display command answers with JSON null.
  EXPECT_EQ(display_answer.get().json, "null");
  std::fprintf(stderr, "[SlowLookupsRunSideBySide] all ten held after %.2f s, display answered after %.2f s\n", all_in,
               std::chrono::duration<double>(Clock::now() - display_start).count());

  // Nothing answered before the service let the lookups go.
  for (auto& a : answers) EXPECT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Calls the server's release scenario, after which every held lookup gets its 200 answer.
  reset.let_go();
  for (auto& a : answers) {
    ASSERT_EQ(a.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(a.get().json, R"({"body":{},"status":200})");
  }
}

}  // namespace
