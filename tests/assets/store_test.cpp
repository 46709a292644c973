/*
 * Tests the frontend asset store built once from the fixture tables, checking it against the
 * fixture directory on disk. The tests cover how a request URL resolves to a stored key, a content
 * type and an optional policy header, and that every file round-trips byte for byte with identical
 * files sharing one stream. They also cover the SHA-256 sources of script files and inline scripts
 * that the policy gains, fresh nonces on each page load, UTF-8 repair of page bodies and policy
 * extension. Local helpers read files, build hash sources, split a header into directives and pull
 * nonce attributes out of served bodies.
 */
#include "assets/store.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "assets/policy.h"

namespace nuvra::assets {
// Declared here so the tests can build the store from the same tables and also inspect the tables'
// stream list directly.
const Tables& fixture_tables();
}

namespace {

namespace fs = std::filesystem;
using nuvra::assets::FrontendStore;
using nuvra::assets::HashEntry;
using nuvra::assets::HashKind;
using nuvra::assets::kContentSecurityPolicy;

// Function-local static: built on first use and shared by every test, so each test sees the same
// stored pointers; serve still yields fresh nonces per call.
const FrontendStore& fixture() {
  static const FrontendStore store(nuvra::assets::fixture_tables());
  return store;
}

// Keys are "/" plus paths relative to this directory, which the round-trip test compares against
// every regular file it holds.
fs::path fixture_dir() { return NUVRA_ASSETS_FIXTURE_DIR; }

// Binary mode so bodies compare byte for byte; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A CSP hash source is the 32-byte SHA-256 digest in padded standard base64 (44 characters)
// wrapped as 'sha256-…', 8 + 44 + 1 = 53 characters, which the hash test checks. sodium_init
// returns 1 once already initialized, so GE 0 accepts repeated calls.
std::string sha256_source(std::string_view bytes) {
  EXPECT_GE(sodium_init(), 0);
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The encoded length counts the terminating NUL, which is where std::string(b64) stops.
  char b64[sodium_base64_ENCODED_LEN(sizeof d, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// The sources of one directive of a policy header.
std::vector<std::string> directive(const std::string& csp, const std::string& name) {
  std::vector<std::string> out;
  std::istringstream parts(csp);
  std::string part;
  // Each ';' part's first word is the directive name, and the rest are its sources. A missing
  // directive gives an empty vector, and a repeated one has its sources concatenated.
  while (std::getline(parts, part, ';')) {
    std::istringstream w(part);
    std::string first, word;
    w >> first;
    if (first != name) continue;
    while (w >> word) out.push_back(word);
  }
  return out;
}

std::vector<std::string> nonce_attributes(const std::string& body) {
  std::vector<std::string> out;
  // Only decimal nonces match, so a non-numeric nonce shows up as a missing attribute; results
  // come in document order.
  static const std::regex re("nonce=\"([0-9]+)\"");
  for (auto it = std::sregex_iterator(body.begin(), body.end(), re); it != std::sregex_iterator();
       ++it)
    out.push_back((*it)[1]);
  return out;
}

// One expectation: the stored key the URL resolves to, the content type, and whether a policy
// header comes back.
struct ServeCase {
  const char* url;
  const char* key;
  const char* type;
  bool csp;
};

// Lets gtest label each failing instance by its URL instead of raw bytes.
void PrintTo(const ServeCase& c, std::ostream* os) { *os << c.url; }

class Serve : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serve, FindsKeyTypeAndPolicy) {
  const ServeCase& c = GetParam();
  const auto r = fixture().serve(c.url, kContentSecurityPolicy);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->key, c.key);
  EXPECT_EQ(r->content_type, c.type);
  EXPECT_EQ(r->csp.has_value(), c.csp);
  if (!c.csp) {
    // Only results without a policy are checked against disk, since page bodies get nonces;
    // substr(1) drops the leading "/", and u8path keeps a UTF-8 key such as the café case mapping
    // to its file name.
    EXPECT_EQ(r->body, read_file(fixture_dir() / fs::u8path(r->key.substr(1))));
  }
}

// Percent escapes are decoded before lookup and a trailing slash or doubled leading slash still
// finds the file. Unknown paths, an undecodable escape and another origin all fall back to
// /index.html with a policy. Only HTML results carry a policy, and the .map case expects
// text/html.
INSTANTIATE_TEST_SUITE_P(
    Paths, Serve,
    ::testing::Values(
        ServeCase{"nuvra://localhost", "/index.html", "text/html", true},
        ServeCase{"nuvra://localhost/", "/index.html", "text/html", true},
        ServeCase{"nuvra://localhost/#olvidar", "/index.html", "text/html", true},
        ServeCase{"nuvra://localhost/identificar", "/identificar.html", "text/html", true},
        ServeCase{"nuvra://localhost/identificar.html/", "/identificar.html", "text/html", true},
        ServeCase{"nuvra://localhost/identificar%2ejs", "/identificar.js", "text/javascript", false},
        ServeCase{"nuvra://localhost/identificar%2Ejs?v=2#x", "/identificar.js", "text/javascript", false},
        ServeCase{"nuvra://localhost//identificar.js", "/identificar.js", "text/javascript", false},
        ServeCase{"nuvra://localhost/index.txt?_rsc=1", "/index.txt", "text/plain", false},
        ServeCase{"nuvra://localhost/INDEX.HTML", "/index.html", "text/html", true},
        ServeCase{"nuvra://localhost/no/such/page", "/index.html", "text/html", true},
        ServeCase{"nuvra://localhost/%ZZ", "/index.html", "text/html", true},
        // The type follows the requested path, not the key found.
        ServeCase{"nuvra://localhost/missing.css", "/index.html", "text/css", true},
        ServeCase{"nuvra://localhost/404", "/404.html", "text/html", true},
        ServeCase{"nuvra://localhost/_not-found", "/_not-found.html", "text/html", true},
        ServeCase{"nuvra://localhost/dir", "/dir/index.html", "text/html", true},
        ServeCase{"nuvra://localhost/dir/", "/dir/index.html", "text/html", true},
        ServeCase{"nuvra://localhost/data.json", "/data.json", "application/json", false},
        ServeCase{"nuvra://localhost/_next/static/app.js", "/_next/static/app.js", "text/javascript", false},
        ServeCase{"nuvra://localhost/_next/static/app.js.map", "/_next/static/app.js.map", "text/html", false},
        ServeCase{"nuvra://localhost/font.woff2", "/font.woff2", "application/font-woff", false},
        ServeCase{"nuvra://localhost/caf%C3%A9.txt", "/caf\xc3\xa9.txt", "text/plain", false},
        // Another origin is no path on ours.
        ServeCase{"https://example.com/identificar.js", "/index.html", "text/html", true}));

// Identical files must share one stream: the stream count equals the number of distinct contents,
// and equal-content pairs return the same data() pointer. get is an exact lookup, so case changes,
// a missing leading slash, a trailing slash and the empty key all fail.
TEST(Store, EveryFileRoundTripsAndIdenticalFilesShareOneStream) {
  std::set<std::string> contents;
  std::vector<std::string> keys;
  for (const auto& e : fs::recursive_directory_iterator(fixture_dir())) {
    if (!e.is_regular_file()) continue;
    keys.push_back("/" + e.path().lexically_relative(fixture_dir()).generic_string());
    contents.insert(read_file(e.path()));
    EXPECT_EQ(fixture().get(keys.back()), read_file(e.path())) << keys.back();
  }
  std::sort(keys.begin(), keys.end());
  const auto stored = fixture().keys();
  EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.end()), keys);
  EXPECT_EQ(nuvra::assets::fixture_tables().streams.size(), contents.size());
  EXPECT_EQ(fixture().stored("/index.txt").data(), fixture().stored("/__next._full.txt").data());
  EXPECT_EQ(fixture().stored("/404.html").data(), fixture().stored("/_not-found.html").data());
  EXPECT_NE(fixture().stored("/index.txt").data(), fixture().stored("/data.json").data());

