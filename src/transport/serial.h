#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "common/result.h"

namespace nuvra::transport::serial {

// Opens the device exclusively at `baud` 8N1 without flow control, writes
// every byte, drains, closes. Spanish error texts with the reason appended.
Status send(const std::string& port, uint32_t baud, std::span<const uint8_t> data);

}  // namespace nuvra::transport::serial
