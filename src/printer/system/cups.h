#pragma once
// The system spooler through /usr/bin/lp and /usr/bin/lpstat (no shell).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "printer/printer_info.h"

namespace nuvra::printer::system::cups {

// One raw job ("-o raw", titled "Ticket") on the queue.
Status send(const std::string& queue, std::span<const uint8_t> job);

// The same through the given job tool in place of /usr/bin/lp.
Status send_with(const std::string& lp, const std::string& queue, std::span<const uint8_t> job);

// Runs lpstat with the arguments; its standard output, decoded leniently.
Result<std::string> lpstat(const std::vector<std::string>& args);

// The spooler's queues as printer entries.
Result<std::vector<PrinterInfo>> list();

// The entries of `lpstat -v` output, named by the descriptions found in
// `lpstat -l -p` output (the parsing step of list()).
std::vector<PrinterInfo> parse_queues(std::string_view devices, std::string_view details);

}  // namespace nuvra::printer::system::cups
