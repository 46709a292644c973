/*
 * Talks to the system spooler by running lp and lpstat through run_tool. send_with feeds a job
 * into lp as one raw job and maps each failed stage of the run to a Spanish message. list runs
 * lpstat -v for each queue's device URI and lpstat -l -p for the descriptions. parse_queues then
 * keeps the queues whose URI scheme is accepted, naming each by its description or, when it has
 * none, by the queue name. Both tools run with LC_ALL=C, so lpstat prints the untranslated
 * prefixes the parser matches.
 */
#include "printer/system/cups.h"

#include <string_view>

#include "common/unicode.h"
#include "printer/system/tool.h"

namespace nuvra::printer::system::cups {

namespace {

constexpr const char* kLpstat = "/usr/bin/lpstat";

constexpr std::string_view kAcceptedDeviceSchemes[] = {"usb",  "lpd",    "ipp",    "smb",  "ipps",
                                                       "http", "serial", "socket", "dnssd"};

// Lines split at LF, a CR before the LF dropped, no empty piece after the
// final LF.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = s.size();
    std::string_view line = s.substr(start, end - start);
    // Only pieces that ended in LF lose a CR: "a\r\nb\r" gives "a" and "b\r", and empty input
    // gives no lines.
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool accepted_scheme(std::string_view uri) {
  // With no colon, find returns npos and the whole URI is taken as the scheme.
  const std::string_view scheme = uri.substr(0, uri.find(':'));
  for (auto s : kAcceptedDeviceSchemes)
    if (s == scheme) return true;
  return false;
}

std::string description_of(const std::vector<std::string_view>& details, std::string_view queue) {
  // The trailing space keeps queue "lab" from matching the block of "lab2".
  const std::string header = "printer " + std::string(queue) + " ";
  bool inside = false;
  for (std::string_view line : details) {
    // Every "printer " line opens a new block, and only the block of the requested queue is
    // searched.
    if (line.substr(0, 8) == "printer ") {
      inside = line.substr(0, header.size()) == header;
      continue;
    }
    if (!inside) continue;
    const std::string_view t = unicode::trim_white_space(line);
    // For example, "\tDescription: Front desk" gives "Front desk". The first match in the block
    // wins, and an empty string means none was found.
    if (t.substr(0, 12) == "Description:") return std::string(unicode::trim_white_space(t.substr(12)));
  }
  return "";
}

}  // namespace

Status send(const std::string& queue, std::span<const uint8_t> job) { return send_with(kLp, queue, job); }

Status send_with(const std::string& lp, const std::string& queue, std::span<const uint8_t> job) {
  // An empty queue is refused before lp is started.
  if (queue.empty()) return err("Elige una impresora del sistema");
  const std::string not_sent = "No se pudo mandar el ticket a " + queue + ": ";
  if (has_nul(queue)) return err(not_sent + std::string(kNulInName));
  // lp reads the job from its standard input and its output goes to the null device. Only standard
  // error is kept, for the refusal text.
  const ToolSpec spec{lp, {"-d", queue, "-o", "raw", "-t", "Ticket"}, {{"LC_ALL", "C"}}, true, false};
  const ToolRun run = run_tool(spec, job);
  // kStart and kWrite mean the job never fully reached lp. kWait means every byte was written but
  // the wait for lp's exit failed.
  switch (run.stage) {
    case ToolRun::Stage::kStart:
    case ToolRun::Stage::kWrite:
      return err(not_sent + os_reason(run.error));
    case ToolRun::Stage::kWait:
      return err("La cola de " + queue + " no contestó: " + os_reason(run.error));
    case ToolRun::Stage::kDone:
      break;
  }
  // Any nonzero wait status, whether an exit code or a signal, is reported as a refusal carrying
  // lp's standard error.
  if (run.wait_status == 0) return ok_status();
  return err(refusal(queue, "ticket", run.err));
}

Result<std::string> lpstat(const std::vector<std::string>& args) {
  // Nothing is fed on standard input, so a kWrite stage cannot occur here. Only start and wait
  // failures reach the check below.
  ToolSpec spec{kLpstat, args, {{"LC_ALL", "C"}, {"LANG", "C"}}, false, true};
  const ToolRun run = run_tool(spec);
  if (run.stage != ToolRun::Stage::kDone)
    return err(std::string("No se pudo consultar las impresoras del sistema: ") + os_reason(run.error));
  // Whatever lpstat wrote counts, whatever its exit status.
  return unicode::lossy_utf8(run.out);
}

std::vector<PrinterInfo> parse_queues(std::string_view devices, std::string_view details) {
  const auto detail_lines = split_lines(details);
  std::vector<PrinterInfo> out;
  constexpr std::string_view kPrefix = "device for ";
  for (std::string_view line : split_lines(devices)) {
    if (line.substr(0, kPrefix.size()) != kPrefix) continue;
    line.remove_prefix(kPrefix.size());
    const size_t sep = line.find(": ");
    if (sep == std::string_view::npos) continue;
    const std::string_view queue = line.substr(0, sep);
    if (!accepted_scheme(line.substr(sep + 2))) continue;
    std::string name = description_of(detail_lines, queue);
    if (name.empty()) name = std::string(queue);
    // The entry's port holds the queue name, and its type is always "System".
    out.push_back(PrinterInfo{std::move(name), std::string(queue), "System"});
  }
  return out;
}

Result<std::vector<PrinterInfo>> list() {
  // The two runs are independent, and a failure of either ends the listing with no partial result.
  auto devices = lpstat({"-v"});
  if (!devices) return Err{devices.error()};
  auto details = lpstat({"-l", "-p"});
  if (!details) return Err{details.error()};
  return parse_queues(*devices, *details);
}

}  // namespace nuvra::printer::system::cups
