/*
 * Checks pairing input, builds one GET or POST request against the configured API base, and sends
 * it through a client made for that call alone. Settings come from pairing_settings(). In test
 * builds it returns the override stored under a mutex when one is set; otherwise it returns the
 * build's defaults.
 */
#include "main/pairing.h"

#include <mutex>

#include "url/url.h"

namespace nuvra {

namespace {

constexpr const char* kTenantPath = "/api/public/terminal-tenant";
constexpr const char* kRedeemPath = "/api/public/terminal-pairing/redeem";
constexpr const char* kSurface = "pos";

// Works on bytes: "12345" fails the size test, a non-ASCII digit fails the range test, and
// "004217" passes.
bool is_six_ascii_digits(const std::string& code) {
  if (code.size() != 6) return false;
  for (char c : code)
    if (c < '0' || c > '9') return false;
  return true;
}

std::mutex g_override_mu;
std::optional<PairingSettings> g_override;

// The endpoint is passed without its query string, so error texts name the target but never the
// searched value.
Result<nlohmann::json> exchange(const PairingSettings& settings, HttpRequest request, const std::string& endpoint) {
  auto client = http_client(settings.http);
  if (!client) return err(client.error());
  return send(*client, request, endpoint);
}

}  // namespace

PairingSettings pairing_settings() {
  if (build::kTestBuild) {
    std::lock_guard lock(g_override_mu);
    if (g_override) return *g_override;
  }
  return {};
}

namespace testing {
void override_pairing_settings(std::optional<PairingSettings> settings) {
  std::lock_guard lock(g_override_mu);
  g_override = std::move(settings);
}
}  // namespace testing

Result<nlohmann::json> fetch_terminal_tenant(const std::string& kind, const std::string& value,
                                             const PairingSettings& settings) {
  if (kind != "hostname" && kind != "slug") return err("Tipo de búsqueda desconocido: " + kind);
  const std::string endpoint = settings.api_base + kTenantPath;
  HttpRequest request;
  // kind becomes the parameter's name: kind "slug" with some value gives slug=<encoded
  // value>&surface=pos.
  request.url = endpoint + "?" + url::form_urlencode({{kind, value}, {"surface", kSurface}});
  return exchange(settings, std::move(request), endpoint);
}

Result<nlohmann::json> redeem_terminal_code(const std::string& code, const PairingSettings& settings) {
  if (!is_six_ascii_digits(code)) return err("El código son seis dígitos");
  const std::string endpoint = settings.api_base + kRedeemPath;
  HttpRequest request;
  request.method = HttpRequest::Method::kPost;
  request.url = endpoint;
  // Members in this order, no white space.
  request.json_body = nlohmann::ordered_json{{"code", code}, {"surface", kSurface}}.dump();
  return exchange(settings, std::move(request), endpoint);
}

}  // namespace nuvra