  EXPECT_FALSE(fixture().get("/INDEX.HTML"));
  EXPECT_FALSE(fixture().get("index.html"));
  EXPECT_FALSE(fixture().get("/index.html/"));
  EXPECT_FALSE(fixture().get(""));
}

// Every page's list starts with the hashes of the script files (app.js, then identificar.js), then
// its own inline scripts in document order. Each entry is a script hash of 53 characters. Pages
// without inline scripts and unknown keys get only the script-file list.
TEST(Store, GlobalHashesCoverEveryScriptFileAndPagesTheirInlineScripts) {
  const std::vector<std::string> global = {
      sha256_source(read_file(fixture_dir() / "_next/static/app.js")),
      sha256_source(read_file(fixture_dir() / "identificar.js"))};
  auto texts = [](const std::vector<HashEntry>& hs) {
    std::vector<std::string> out;
    for (const auto& h : hs) {
      EXPECT_EQ(h.kind, HashKind::kScript);
      EXPECT_EQ(h.text.size(), 53u);
      out.emplace_back(h.text);
    }
    return out;
  };
  // Not the src script, the empty one or the commented one; document order.
  auto index = global;
  index.push_back(sha256_source("self.first = 1;"));
  index.push_back(sha256_source("self.second = \"</div>\";"));
  EXPECT_EQ(texts(fixture().hashes("/index.html")), index);

  auto not_found = global;
  not_found.push_back(sha256_source("self.__notFound = [1, 2];"));
  EXPECT_EQ(texts(fixture().hashes("/404.html")), not_found);
  EXPECT_EQ(texts(fixture().hashes("/_not-found.html")), not_found);
  EXPECT_EQ(texts(fixture().hashes("/identificar.html")), global);
  EXPECT_EQ(texts(fixture().hashes("/no-such-page.html")), global);

  // The served header's script-src is 'self' followed by exactly that list, style-src stays as
  // configured because this page has no style nonces, and the body goes out unchanged.
  const auto r = fixture().serve("nuvra://localhost/", kContentSecurityPolicy);
  ASSERT_TRUE(r && r->csp);
  auto script_src = index;
  script_src.insert(script_src.begin(), "'self'");
  EXPECT_EQ(directive(*r->csp, "script-src"), script_src);
  EXPECT_EQ(directive(*r->csp, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'"}));
  EXPECT_EQ(directive(*r->csp, "frame-src"), std::vector<std::string>{"'none'"});
  EXPECT_EQ(r->body, read_file(fixture_dir() / "index.html"));
}

// A comment ends where the HTML tokenizer ends it: "<!-->" and "<!--->" at
// once, "--!>" like "-->"; the scripts after them run and need their hashes.
TEST(Store, InlineScriptsAfterCommentsClosedAtOnceCarryTheirHashes) {
  // The expected list starts from an unknown key's hashes, which are just the script-file ones,
  // followed by the six inline scripts in order.
  std::vector<std::string> want;
  for (const auto& h : fixture().hashes("/no-such-page.html")) want.emplace_back(h.text);
  for (const char* text : {"self.__ran = [];", "__ran.push('afterEmpty');", "__ran.push('afterDash');",
                           "__ran.push('afterBang');", "__ran.push('afterDashes');", "__ran.push('last');"})
    want.push_back(sha256_source(text));
  std::vector<std::string> got;
  for (const auto& h : fixture().hashes("/comments.html")) got.emplace_back(h.text);
  EXPECT_EQ(got, want);
}

// Three loads of the same page: each replaces the placeholder, carries exactly one nonce, admits
// it in style-src, and never repeats an earlier load's nonce.
TEST(Store, EachHtmlLoadGetsFreshNoncesThatItsHeaderAdmits) {
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const auto r = fixture().serve("nuvra://localhost/identificar.html", kContentSecurityPolicy);
    ASSERT_TRUE(r && r->csp);
    EXPECT_EQ(r->body.find(nuvra::assets::kStyleNoncePlaceholder), std::string::npos);
    const auto nonces = nonce_attributes(r->body);
    ASSERT_EQ(nonces.size(), 1u);
    EXPECT_EQ(directive(*r->csp, "style-src"),
              (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonces[0] + "'"}));
    EXPECT_TRUE(seen.insert(nonces[0]).second) << "nonce repeated: " << nonces[0];
  }

  // Each occurrence its own nonce, in order; the script token goes to script-src.
  const auto r = fixture().serve("nuvra://localhost/nonces", kContentSecurityPolicy);
  ASSERT_TRUE(r && r->csp);
  // Two style occurrences and one script occurrence; only the style nonces go to style-src, and
  // the script nonce is the last script-src source.
  const auto nonces = nonce_attributes(r->body);
  ASSERT_EQ(nonces.size(), 3u);
  EXPECT_NE(nonces[0], nonces[1]);
  EXPECT_EQ(directive(*r->csp, "style-src"),
            (std::vector<std::string>{"'self'", "'unsafe-inline'", "'nonce-" + nonces[0] + "'",
                                      "'nonce-" + nonces[1] + "'"}));
  const auto script_src = directive(*r->csp, "script-src");
  EXPECT_EQ(script_src.back(), "'nonce-" + nonces[2] + "'");
}

