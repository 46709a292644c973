#include "http/http.h"

#include <curl/curl.h>

#include <algorithm>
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

// What the callbacks learn of the responses of one exchange.
struct Transfer {
  // Of the latest response head.
  long status = 0;
  bool complete = false;  // a final (non-1xx) head has ended
  bool has_location = false;
  std::optional<uint64_t> content_length;

  bool follows_redirects = false;  // libcurl follows them itself
  uint64_t max_body = 0;
  std::vector<uint8_t>* body = nullptr;
  // Why a callback ended the exchange.
  std::string refusal;
};

// "1 MiB", "256 MiB", or bytes when not a whole number of MiB.
std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// Makes room for `size` bytes of body; no exception may cross libcurl.
bool make_room(Transfer& t, uint64_t size) {
  if (size > t.max_body) {
    t.refusal = "the response body is larger than " + size_text(t.max_body);
    return false;
  }
  try {
    t.body->reserve(static_cast<size_t>(size));
    return true;
  } catch (const std::exception&) {
    t.refusal = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    return false;
  }
}

// The value of a Content-Length line; anything past 2^60 counts as 2^60,
// which no limit reaches.
std::optional<uint64_t> length_value(std::string_view line) {
  size_t at = line.find(':') + 1;
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  uint64_t value = 0;
  size_t digits = 0;
  for (; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at, ++digits)
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(line[at] - '0'), uint64_t{1} << 60);
  if (digits == 0) return std::nullopt;
  return value;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response head: an interim 1xx, a redirect libcurl follows, or
    // the one that counts.
    t->status = 0;
    t->complete = false;
    t->has_location = false;
    t->content_length.reset();
    if (auto sp = line.find(' '); sp != std::string_view::npos) {
      long code = 0;
      for (size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
        code = code * 10 + (line[i] - '0');
      t->status = code;
    }
  } else if (t->complete) {
    // Trailers after a chunked body: nothing here counts.
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) t->complete = true;
    const bool followed = t->follows_redirects && t->status / 100 == 3 && t->has_location;
    if (t->complete && !followed && t->content_length) {
      // Refused before any of the body is read; an allowed length is
      // allotted once, so the body is never copied while it grows.
      if (!make_room(*t, *t->content_length)) return 0;
    }
  } else if (starts_with_nocase(line, "location:")) {
    t->has_location = true;
  } else if (starts_with_nocase(line, "content-length:")) {
    t->content_length = length_value(line);
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::vector<uint8_t>& body = *t->body;
  const size_t len = size * n;
  const uint64_t need = uint64_t{body.size()} + len;
  if (need > body.capacity()) {
    // Doubling, but never past the limit: the pages of a block not yet
    // written cost no memory, so the process holds about the limit at most.
    const uint64_t doubled = std::max<uint64_t>(uint64_t{body.capacity()} * 2, 16384);
    if (!make_room(*t, need > t->max_body ? need : std::clamp(doubled, need, t->max_body))) return 0;
  }
  body.insert(body.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
  return len;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

}  // namespace

struct Client::Handle {
  CURL* curl = nullptr;
  bool follows_redirects = false;
  uint64_t max_body = 0;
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
  h->follows_redirects = options.max_redirects > 0;
  h->max_body = options.max_body;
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
  Transfer transfer;
  transfer.follows_redirects = h_->follows_redirects;
  transfer.max_body = h_->max_body;
  transfer.body = &out.body;
  h_->error[0] = '\0';
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(c, opt, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEDATA, &transfer);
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
  out.head_complete = transfer.complete;
  out.status = transfer.status;
  if (transfer.complete && transfer.has_location) {
    char* next = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) out.redirect_url = next;
  }
  if (!transfer.refusal.empty()) out.error = transfer.refusal;
  else if (rc != CURLE_OK) out.error = reason(rc);
  else if (!transfer.complete) out.error = curl_easy_strerror(CURLE_RECV_ERROR);
  return out;
}

}  // namespace nuvra::http
