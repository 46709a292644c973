// url::parse on arbitrary bytes, alone and against a base; a URL's
// serialization must parse back to the same serialization.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/pattern.h"
#include "url/url.h"

namespace {

void check_idempotent(const nuvra::url::Url& url) {
  const std::string href = url.href();
  auto again = nuvra::url::parse(href);
  if (!again.ok() || again->href() != href) std::abort();
  (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto base = nuvra::url::parse("https://user:pw@example.com:8443/a/b/c?q=1#f");
  static const auto file_base = nuvra::url::parse("file:///C:/dir/file");
  static const auto pattern = nuvra::url::OriginPattern::compile("https://*.nuvra.app");
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto url = nuvra::url::parse(input);
  if (url.ok()) {
    check_idempotent(url.value());
    (void)pattern->matches(url.value());
  }
  for (const auto* b : {&base.value(), &file_base.value()}) {
    auto rel = nuvra::url::parse(input, b);
    if (rel.ok()) check_idempotent(rel.value());
  }
  // A domain's ASCII form is ASCII.
  if (auto ascii = nuvra::url::domain_to_ascii(input, size % 2 == 0))
    for (char c : *ascii)
      if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  return 0;
}
