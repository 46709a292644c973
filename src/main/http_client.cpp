#include "main/http_client.h"

#include "main/pairing_roots.h"
#include "url/url.h"

namespace nuvra {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A tenth redirect answer in a row ends the exchange.
constexpr int kMaxRedirects = 9;
// Deeper bodies are not one value the page can use; writing them out again
// would exhaust the worker's stack.
constexpr int kMaxBodyDepth = 128;
// Far above any answer of the pairing API; a longer body is not read whole
// and so becomes null, like a body cut off.
constexpr uint64_t kMaxBodyBytes = 1 << 20;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A redirect may not carry the request (the pairing code) from https into
// the clear.
bool downgrades(const std::string& from, const std::string& to) {
  auto a = url::parse(from);
  auto b = url::parse(to);
  return a.ok() && b.ok() && a->scheme == "https" && b->scheme != "https";
}

// One JSON value, whole, or null.
Json parse_body(const std::vector<uint8_t>& text) {
  struct TooDeep {};
  try {
    return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
      if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
          depth >= kMaxBodyDepth)
        throw TooDeep{};
      return true;
    });
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

Result<HttpClient> http_client(const HttpSettings& settings) {
  http::Options options;
  options.protocols = "http,https";
  // send() follows redirects itself, to keep their count and methods.
  options.max_redirects = 0;
  options.max_body = kMaxBodyBytes;
  options.roots_pem = pairing_roots_pem();
#if NUVRA_TEST_BUILD
  if (settings.test_roots_pem) options.roots_pem = *settings.test_roots_pem;
#endif
  auto client = http::Client::make(options);
  if (!client) return err("No se pudo preparar la conexión: " + client.error());
  return HttpClient{std::move(client).value(), settings.total_timeout};
}

Result<Json> send(HttpClient& client, const HttpRequest& request, const std::string& url) {
  auto fail = [&](const std::string& why) { return err("No se pudo conectar con " + url + ": " + why); };
  const auto deadline = Clock::now() + client.total_timeout;
  http::Request hop{request.url, request.method == HttpRequest::Method::kPost, request.json_body, {"Accept: */*"}};
  int redirects = 0;
  for (;;) {
    hop.headers.resize(1);
    if (hop.post) hop.headers.insert(hop.headers.end(), {"Content-Type: application/json", "Expect:"});
    http::Exchange got = client.client.perform(hop, deadline);
    // Without a complete head there is no status to report.
    if (!got.head_complete) return fail(got.error);
    if (is_redirect(got.status) && got.redirect_url) {
      if (++redirects > kMaxRedirects) return fail(http::too_many_redirects_text());
      if (downgrades(hop.url, *got.redirect_url))
        return fail("refused a redirect from https to " + *got.redirect_url);
      hop.url = *got.redirect_url;
      // 301, 302 and 303 continue as a GET without body; 307 and 308 repeat.
      if (got.status == 301 || got.status == 302 || got.status == 303) hop.post = false;
      continue;
    }
    Json answer = Json::object();
    answer["body"] = got.error.empty() ? parse_body(got.body) : Json(nullptr);
    answer["status"] = static_cast<unsigned>(got.status);
    return answer;
  }
}

}  // namespace nuvra
