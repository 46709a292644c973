// Arbitrary bytes as a page's argument text, through the checked document
// and the command records' readers (with the work right behind each:
// the receipt encoder, the document checks, the gate pulse, the display
// assignment). Only ReadError may come out of a reader. The generic copy
// must agree with an independent parser wherever that parser reads the text.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "customer_display/monitors.h"
#include "customer_display/commands.h"
#include "gate/gate.h"
#include "json/read.h"
#include "json/value.h"
#include "printer/document/document.h"
#include "printer/escpos.h"
#include "printer/records.h"

using namespace nuvra;

namespace {

template <class F>
void read(F&& f) {
  try {
    f();
  } catch (const json::ReadError&) {
  }
}

void read_all(const json::Value& v) {
  read([&] { (void)json::describe(v); });
  read([&] {
    const auto request = printer::read_thermal_print_request(v);
    (void)printer::escpos::encode(request);
  });
  read([&] {
    const auto request = printer::document::read_document_print_request(v);
    (void)printer::document::validate(request);
  });
  read([&] { (void)gate::decode_pulse_payload(gate::read_gate_target(v).payload); });
  read([&] { (void)customer_display::validate(customer_display::read_outputs(v)); });
  read([&] { (void)json::read_bytes(v); });
  // A string viewed in place must be the string the decoding reader gives.
  read([&] {
    if (json::read_text(v).view() != json::read_string(v)) abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The independent parser skips a leading byte-order mark and ends the
  // text at a NUL byte; the page's reader does neither.
  const bool quirk = text.rfind("\xEF\xBB\xBF", 0) == 0 || text.find('\0') != std::string::npos;
  const nlohmann::json other = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::optional<json::Document> doc;
  try {
    doc.emplace(text);
  } catch (const json::ReadError& e) {
    const bool too_deep = std::string(e.what()).rfind("recursion limit exceeded", 0) == 0;
    if (!too_deep && !quirk && !other.is_discarded()) abort();
    return 0;
  }
  const json::Value& v = *doc;
  try {
    // Lone surrogates and numbers beyond the double range are refused here
    // and by the other parser alike.
    if (json::to_json(v) != other || other.is_discarded()) abort();
  } catch (const json::ReadError&) {
    if (!other.is_discarded()) abort();
  }
  read_all(v);
  if (v.is_object()) {
    read([&] {
      for (const auto& [key, member] : v.members()) read_all(member);
    });
  }
  return 0;
}
