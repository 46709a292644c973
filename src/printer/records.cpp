/*
 * Reads the receipt request from JSON through member tables. Each entry pairs a key with a
 * required flag and a setter that parses the value into one field. read_record walks a JSON value
 * against a table. The request table reads its target through read_printer_target and its lines
 * through read_print_line, which reads any image through read_raster_image. A field whose setter
 * is never called keeps the default of the freshly constructed record.
 */
#include "printer/records.h"

#include "json/read.h"

namespace nuvra::printer {

namespace rj = json;
using json::Value;
using json::Member;

namespace {

// Shared by the qr, barcode and barcode_format keys, which all take an optional string through
// read_opt.
std::optional<std::string> opt_string(const Value& v) {
  return rj::read_opt(v, [](const Value& e) { return rj::read_string(e); });
}

// All three keys are required. Width and height are read as unsigned 64-bit values and bits as raw
// bytes.
const Member<escpos::RasterImage> kRasterImage[] = {
    {"width", true, [](escpos::RasterImage& r, const Value& v) { r.width = rj::read_u64(v); }},
    {"height", true, [](escpos::RasterImage& r, const Value& v) { r.height = rj::read_u64(v); }},
    {"bits", true, [](escpos::RasterImage& r, const Value& v) { r.bits = rj::read_bytes(v); }},
};

// Only text is required. The other ten keys are optional, so a bare {"text": ...} line prints
// plain text with every flag false.
const Member<escpos::PrintLine> kPrintLine[] = {
    {"text", true, [](escpos::PrintLine& l, const Value& v) { l.text = rj::read_string(v); }},
    {"bold", false, [](escpos::PrintLine& l, const Value& v) { l.bold = rj::read_bool(v); }},
    {"center", false, [](escpos::PrintLine& l, const Value& v) { l.center = rj::read_bool(v); }},
    {"double_height", false, [](escpos::PrintLine& l, const Value& v) { l.double_height = rj::read_bool(v); }},
    {"double_width", false, [](escpos::PrintLine& l, const Value& v) { l.double_width = rj::read_bool(v); }},
    {"qr", false, [](escpos::PrintLine& l, const Value& v) { l.qr = opt_string(v); }},
    {"image", false,
     [](escpos::PrintLine& l, const Value& v) {
       // Images nest the raster table, so a bad image is reported through the RasterImage reader's
       // own texts.
       l.image = rj::read_opt(v, [](const Value& e) { return escpos::read_raster_image(e); });
     }},
    {"barcode", false, [](escpos::PrintLine& l, const Value& v) { l.barcode = opt_string(v); }},
    {"barcode_format", false, [](escpos::PrintLine& l, const Value& v) { l.barcode_format = opt_string(v); }},
    {"reverse", false, [](escpos::PrintLine& l, const Value& v) { l.reverse = rj::read_bool(v); }},
    {"cut", false, [](escpos::PrintLine& l, const Value& v) { l.cut = rj::read_bool(v); }},
};

// Target and lines are required. trailing_feed is read unsigned and line_spacing signed, each
// wrapped in read_opt so that either may be left unset.
const Member<ThermalPrintRequest> kRequest[] = {
    {"target", true, [](ThermalPrintRequest& r, const Value& v) { r.target = read_printer_target(v); }},
    {"lines", true,
     [](ThermalPrintRequest& r, const Value& v) {
       r.lines = rj::read_seq(v, [](const Value& e) { return escpos::read_print_line(e); });
     }},
    {"cut", false, [](ThermalPrintRequest& r, const Value& v) { r.cut = rj::read_bool(v); }},
    {"open_drawer", false, [](ThermalPrintRequest& r, const Value& v) { r.open_drawer = rj::read_bool(v); }},
    {"trailing_feed", false,
     [](ThermalPrintRequest& r, const Value& v) {
       r.trailing_feed = rj::read_opt(v, [](const Value& e) { return rj::read_u64(e); });
     }},
    {"line_spacing", false,
     [](ThermalPrintRequest& r, const Value& v) {
       r.line_spacing = rj::read_opt(v, [](const Value& e) { return rj::read_i64(e); });
     }},
};

}  // namespace

escpos::RasterImage escpos::read_raster_image(const Value& v) {
  RasterImage r;
  // The two texts give the record's name for the reader's error messages. The element counts match
  // the table sizes: 3 here, 11 for PrintLine and 6 for the request.
  rj::read_record(v, r, kRasterImage, "struct RasterImage", "struct RasterImage with 3 elements");
  return r;
}

escpos::PrintLine escpos::read_print_line(const Value& v) {
  PrintLine l;
  rj::read_record(v, l, kPrintLine, "struct PrintLine", "struct PrintLine with 11 elements");
  return l;
}

ThermalPrintRequest read_thermal_print_request(const Value& v) {
  ThermalPrintRequest r;
  rj::read_record(v, r, kRequest, "struct ThermalPrintRequest", "struct ThermalPrintRequest with 6 elements");
  return r;
}

}  // namespace nuvra::printer