TEST(Store, PagesAreSentAsUtf8WithInvalidBytesReplaced) {
  // Page bodies are re-encoded so that each invalid byte becomes the UTF-8 form of U+FFFD.
  const auto r = fixture().serve("nuvra://localhost/latin1", kContentSecurityPolicy);
  ASSERT_TRUE(r && r->csp);
  EXPECT_EQ(r->body, "<!DOCTYPE html><p>caf\xef\xbf\xbd \xef\xbf\xbd ok</p>\n");
  // Other files go out byte for byte.
  EXPECT_EQ(fixture().serve("nuvra://localhost/font.woff2", kContentSecurityPolicy)->body,
            read_file(fixture_dir() / "font.woff2"));
}

// With no policy, no header is produced and the page is served exactly as stored, placeholder
// included.
TEST(Store, WithoutPolicyPagesGoOutAsStored) {
  const auto r = fixture().serve("nuvra://localhost/identificar.html", std::nullopt);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->csp);
  EXPECT_EQ(r->body, read_file(fixture_dir() / "identificar.html"));
}

// Pins the configured policy text, so any change to it has to be made here as well.
TEST(Policy, ConfiguredTextNamesOnlyWhatTheShellUses) {
  EXPECT_EQ(kContentSecurityPolicy,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; "
            "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'");
}

