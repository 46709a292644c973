#pragma once
// Pairing a terminal with a tenant through the service's public pairing API.
// Each call checks its input, makes one HTTPS request and answers the raw
// outcome {"body":...,"status":N}; the start page draws the conclusions.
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

// GET /api/public/terminal-tenant?{kind}={value}&surface=pos, kind being
// "hostname" or "slug".
Result<nlohmann::json> fetch_terminal_tenant(const std::string& kind, const std::string& value,
                                             const PairingSettings& settings = {});

// POST /api/public/terminal-pairing/redeem with {"code":...,"surface":"pos"},
// code being six ASCII digits.
Result<nlohmann::json> redeem_terminal_code(const std::string& code, const PairingSettings& settings = {});

}  // namespace nuvra
