/*
 * Checks the JSON readers for printer targets, thermal print requests and print lines: both the
 * values they build from good input and the exact message of each refusal. Each reader takes a
 * json::Document and throws json::ReadError when it refuses. error_of turns one call into either
 * that message or "ok", so table-driven tests can compare plain strings row by row. Targets,
 * requests, lines and images are also read in positional array form, so both forms are checked.
 */
#include <gtest/gtest.h>

#include "json/read.h"
#include "printer/records.h"

using namespace nuvra;
using namespace nuvra::printer;
using json::Json;

namespace {

// Runs the reader on the parsed text and yields the ReadError message, or "ok" when it returns.
// The value read is discarded, so only acceptance is observed. Exceptions of any other type are
// not caught and fail the calling test.
template <class F>
std::string error_of(F&& read, const char* text) {
  try {
    read(json::Document(text));
  } catch (const json::ReadError& e) {
    return e.what();
  }
  return "ok";
}

// Each wrapper binds one reader, so the case tables below need only pass the text.
std::string target_error(const char* text) { return error_of(read_printer_target, text); }
std::string request_error(const char* text) { return error_of(read_thermal_print_request, text); }
std::string line_error(const char* text) { return error_of(escpos::read_print_line, text); }

}  // namespace

// Missing fields take defaults: a network port of 9100 and a serial baud rate of 9600. destination
// gives "host:port" for a network target and the serial port path or system queue name for the
// others. Nothing is trimmed, so an empty or space-padded queue comes back unchanged.
TEST(PrinterTarget, ReadsVariantsWithDefaults) {
  auto n = read_printer_target(json::Document(R"({"kind":"network","host":"10.0.0.9"})"));
  ASSERT_TRUE(std::holds_alternative<NetworkTarget>(n));
  EXPECT_EQ(std::get<NetworkTarget>(n).host, "10.0.0.9");
  EXPECT_EQ(std::get<NetworkTarget>(n).port, 9100);
  EXPECT_EQ(destination(n), "10.0.0.9:9100");

  auto s = read_printer_target(json::Document(R"({"kind":"serial","port":"/dev/ttyUSB0"})"));
  ASSERT_TRUE(std::holds_alternative<SerialTarget>(s));
  EXPECT_EQ(std::get<SerialTarget>(s).baud_rate, 9600u);
  EXPECT_EQ(destination(s), "/dev/ttyUSB0");

  auto q = read_printer_target(json::Document(R"({"kind":"system","queue":"","copies":3})"));
  ASSERT_TRUE(std::holds_alternative<SystemTarget>(q));
  EXPECT_EQ(destination(q), "");

  auto a = read_printer_target(json::Document(R"(["network","192.168.1.50",9100])"));
  ASSERT_TRUE(std::holds_alternative<NetworkTarget>(a));
  EXPECT_EQ(destination(a), "192.168.1.50:9100");
  auto a2 = read_printer_target(json::Document(R"(["serial","/dev/ttyS0",115200])"));
  EXPECT_EQ(std::get<SerialTarget>(a2).baud_rate, 115200u);
  auto blank = read_printer_target(json::Document(R"({"kind":"system","queue":" Caja "})"));
  EXPECT_EQ(destination(blank), " Caja ");  // kept as sent
}