// Separators are normalized to "; " and single spaces. An existing script-src gains 'self' and the
// script hashes, and a missing style-src is added with 'self', the style hashes and the style
// nonces. default-src is left as it is, even when it is 'none'. With nothing to add, no directive
// is created and the text comes back unchanged.
TEST(Policy, ExtensionAddsSelfAndMissingDirectivesAndKeepsTheRest) {
  const HashEntry hashes[] = {{HashKind::kScript, "'sha256-a'"}, {HashKind::kStyle, "'sha256-b'"}};
  const std::string style_nonce[] = {"7"};
  EXPECT_EQ(nuvra::assets::extend_policy("default-src 'none';  img-src data: ;script-src https:",
                                         hashes, {}, style_nonce),
            "default-src 'none'; img-src data:; script-src https: 'self' 'sha256-a'; "
            "style-src 'self' 'sha256-b' 'nonce-7'");
  EXPECT_EQ(nuvra::assets::extend_policy("default-src 'self'", {}, {}, {}), "default-src 'self'");
}

// Uses the real embedded frontend rather than the fixture. The served page must admit its nonce
// and the hash of the shipped identificar.js. describe_for_probe reports key, type, a null csp for
// non-pages, body and byte count.
TEST(EmbeddedFrontend, IdentificationPageAndItsScript) {
  const auto page = nuvra::assets::serve("nuvra://localhost/identificar.html");
  ASSERT_TRUE(page && page->csp);
  EXPECT_EQ(page->key, "/identificar.html");
  const auto nonces = nonce_attributes(page->body);
  ASSERT_EQ(nonces.size(), 1u);
  EXPECT_NE(page->csp->find("'nonce-" + nonces[0] + "'"), std::string::npos);
  EXPECT_NE(page->body.find("<div id=\"number\" aria-live=\"polite\"></div>"), std::string::npos);

  const std::string script = read_file(fs::path(NUVRA_FRONTEND_DIR) / "identificar.js");
  const auto script_src = directive(*page->csp, "script-src");
  EXPECT_EQ(script_src.front(), "'self'");
  EXPECT_NE(std::find(script_src.begin(), script_src.end(), sha256_source(script)),
            script_src.end());

  const auto probe = nuvra::assets::describe_for_probe("nuvra://localhost/identificar%2Ejs");
  EXPECT_EQ(probe["key"], "/identificar.js");
  EXPECT_EQ(probe["type"], "text/javascript");
  EXPECT_TRUE(probe["csp"].is_null());
  EXPECT_EQ(probe["body"], script);
  EXPECT_EQ(probe["bytes"], script.size());

  const auto start = nuvra::assets::describe_for_probe("nuvra://localhost");
  EXPECT_EQ(start["key"], "/index.html");
  EXPECT_TRUE(start["csp"].is_string());
}

}  // namespace
