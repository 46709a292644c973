#pragma once
// The pairing API's HTTP exchange: a client made afresh for every call and
// one request sent through it. Certificates are checked against the root
// authorities compiled into the program, never the system's store.
#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "http/http.h"
#include "nuvra/build_settings.h"

namespace nuvra {

struct HttpSettings {
  // From the start of connecting to the last byte of the response body,
  // across every redirect.
  std::chrono::milliseconds total_timeout{15000};
#if NUVRA_TEST_BUILD
  // PEM roots trusted in place of the built-in ones (test CA).
  std::optional<std::string> test_roots_pem;
#endif
};

struct HttpClient {
  http::Client client;
  std::chrono::milliseconds total_timeout;
};

struct HttpRequest {
  enum class Method { kGet, kPost };
  Method method = Method::kGet;
  std::string url;  // with its query string
  // Sent with Content-Type application/json when the method is POST.
  std::string json_body;
};

// A new client, or "No se pudo preparar la conexión: {}".
Result<HttpClient> http_client(const HttpSettings& settings = {});

// Sends the request and answers the pairing answer {"body":...,"status":N}:
// the final status after redirects and the body parsed as one JSON value, or
// null when it cannot be read whole or parsed. Without a status it fails
// with "No se pudo conectar con {url}: {reason}"; `url` serves only there.
Result<nlohmann::json> send(HttpClient& client, const HttpRequest& request, const std::string& url);

}  // namespace nuvra
