// Document titles: never empty, at most 80 scalars, no control characters,
// valid UTF-8 in and out, made of the input's characters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/unicode.h"
#include "printer/document/document.h"

using namespace nuvra;
using namespace nuvra::printer::document;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const bool valid = unicode::is_valid_utf8(in);
  const std::string title = clean_title(in);
  if (title.empty()) abort();
  if (!unicode::is_valid_utf8(title)) abort();
  size_t scalars = 0;
  size_t i = 0;
  while (i < title.size()) {
    const char32_t c = unicode::next_scalar(title, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) abort();
    ++scalars;
  }
  if (scalars > MAX_TITLE_CHARS) abort();
  // Otherwise the title is the input's own characters, in their order.
  if (title != kDefaultTitle && valid) {
    size_t at = 0;
    for (size_t t = 0; t < title.size();) {
      const char32_t want = unicode::next_scalar(title, t);
      bool found = false;
      while (at < in.size() && !found) found = unicode::next_scalar(in, at) == want;
      if (!found) abort();
    }
  }
  return 0;
}
