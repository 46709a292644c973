// Receipts through the whole command path: page arguments into the
// dispatcher, ESC/POS out over TCP to a loopback printer, bytes compared.
#include <gtest/gtest.h>

#include "command_fixture.h"
#include "printer/escpos.h"
#include "support/loopback_printer.h"

using namespace nuvra;
using nuvra::test::CommandFixture;
using nuvra::test::LoopbackPrinter;
using Bytes = std::vector<uint8_t>;

namespace {

// Joins byte pieces in order into one buffer, so an expected job reads as the same sequence of
// commands that the encoder emits.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Copies the string's bytes unchanged, so it matches encoder output only for plain ASCII text; the
// accented cases spell out their bytes instead.
Bytes ascii(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes repeat(uint8_t b, size_t n) { return Bytes(n, b); }

// ESC @ resets the printer, then ESC t selects the character table that the cp858 case below
// relies on; every job starts with these five bytes, and the "nothing at all" case is exactly
// them.
const Bytes kHeader{0x1B, 0x40, 0x1B, 0x74, 0x13};
// The default end of a job is six line feeds, then GS V 1, a partial cut; "nothing at all" shows
// that both go away with cut false and trailing_feed 0.
const Bytes kTrailer = cat({repeat(0x0A, 6), {0x1D, 0x56, 0x01}});
// Closes a text line with the line feed, then bold off (ESC E 0), normal size (GS ! 0) and left
// alignment (ESC a 0), so a style never carries into the next line.
const Bytes kTextEnd{0x0A, 0x1B, 0x45, 0x00, 0x1D, 0x21, 0x00, 0x1B, 0x61, 0x00};
// A fixed GS ( k setup goes before every QR symbol: model, module size and error-correction level.
// Only the store command that follows it changes with the data.
const Bytes kQrSetup{0x1D, 0x28, 0x6B, 0x04, 0x00, 0x31, 0x41, 0x32, 0x00, 0x1D, 0x28, 0x6B, 0x03, 0x00,
                     0x31, 0x43, 0x06, 0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x45, 0x31};
// The GS ( k function that prints the symbol stored just before it.
const Bytes kQrPrint{0x1D, 0x28, 0x6B, 0x03, 0x00, 0x31, 0x51, 0x30};
// The barcode preamble is centering (ESC a 1), height (GS h), module width (GS w) and GS H for the
// human-readable digits; EAN-13 and CODE128 both use it.
const Bytes kBarSetup{0x1B, 0x61, 0x01, 0x1D, 0x68, 0x50, 0x1D, 0x77, 0x02, 0x1D, 0x48, 0x02};
// Ends a centered QR code or barcode: a line feed, then back to left alignment.
const Bytes kCenterOff{0x0A, 0x1B, 0x61, 0x00};

// Neighbouring bytes differ (i*7+1, wrapping at 256), so a band cut at the wrong offset would not
// compare equal. bits60 is 16 dots wide (2 bytes a row) by 30 rows. GS v 0 takes bands of up to 24
// rows, so it goes out as 24 rows (48 bytes) and then 6 rows (the last 12 bytes).
Bytes picture_bits(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

// One expected job. request holds everything but the target, which the test adds, and want is the
// whole byte stream the printer must receive.
struct Case {
  const char* name;
  Json request;  // without target
  Bytes want;
};

// A line prints only one thing. Cut beats QR, QR beats barcode, picture beats barcode, and each of
// these replaces the text. An empty qr or barcode falls back to text, and an invalid picture drops
// the line entirely. QR store length is data plus 3 ("ABC" gives 0x06). CODE128 length counts the
// "{B" prefix ("ABC-123" gives 7 + 2 = 0x09). EAN-13 is used only for lowercase "ean13" with 12 or
// 13 digits.
std::vector<Case> cases() {
  const Bytes bits60 = picture_bits(60);
  return {
      {"hola", {{"lines", {{{"text", "Hola"}}}}},
       cat({kHeader, {0x1B, 0x61, 0x00}, ascii("Hola"), kTextEnd, kTrailer})},
      {"empty job", {{"lines", Json::array()}}, cat({kHeader, kTrailer})},
      {"nothing at all", {{"lines", Json::array()}, {"cut", false}, {"trailing_feed", 0}}, kHeader},
      {"drawer before spacing",
       {{"lines", Json::array()}, {"open_drawer", true}, {"line_spacing", 30}},
       cat({kHeader, {0x1B, 0x70, 0x00, 0x19, 0xFA}, {0x1B, 0x33, 0x1E}, {0x1B, 0x32}, kTrailer})},
      {"spacing 0 ignored", {{"lines", Json::array()}, {"line_spacing", 0}}, cat({kHeader, kTrailer})},
      {"spacing -1 ignored", {{"lines", Json::array()}, {"line_spacing", -1}}, cat({kHeader, kTrailer})},
      {"spacing 256 ignored", {{"lines", Json::array()}, {"line_spacing", 256}}, cat({kHeader, kTrailer})},
      {"spacing 255", {{"lines", Json::array()}, {"line_spacing", 255}, {"cut", false}, {"trailing_feed", 1}},
       cat({kHeader, {0x1B, 0x33, 0xFF, 0x1B, 0x32, 0x0A}})},
      {"cut line",
       {{"lines", {{{"text", "Total"}, {"cut", true}, {"bold", true}}}},
        {"trailing_feed", 3},
        {"line_spacing", 24},
        {"cut", false}},
       cat({kHeader, {0x1B, 0x33, 0x18}, {0x1B, 0x32, 0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x01, 0x1B, 0x33, 0x18},
            {0x1B, 0x32, 0x0A, 0x0A, 0x0A}})},
      {"cut line without spacing", {{"lines", {{{"text", ""}, {"cut", true}, {"qr", "X"}}}}, {"trailing_feed", 0}},
       cat({kHeader, {0x1D, 0x56, 0x01}, {0x1D, 0x56, 0x01}})},
      {"blank line", {{"lines", {{{"text", ""}}}}}, cat({kHeader, {0x1B, 0x61, 0x00}, kTextEnd, kTrailer})},
      {"empty qr falls through", {{"lines", {{{"text", "x"}, {"qr", ""}}}}},
       cat({kHeader, {0x1B, 0x61, 0x00}, ascii("x"), kTextEnd, kTrailer})},
      {"qr ABC wins over barcode",
       {{"lines", {{{"text", "ignored"}, {"qr", "ABC"}, {"barcode", "123"}, {"bold", true}}}}},
       cat({kHeader, {0x1B, 0x61, 0x01}, kQrSetup, {0x1D, 0x28, 0x6B, 0x06, 0x00, 0x31, 0x50, 0x30}, ascii("ABC"),
            kQrPrint, kCenterOff, kTrailer})},
      {"qr masks to 7 bits", {{"lines", {{{"text", ""}, {"qr", "\xC3\xA9"}}}}},
       cat({kHeader, {0x1B, 0x61, 0x01}, kQrSetup, {0x1D, 0x28, 0x6B, 0x05, 0x00, 0x31, 0x50, 0x30, 0x43, 0x29},
            kQrPrint, kCenterOff, kTrailer})},
      {"picture not a multiple of 8", {{"lines", {{{"text", "Logo"}, {"image", {{"width", 12}, {"height", 1}, {"bits", {0, 0}}}}}}}},
       cat({kHeader, kTrailer})},
      {"picture with wrong byte count",
       {{"lines", {{{"text", "Logo"}, {"image", {{"width", 8}, {"height", 2}, {"bits", {1}}}}}}}},
       cat({kHeader, kTrailer})},
      {"picture of zero rows", {{"lines", {{{"text", "Logo"}, {"image", {{"width", 8}, {"height", 0}, {"bits", Json::array()}}}}}}},
       cat({kHeader, kTrailer})},
      {"picture 16x30",
       {{"lines", {{{"text", "Logo"}, {"barcode", "1"}, {"image", {{"width", 16}, {"height", 30}, {"bits", bits60}}}}}}},
       cat({kHeader, {0x1B, 0x61, 0x01}, {0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x18, 0x00},
            Bytes(bits60.begin(), bits60.begin() + 48), {0x1D, 0x76, 0x30, 0x00, 0x02, 0x00, 0x06, 0x00},
            Bytes(bits60.begin() + 48, bits60.end()), {0x1B, 0x61, 0x00}, kTrailer})},
      {"ean13", {{"lines", {{{"text", ""}, {"barcode", "7501234567893"}, {"barcode_format", "ean13"}}}}},
       cat({kHeader, kBarSetup, {0x1D, 0x6B, 0x43, 0x0D}, ascii("7501234567893"), kCenterOff, kTrailer})},
      {"ean13 of 12 digits", {{"lines", {{{"text", ""}, {"barcode", "750123456789"}, {"barcode_format", "ean13"}}}}},
       cat({kHeader, kBarSetup, {0x1D, 0x6B, 0x43, 0x0C}, ascii("750123456789"), kCenterOff, kTrailer})},
      {"EAN13 in capitals is code128",
       {{"lines", {{{"text", ""}, {"barcode", "7501234567893"}, {"barcode_format", "EAN13"}}}}},
       cat({kHeader, kBarSetup, {0x1D, 0x6B, 0x49, 0x0F, 0x7B, 0x42}, ascii("7501234567893"), kCenterOff, kTrailer})},
      {"11 digits is code128", {{"lines", {{{"text", ""}, {"barcode", "75012345678"}, {"barcode_format", "ean13"}}}}},
       cat({kHeader, kBarSetup, {0x1D, 0x6B, 0x49, 0x0D, 0x7B, 0x42}, ascii("75012345678"), kCenterOff, kTrailer})},
      {"letter among digits is code128",
       {{"lines", {{{"text", ""}, {"barcode", "750123456789A"}, {"barcode_format", "ean13"}}}}},
       cat({kHeader, kBarSetup, {0x1D, 0x6B, 0x49, 0x0F, 0x7B, 0x42}, ascii("750123456789A"), kCenterOff, kTrailer})},
      {"code128 ABC-123", {{"lines", {{{"text", "x"}, {"barcode", "ABC-123"}}}}},
       cat({kHeader, kBarSetup, {0x1D, 0x6B, 0x49, 0x09, 0x7B, 0x42}, ascii("ABC-123"), kCenterOff, kTrailer})},
      {"code128 keeps braces", {{"lines", {{{"text", ""}, {"barcode", "{A"}}}}},
       cat({kHeader, kBarSetup, {0x1D, 0x6B, 0x49, 0x04, 0x7B, 0x42, 0x7B, 0x41}, kCenterOff, kTrailer})},
      {"empty barcode is text", {{"lines", {{{"text", "y"}, {"barcode", ""}}}}},
       cat({kHeader, {0x1B, 0x61, 0x00}, ascii("y"), kTextEnd, kTrailer})},
      {"accented text in cp858", {{"lines", {{{"text", "A\xC3\xB1" "ejo \xE2\x82\xAC" "5"}}}}},
       cat({kHeader, {0x1B, 0x61, 0x00}, {0x41, 0xA4, 0x65, 0x6A, 0x6F, 0x20, 0xD5, 0x35}, kTextEnd, kTrailer})},
      {"missing characters and controls",
       {{"lines", {{{"text", "\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\t\x1B\n"}}}}},
       cat({kHeader, {0x1B, 0x61, 0x00}, {0x82, 0x3F, 0x3F, 0x09, 0x1B, 0x0A}, kTextEnd, kTrailer})},
      {"styled line",
       {{"lines", {{{"text", "X"}, {"bold", true}, {"reverse", true}, {"center", true}, {"double_width", true}}}}},
       cat({kHeader, {0x1B, 0x61, 0x01, 0x1D, 0x21, 0x10, 0x1B, 0x45, 0x01, 0x1D, 0x42, 0x01, 0x58, 0x0A, 0x1D,
                      0x42, 0x00, 0x1B, 0x45, 0x00, 0x1D, 0x21, 0x00, 0x1B, 0x61, 0x00},
            kTrailer})},
      {"double height and both",
       {{"lines", {{{"text", "a"}, {"double_height", true}}, {{"text", "b"}, {"double_height", true}, {"double_width", true}}}}},
       cat({kHeader, {0x1B, 0x61, 0x00, 0x1D, 0x21, 0x01}, ascii("a"), kTextEnd, {0x1B, 0x61, 0x00, 0x1D, 0x21, 0x11},
            ascii("b"), kTextEnd, kTrailer})},
  };
}

}  // namespace

// One fixture and one listener serve every case. Each job arrives on a fresh connection, so
// wait_job(index) picks a case's job by its order of arrival.
TEST(PrintThermal, JobsReachTheNetworkPrinterByteForByte) {
  CommandFixture f;
  LoopbackPrinter printer;
  const std::string dest = "127.0.0.1:" + std::to_string(printer.port());
  size_t index = 0;
  for (auto& c : cases()) {
    Json request = c.request;
    request["target"] = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
    const Answer a = f.call("print_thermal", {{"request", request}});
    EXPECT_TRUE(a.ok) << c.name << ": " << a.json;
    // The success text names a network target as host:port.
    EXPECT_EQ(a.json, test::ok_text("Impresion enviada a " + dest)) << c.name;
    auto job = printer.wait_job(index++);
    ASSERT_TRUE(job) << c.name;
    EXPECT_EQ(job->bytes, c.want) << c.name;
  }
}

// The expected 31 bytes are 5 header + 3 alignment + 4 text + 10 kTextEnd + 9 trailer.
TEST(PrintThermal, HolaIsThirtyOneBytes) {
  CommandFixture f;
  LoopbackPrinter printer;
  // Records in their array form all the way down.
  const Json args = Json::parse(R"({"request":[["network","127.0.0.1",)" + std::to_string(printer.port()) +
                                R"(],[["Hola"]]]})");
  // Here target is [kind, host, port] and the single line is [text], with every other field left
  // at its default.
  ASSERT_TRUE(f.call("print_thermal", args).ok);
  auto job = printer.wait_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->bytes, (Bytes{0x1B, 0x40, 0x1B, 0x74, 0x13, 0x1B, 0x61, 0x00, 0x48, 0x6F, 0x6C,
                               0x61, 0x0A, 0x1B, 0x45, 0x00, 0x1D, 0x21, 0x00, 0x1B, 0x61, 0x00,
                               0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x01}));
}

// Lengths the ESC/POS fields cannot carry: refused before any byte is sent.
TEST(PrintThermal, RefusesWhatTheLengthFieldsCannotCarry) {
  // Each refusal must be answered before any connection opens; connections() staying 0 at the end
  // checks this.
  CommandFixture f;
  LoopbackPrinter printer;
  const Json target = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
  struct Refusal {
    Json request;
    std::string text;
  };
  // Builds a request holding only the given lines. Refusal texts count lines from 1 in this order.
  auto lines = [](std::initializer_list<Json> ls) {
    Json arr = Json::array();
    for (const auto& l : ls) arr.push_back(l);
    Json r = Json::object();
    r["lines"] = arr;
    return r;
  };
  // 524288 dots is 65536 bytes a row, one more than the two-byte width field of GS v 0 holds;
  // 524280 dots (65535 bytes) is the widest accepted.
  Json wide = {{"width", 524288}, {"height", 1}, {"bits", Json(Bytes(65536, 0))}};
  Json no_lines = {{"lines", Json::array()}};
  Json feed256 = no_lines, feed_max = no_lines;
  feed256["trailing_feed"] = 256;
  // This is the largest unsigned 64-bit value, so the feed check must compare it with 255 without
  // wrapping or truncating it first.
  feed_max["trailing_feed"] = 18446744073709551615ull;
  // The limits follow the length fields. CODE128's one-byte n counts the two "{B" bytes, so 253 +
  // 2 = 255. QR's two-byte pL pH counts three more bytes, so 65532 + 3 = 65535.
  const Refusal refusals[] = {
      {lines({Json{{"text", "a"}}, Json{{"text", ""}, {"barcode", std::string(254, 'A')}}}),
       "El código de barras de la línea 2 tiene 254 bytes; el máximo es 253"},
      {lines({Json{{"text", ""}, {"qr", std::string(65533, 'Q')}}}),
       "El código QR de la línea 1 tiene 65533 bytes; el máximo es 65532"},
      {lines({Json{{"text", ""}, {"image", wide}}}),
       "La imagen de la línea 1 mide 524288 puntos de ancho; el máximo es 524280"},
      {feed256, "El avance de papel de 256 líneas supera el máximo de 255"},
      {feed_max, "El avance de papel de 18446744073709551615 líneas supera el máximo de 255"},
  };
  for (const auto& r : refusals) {
    Json request = r.request;
    request["target"] = target;
    const Answer a = f.call("print_thermal", {{"request", request}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, test::reject_text(r.text));
  }
  EXPECT_EQ(printer.connections(), 0u);

  // At the limits the jobs go out whole, with correct length fields.
  Json at_limits = lines({Json{{"text", ""}, {"barcode", std::string(253, 'A')}},
                          Json{{"text", ""}, {"qr", std::string(65532, 'Q')}},
                          Json{{"text", ""}, {"image", {{"width", 524280}, {"height", 1}, {"bits", Json(Bytes(65535, 0xAA))}}}}});
  // Three lines at their limits plus the largest feed, with cut off so the job ends in feed bytes
  // only.
  at_limits["target"] = target;
  at_limits["trailing_feed"] = 255;
  at_limits["cut"] = false;
  ASSERT_TRUE(f.call("print_thermal", {{"request", at_limits}}).ok);
  auto job = printer.wait_job();
  ASSERT_TRUE(job);
  const Bytes& b = job->bytes;
  // The 0xFF here is n = 253 data bytes + 2 prefix bytes.
  const Bytes code128{0x1D, 0x6B, 0x49, 0xFF, 0x7B, 0x42};
  EXPECT_NE(std::search(b.begin(), b.end(), code128.begin(), code128.end()), b.end());
  // pL pH of 0xFF 0xFF is 65532 data bytes + 3.
  const Bytes qr_store{0x1D, 0x28, 0x6B, 0xFF, 0xFF, 0x31, 0x50, 0x30};
  EXPECT_NE(std::search(b.begin(), b.end(), qr_store.begin(), qr_store.end()), b.end());
  // xL xH of 0xFF 0xFF is 65535 bytes a row, and yL yH gives one row.
  const Bytes band{0x1D, 0x76, 0x30, 0x00, 0xFF, 0xFF, 0x01, 0x00};
  EXPECT_NE(std::search(b.begin(), b.end(), band.begin(), band.end()), b.end());
  // With cut false, the last 255 bytes are exactly the trailing feed.
  EXPECT_EQ(Bytes(b.end() - 255, b.end()), Bytes(255, 0x0A));
}

TEST(PrintThermal, LongEan13DataIsNotACode128Refusal) {
  // 13 digits fit EAN-13 whatever the CODE128 limit; a 300-digit text with
  // "ean13" is CODE128 and is refused.
  printer::ThermalPrintRequest r;
  r.target = printer::NetworkTarget{"127.0.0.1", 9};
  printer::escpos::PrintLine l;
  l.barcode = std::string(300, '1');
  l.barcode_format = "ean13";
  r.lines.push_back(l);
  // encode returns the refusal as an error result, worded like the command refusals above.
  auto job = printer::escpos::encode(r);
  ASSERT_FALSE(job.ok());
  EXPECT_EQ(job.error(), "El código de barras de la línea 1 tiene 300 bytes; el máximo es 253");
}

TEST(PrintThermal, RefusedConnectionAnswersTheTransportText) {
  CommandFixture f;
  uint16_t port;
  {
    // Once this listener goes out of scope, the port has no listener, so the connect below is
    // refused.
    LoopbackPrinter gone;  // a port that was just free
    port = gone.port();
  }
  const Answer a = f.call("print_thermal", {{"request", {{"target", {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", port}}}, {"lines", Json::array()}}}});
  EXPECT_FALSE(a.ok);
  // The rejection puts the system's error text after host:port.
  EXPECT_EQ(a.json, test::reject_text("No se pudo conectar a 127.0.0.1:" + std::to_string(port) + ": Connection refused"));
}

TEST(PrintThermal, BadArgumentsNeverReachThePrinter) {
  CommandFixture f;
  LoopbackPrinter printer;
  const Json target = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
  // Argument errors name the key and the command, then give the decoder's cause. Here the cases
  // are a missing request and a cut of null where a boolean is expected.
  EXPECT_EQ(f.call("print_thermal", Json::object()).json,
            test::reject_text("invalid args `request` for command `print_thermal`: command print_thermal missing required key request"));
  EXPECT_EQ(f.call("print_thermal", {{"request", {{"target", target}, {"lines", Json::array()}, {"cut", nullptr}}}}).json,
            test::reject_text("invalid args `request` for command `print_thermal`: invalid type: null, expected a boolean"));
  // Neither bad call opened a connection.
  EXPECT_EQ(printer.connections(), 0u);
}

TEST(PrintRaw, BytesGoOutUnchanged) {
  CommandFixture f;
  LoopbackPrinter printer;
  const Json target = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
  const std::string dest = "127.0.0.1:" + std::to_string(printer.port());
  // 0 and 255 are the ends of the byte range, and both pass unchanged.
  EXPECT_EQ(f.call("print_raw", {{"target", target}, {"data", {27, 64, 10, 0, 255}}}).json,
            test::ok_text("Datos enviados a " + dest));
  auto job = printer.wait_job(0);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->bytes, (Bytes{0x1B, 0x40, 0x0A, 0x00, 0xFF}));
  // Empty data: connects, writes nothing, succeeds.
  EXPECT_EQ(f.call("print_raw", {{"target", target}, {"data", Json::array()}}).json,
            test::ok_text("Datos enviados a " + dest));
  job = printer.wait_job(1);
  ASSERT_TRUE(job);
  EXPECT_TRUE(job->bytes.empty());
}

TEST(PrintRaw, ArgumentsDecodedInOrder) {
  CommandFixture f;
  LoopbackPrinter printer;
  const Json target = {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", printer.port()}};
  // target is decoded before data. A call missing both keys, or carrying only data, reports
  // target, and data is checked only once target decodes.
  EXPECT_EQ(f.call("print_raw", Json::object()).json,
            test::reject_text("invalid args `target` for command `print_raw`: command print_raw missing required key target"));
  EXPECT_EQ(f.call("print_raw", {{"data", {1}}}).json,
            test::reject_text("invalid args `target` for command `print_raw`: command print_raw missing required key target"));
  EXPECT_EQ(f.call("print_raw", {{"target", target}}).json,
            test::reject_text("invalid args `data` for command `print_raw`: command print_raw missing required key data"));
  // data must be a JSON array of integers from 0 to 255. Out-of-range or fractional numbers,
  // string elements and a plain string are each refused with the decoder's cause.
  const std::pair<Json, const char*> bad_data[] = {
      {{256}, "invalid value: integer `256`, expected u8"},
      {{-1}, "invalid value: integer `-1`, expected u8"},
      {{1.5}, "invalid type: floating point `1.5`, expected u8"},
      {{"a"}, "invalid type: string \"a\", expected u8"},
      {"AAE=", "invalid type: string \"AAE=\", expected a sequence"},
  };
  for (const auto& [data, cause] : bad_data)
    EXPECT_EQ(f.call("print_raw", {{"target", target}, {"data", data}}).json,
              test::reject_text(std::string("invalid args `data` for command `print_raw`: ") + cause));
  // None of the refused calls opened a connection.
  EXPECT_EQ(printer.connections(), 0u);
}