TEST(PrinterTarget, ErrorTexts) {
  // Variant names match case-sensitively. Ports and baud rates must be JSON integers within u16 or
  // u32: 70000 and 4294967296 overflow, -1 is below zero, and 9100.0 is refused as a float. A bad
  // baudRate is reported before the missing serial port. In array form, too few elements name the
  // struct variant and its field count, and too many compare the count given after the tag with
  // the fields expected. The last row shows a network array without a port is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind":"Network","host":"h"})", "unknown variant `Network`, expected one of `serial`, `network`, `system`"},
      {R"({"host":"h"})", "missing field `kind`"},
      {R"({"kind":5,"host":"h"})", "invalid type: integer `5`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {R"({"kind":"network","host":"h","port":70000})", "invalid value: integer `70000`, expected u16"},
      {R"({"kind":"network","host":"h","port":"9100"})", "invalid type: string \"9100\", expected u16"},
      {R"({"kind":"network","host":"h","port":9100.0})", "invalid type: floating point `9100.0`, expected u16"},
      {R"({"kind":"network"})", "missing field `host`"},
      {R"({"kind":"serial","port":"/dev/x","baudRate":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"kind":"serial","baudRate":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"kind":"system"})", "missing field `queue`"},
      {R"({"kind":"system","queue":null})", "invalid type: null, expected a string"},
      {R"([])", "missing field `kind`"},
      {R"([7])", "invalid type: integer `7`, expected variant identifier"},
      {R"(["fax"])", "unknown variant `fax`, expected one of `serial`, `network`, `system`"},
      {R"(["network"])", "invalid length 0, expected struct variant PrinterTarget::Network with 2 elements"},
      {R"(["system"])", "invalid length 0, expected struct variant PrinterTarget::System with 1 element"},
      {R"(["network","h",9100,1,2])", "invalid length 4, expected 2 elements in sequence"},
      {R"(["system","q","x"])", "invalid length 2, expected 1 element in sequence"},
      {R"(["serial","/dev/x",9600,true])", "invalid length 3, expected 2 elements in sequence"},
      {R"(null)", "invalid type: null, expected internally tagged enum PrinterTarget"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum PrinterTarget"},
      {R"(9100)", "invalid type: integer `9100`, expected internally tagged enum PrinterTarget"},
      {R"("network")", "invalid type: string \"network\", expected internally tagged enum PrinterTarget"},
      {R"(["network","h"])", "ok"},
  };
  // Streaming the input text after the check prints the failing row next to the mismatch.
  for (auto [text, want] : cases) EXPECT_EQ(target_error(text), want) << text;
}

// A minimal request takes cut true and open_drawer false, and leaves trailing_feed and
// line_spacing unset. An explicit null on an optional reads as absent. line_spacing keeps any
// integer, here -5 and 300, without clamping.
TEST(ThermalPrintRequest, DefaultsAndOptionals) {
  auto r = read_thermal_print_request(json::Document(R"({"target":{"kind":"system","queue":"Caja"},"lines":[]})"));
  EXPECT_TRUE(r.cut);
  EXPECT_FALSE(r.open_drawer);
  EXPECT_FALSE(r.trailing_feed.has_value());
  EXPECT_FALSE(r.line_spacing.has_value());
  EXPECT_TRUE(r.lines.empty());

  auto n = read_thermal_print_request(json::Document(
      R"({"target":{"kind":"system","queue":"Caja"},"lines":[],"trailing_feed":null,"line_spacing":-5})"));
  EXPECT_FALSE(n.trailing_feed.has_value());
  EXPECT_EQ(n.line_spacing, -5);
  auto big = read_thermal_print_request(json::Document(R"({"target":["system","C"],"lines":[],"line_spacing":300})"));
  EXPECT_EQ(big.line_spacing, 300);

  // A print line in array form fills fields in order, so ["Total",true] sets text and bold and
  // leaves every other flag false and every optional empty.
  auto line = escpos::read_print_line(json::Document(R"(["Total",true])"));
  EXPECT_EQ(line.text, "Total");
  EXPECT_TRUE(line.bold);
  EXPECT_FALSE(line.center || line.double_height || line.double_width || line.reverse || line.cut);
  EXPECT_FALSE(line.qr || line.image || line.barcode || line.barcode_format);

  auto empty_qr = escpos::read_print_line(json::Document(R"({"text":"","underline":true,"qr":""})"));
  ASSERT_TRUE(empty_qr.qr.has_value());  // present and empty, unlike absent
  EXPECT_EQ(*empty_qr.qr, "");

  // An image may be written as the array [width, height, bits]; here width 8, height 1 and a bits
  // list holding the single byte 255.
  auto img = escpos::read_print_line(json::Document(R"({"text":"","image":[8,1,[255]]})"));
  ASSERT_TRUE(img.image.has_value());
  EXPECT_EQ(img.image->bits, std::vector<uint8_t>{255});
}

TEST(ThermalPrintRequest, ErrorTexts) {
  // Optional numbers must be integers: 6.0 and 1e2 are refused as floats, the latter echoed as
  // 100.0. -1 is refused for u64, and 9223372036854775808 overflows i64. A positional request is
  // accepted with 3 elements, the rest defaulting. It is refused with 0 or 1 (the message counts
  // all 6 fields) and with 7.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `target`"},
      {R"({"lines":[]})", "missing field `target`"},
      {R"({"target":["system","C"]})", "missing field `lines`"},
      {R"({"target":["system","C"],"lines":{}})", "invalid type: map, expected a sequence"},
      {R"({"target":["system","C"],"lines":[],"cut":null})", "invalid type: null, expected a boolean"},
      {R"({"target":["system","C"],"lines":[],"trailing_feed":6.0})",
       "invalid type: floating point `6.0`, expected u64"},
      {R"({"target":["system","C"],"lines":[],"trailing_feed":1e2})",
       "invalid type: floating point `100.0`, expected u64"},
      {R"({"target":["system","C"],"lines":[],"trailing_feed":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"target":["system","C"],"lines":[],"line_spacing":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      // keys in byte order: "cut" is read before "target"
      {R"({"target":null,"cut":"yes","lines":[]})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"target":null,"lines":[]})", "invalid type: null, expected internally tagged enum PrinterTarget"},
      {R"("x")", "invalid type: string \"x\", expected struct ThermalPrintRequest"},
      {R"([])", "invalid length 0, expected struct ThermalPrintRequest with 6 elements"},
      {R"([["system","C"]])", "invalid length 1, expected struct ThermalPrintRequest with 6 elements"},
      {R"([["system","C"],[],true,false,null,null,1])", "invalid length 7, expected fewer elements in array"},
      {R"([["system","C"],[],false])", "ok"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(request_error(text), want) << text;
}

// Text is required, flags must be booleans and not null, qr must be a string, and an image needs
// width and height, with each bits entry an integer from 0 to 255. Positional forms are held to
// their field counts: RasterImage takes exactly 3 elements, and PrintLine refuses both 0 and 12.
TEST(PrintLine, ErrorTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `text`"},
      {R"({"text":"","underline":true})", "ok"},
      {R"({"text":5})", "invalid type: integer `5`, expected a string"},
      {R"({"text":"","bold":null})", "invalid type: null, expected a boolean"},
      {R"({"text":"","qr":7})", "invalid type: integer `7`, expected a string"},
      {R"({"text":"","image":"logo"})", "invalid type: string \"logo\", expected struct RasterImage"},
      {R"({"text":"","image":{"bits":[]}})", "missing field `width`"},
      {R"({"text":"","image":{"width":8,"height":1,"bits":[256]}})", "invalid value: integer `256`, expected u8"},
      {R"({"text":"","image":{"width":8,"height":1,"bits":["1"]}})", "invalid type: string \"1\", expected u8"},
      {R"({"text":"","image":[8,1]})", "invalid length 2, expected struct RasterImage with 3 elements"},
      {R"({"text":"","image":[8,1,[0],0]})", "invalid length 4, expected fewer elements in array"},
      {R"([])", "invalid length 0, expected struct PrintLine with 11 elements"},
      {R"(["a",false,false,false,false,null,null,null,null,false,false,false])",
       "invalid length 12, expected fewer elements in array"},
      {R"(3)", "invalid type: integer `3`, expected struct PrintLine"},
  };
  for (auto [text, want] : cases) EXPECT_EQ(line_error(text), want) << text;
}
