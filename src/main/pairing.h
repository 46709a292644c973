#pragma once
// Pairing a terminal with a tenant through the service's public pairing API.
// Each call checks its input, makes one HTTPS request and answers the raw
// outcome {"body":...,"status":N}; the start page draws the conclusions.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "main/http_client.h"
#include "nuvra/build_settings.h"

namespace nuvra {

struct PairingSettings {
  // Scheme and host only; each endpoint's path follows it directly.
  std::string api_base = build::kTenantApiBase;
  HttpSettings http;
};

// The settings the page commands use: the build's, or in test builds those
// that testing::override_pairing_settings set.
PairingSettings pairing_settings();

namespace testing {
// Test builds only: settings used in place of the build's (nullopt: the build's).
void override_pairing_settings(std::optional<PairingSettings> settings);
}

// GET /api/public/terminal-tenant?{kind}={value}&surface=pos, kind being
// "hostname" or "slug".
Result<nlohmann::json> fetch_terminal_tenant(const std::string& kind, const std::string& value,
                                             const PairingSettings& settings = pairing_settings());

// POST /api/public/terminal-pairing/redeem with {"code":...,"surface":"pos"},
// code being six ASCII digits.
Result<nlohmann::json> redeem_terminal_code(const std::string& code, const PairingSettings& settings = pairing_settings());

}  // namespace nuvra
