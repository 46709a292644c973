#include "main/http_client.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>
#include <string_view>

#include "main/pairing_roots.h"

namespace nuvra {

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A tenth redirect answer in a row ends the exchange.
constexpr int kMaxRedirects = 9;
// Deeper bodies are not one value the page can use; writing them out again
// would exhaust the worker's stack.
constexpr int kMaxBodyDepth = 128;

struct CurlGlobal {
  CURLcode code = CURLE_OK;
};

CURLcode init_curl_once() {
  static std::once_flag once;
  static CurlGlobal g;
  std::call_once(once, [] { g.code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return g.code;
}

// What the header callback learns of the current hop's responses.
struct Head {
  long status = 0;
  bool complete = false;  // the final (non-1xx) head has ended
  bool has_location = false;
};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* head = static_cast<Head*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head (an interim 1xx, or the one that counts).
    *head = Head{};
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      for (size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
      head->status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (head->status >= 200) head->complete = true;
  } else if (starts_with_nocase(line, "location:")) {
    head->has_location = true;
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One JSON value, whole, or null.
Json parse_body(const std::string& text) {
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

std::string reason(CURLcode code, const char* detail) {
  if (detail && *detail) return detail;
  return curl_easy_strerror(code);
}

}  // namespace

struct HttpClient::Handle {
  CURL* curl = nullptr;
  curl_slist* get_headers = nullptr;
  curl_slist* post_headers = nullptr;
  std::chrono::milliseconds timeout{};
  char error[CURL_ERROR_SIZE] = {};

  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
    curl_slist_free_all(get_headers);
    curl_slist_free_all(post_headers);
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> http_client(const HttpSettings& settings) {
  auto fail = [](const std::string& why) { return err("No se pudo preparar la conexión: " + why); };
  if (CURLcode g = init_curl_once(); g != CURLE_OK) return fail(curl_easy_strerror(g));

  auto h = std::make_unique<HttpClient::Handle>();
  h->timeout = settings.total_timeout;
  h->curl = curl_easy_init();
  if (!h->curl) return fail("curl_easy_init failed");

  std::string_view roots = pairing_roots_pem();
#if NUVRA_TEST_BUILD
  if (settings.test_roots_pem) roots = *settings.test_roots_pem;
#endif
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};

  for (const char* line : {"Accept: */*"}) {
    h->get_headers = curl_slist_append(h->get_headers, line);
    if (!h->get_headers) return fail("out of memory");
  }
  for (const char* line : {"Accept: */*", "Content-Type: application/json", "Expect:"}) {
    h->post_headers = curl_slist_append(h->post_headers, line);
    if (!h->post_headers) return fail("out of memory");
  }

  CURL* c = h->curl;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, h->error);
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is no answer of the service.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // send() follows redirects itself, to keep their count and methods.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the compiled-in roots: no bundle file, no certificate directory.
  set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &blob);
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_WRITEFUNCTION, on_body);
  if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
  return HttpClient(std::move(h));
}

Result<Json> send(HttpClient& client, const HttpRequest& request, const std::string& url) {
  auto& h = client.handle();
  CURL* c = h.curl;
  auto fail = [&](const std::string& why) { return err("No se pudo conectar con " + url + ": " + why); };

  const auto deadline = Clock::now() + h.timeout;
  std::string target = request.url;
  bool post = request.method == HttpRequest::Method::kPost;
  int redirects = 0;

  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 1) return fail(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));

    Head head;
    std::string body;
    h.error[0] = '\0';
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
    };
    set(CURLOPT_URL, target.c_str());
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    set(CURLOPT_HEADERDATA, &head);
    set(CURLOPT_WRITEDATA, &body);
    if (post) {
      set(CURLOPT_HTTPHEADER, h.post_headers);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.json_body.size()));
      set(CURLOPT_POSTFIELDS, request.json_body.c_str());
    } else {
      set(CURLOPT_HTTPHEADER, h.get_headers);
      set(CURLOPT_HTTPGET, 1L);
    }
    if (rc != CURLE_OK) return fail(reason(rc, h.error));

    rc = curl_easy_perform(c);
    // Without a complete head there is no status to report.
    if (!head.complete) return fail(reason(rc == CURLE_OK ? CURLE_RECV_ERROR : rc, h.error));

    if (is_redirect(head.status) && head.has_location) {
      char* next = nullptr;
      if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) {
        if (++redirects > kMaxRedirects) return fail(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
        target = next;
        // 301, 302 and 303 continue as a GET without body; 307 and 308 repeat.
        if (head.status == 301 || head.status == 302 || head.status == 303) post = false;
        continue;
      }
    }

    Json answer = Json::object();
    answer["body"] = rc == CURLE_OK ? parse_body(body) : Json(nullptr);
    answer["status"] = static_cast<unsigned>(head.status);
    return answer;
  }
}

}  // namespace nuvra
