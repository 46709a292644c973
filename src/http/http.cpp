#include "http/http.h"

#include <curl/curl.h>

#include <mutex>

namespace nuvra::http {

namespace {

CURLcode init_curl_once() {
  static std::once_flag once;
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code;
}

bool starts_with_nocase(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// What the header callback learns of the responses of one exchange.
struct Head {
  long status = 0;
  bool complete = false;  // a final (non-1xx) head has ended
  bool has_location = false;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* head = static_cast<Head*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head: an interim 1xx, a redirect libcurl follows, or
    // the one that counts.
    *head = Head{};
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      long code = 0;
      for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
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

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

struct Client::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

Client::Client(std::unique_ptr<Handle> h) : h_(std::move(h)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::string too_many_redirects_text() { return curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS); }

Result<Client> Client::make(const Options& options) {
  if (CURLcode g = init_curl_once(); g != CURLE_OK) return err(curl_easy_strerror(g));
  auto h = std::make_unique<Handle>();
  h->curl = curl_easy_init();
  if (!h->curl) return err("curl_easy_init failed");
  CURL* c = h->curl;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, h->error);
  set(CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT is no answer of the server.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_PROTOCOLS_STR, options.protocols.c_str());
  set(CURLOPT_REDIR_PROTOCOLS_STR, options.protocols.c_str());
  set(CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L);
  if (options.max_redirects > 0) set(CURLOPT_MAXREDIRS, options.max_redirects);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.roots_pem) {
    // Only these roots: no bundle file, no certificate directory.
    curl_blob blob{const_cast<char*>(options.roots_pem->data()), options.roots_pem->size(), CURL_BLOB_COPY};
    set(CURLOPT_CAINFO, static_cast<char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, &blob);
  } else if (!options.ca_file.empty()) {
    set(CURLOPT_CAINFO, options.ca_file.c_str());
  }
  if (!options.user_agent.empty()) set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_HEADERFUNCTION, on_header);
  set(CURLOPT_WRITEFUNCTION, on_body);
  if (rc != CURLE_OK) return err(h->error[0] ? std::string(h->error) : std::string(curl_easy_strerror(rc)));
  return Client(std::move(h));
}

Exchange Client::perform(const Request& request, std::chrono::steady_clock::time_point deadline) {
  Exchange out;
  CURL* c = h_->curl;
  auto reason = [&](CURLcode code) { return h_->error[0] ? std::string(h_->error) : std::string(curl_easy_strerror(code)); };
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() < 1) {
    out.error = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    return out;
  }
  HeaderList headers;
  for (const auto& line : request.headers) {
    curl_slist* next = curl_slist_append(headers.list, line.c_str());
    if (!next) {
      out.error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
      return out;
    }
    headers.list = next;
  }
  Head head;
  h_->error[0] = '\0';
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  set(CURLOPT_HEADERDATA, &head);
  set(CURLOPT_WRITEDATA, &out.body);
  set(CURLOPT_HTTPHEADER, headers.list);
  if (request.post) {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.c_str());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  if (rc == CURLE_OK) rc = curl_easy_perform(c);
  // The handle keeps pointers to these until the next exchange sets them anew.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(c, CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
  curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
  out.head_complete = head.complete;
  out.status = head.status;
  if (head.complete && head.has_location) {
    char* next = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) out.redirect_url = next;
  }
  if (rc != CURLE_OK) out.error = reason(rc);
  else if (!head.complete) out.error = curl_easy_strerror(CURLE_RECV_ERROR);
  return out;
}

}  // namespace nuvra::http
