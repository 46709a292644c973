#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace nuvra::transport::tcp {

// One connection, every byte written, closed on every path. Spanish error
// texts with the system's reason appended.
Status send(const std::string& host, uint16_t port, std::span<const uint8_t> data);

}  // namespace nuvra::transport::tcp
