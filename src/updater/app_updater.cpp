/*
 * Checks the configured https endpoints for a newer release, then downloads and verifies its
 * package. AppUpdater::build validates the endpoints and the running version. check fills each
 * endpoint's placeholders, fetches it through https_get and hands the first 2xx body to
 * evaluate_manifest, which validates the whole manifest and picks this platform's entry. download
 * fetches the package with the same client and verifies the received bytes, and
 * download_and_install passes them on to install_package. In test builds the settings can be
 * replaced through a mutex-guarded global that updater_settings reads.
 */
#include "updater/app_updater.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "http/http.h"
#include "nuvra/build_settings.h"
#include "updater/installer.h"
#include "url/url.h"

namespace nuvra::updater {

namespace {

// Guards g_override so that a write by testing::override_settings never overlaps a read in
// updater_settings.
std::mutex g_override_mu;
// Empty until a test installs settings, and consulted only when build::kTestBuild is set.
std::optional<UpdaterSettings> g_override;

// No manifest comes near this; a longer one fails the check while it arrives.
constexpr uint64_t kMaxManifestBytes = 1 << 20;

// status is the HTTP code the client reports; body never exceeds the max_body limit the client was
// given.
struct HttpAnswer {
  long status = 0;
  std::vector<uint8_t> body;
};

// One GET over https, redirects included, of a body of at most `max_body`
// bytes; the certificate is checked against the system's trust store (a test
// anchor in its place in test builds). Errors are the client's text.
Result<HttpAnswer> https_get(const std::string& url, const char* accept, std::chrono::milliseconds timeout,
                             uint64_t max_body, const UpdaterSettings& settings) {
  http::Options options;
  options.protocols = "https";
  options.max_redirects = 10;
  options.max_body = max_body;
  // The agent reads as `<package name>/<version>`, using the version from settings, which a test
  // override may have replaced.
  options.user_agent = std::string(config::package_info().build_package_name) + "/" + settings.current_version;
  // Outside test builds ca_file keeps its default, so an extra_ca_file in the settings has no
  // effect there.
  if (build::kTestBuild) options.ca_file = settings.extra_ca_file;
  // Every failure, client construction included, is prefixed with the requested URL.
  auto fail = [&](const std::string& reason) { return err("error sending request for url (" + url + "): " + reason); };
  auto client = http::Client::make(options);
  if (!client) return fail(client.error());
  http::Exchange got =
      client->perform({url, false, "", {std::string("Accept: ") + accept}}, std::chrono::steady_clock::now() + timeout);
  // Only a non-empty error text counts as failure; an exchange that completed with any status, 4xx
  // and 5xx included, is returned for the caller to judge.
  if (!got.error.empty()) return fail(got.error);
  return HttpAnswer{got.status, std::move(got.body)};
}

// Percent-encodes each byte outside letters, digits and `-._~`, with uppercase hex; for example
// "1.2.0+b 1" becomes "1.2.0%2Bb%201".
std::string percent_encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low: byte 0xC3 gives "%C3".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes just past the inserted text, so a replacement that itself contains `from`
  // is not replaced again and the loop always ends.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
}

// RFC 3339 date-time: YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM).
std::optional<std::string> rfc3339_problem(const std::string& s) {
  // True only when n bytes from `at` exist and are all ASCII digits; a span running past the end
  // gives false instead of reading out of bounds.
  auto digits = [&](size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
      if (s[i] < '0' || s[i] > '9') return false;
    return true;
  };
  // Called only on spans that digits has already accepted, so stoi always sees two or four digits.
  auto num = [&](size_t at, size_t n) { return std::stoi(s.substr(at, n)); };
  // The length check runs before any direct indexing: the shortest valid text, 19 characters of
  // date and time plus a one-letter Z, is 20 long, so s[4] to s[19] all exist.
  if (!digits(0, 4) || s.size() < 20 || s[4] != '-' || !digits(5, 2) || s[7] != '-' || !digits(8, 2))
    return "the date is not YYYY-MM-DD";
  // A lowercase t and a space are accepted as well as T.
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return "missing the time separator";
  if (!digits(11, 2) || s[13] != ':' || !digits(14, 2) || s[16] != ':' || !digits(17, 2))
    return "the time is not HH:MM:SS";
  const int month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2), second = num(17, 2);
  // February is listed with 29 days; the leap test below rejects day 29 in other years.
  static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return "the month is out of range";
  const int year = num(0, 4);
  // A year divisible by 100 is a leap year only when it is also divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day < 1 || day > mdays[month - 1] || (month == 2 && day == 29 && !leap)) return "the day is out of range";
  // A second of 60 is allowed, for a leap second.
  if (hour > 23 || minute > 59 || second > 60) return "the time is out of range";
  // Position 19 is just past HH:MM:SS; the optional fraction and then the offset are read from
  // here.
  size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const size_t start = at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot must be followed by at least one digit; any number of digits is accepted.
    if (at == start) return "the fraction of a second is empty";
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    // Needs sign, two digits, a colon and two digits; the at + 3 >= size test keeps the read of
    // s[at + 3] inside the string.
    if (!digits(at + 1, 2) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(at + 4, 2)) return "bad offset";
    if (num(at + 1, 2) > 23 || num(at + 4, 2) > 59) return "the offset is out of range";
    // Skips the six offset characters: for "+05:30" at position 19, `at` becomes 25, which must
    // then equal the length.
    at += 6;
  } else {
    return "missing the UTC offset";
  }
  if (at != s.size()) return "trailing characters";
  return std::nullopt;
}

// `name` is used only when `version` is absent; a `version` of the wrong type is an error even if
// `name` holds a valid string.
Result<std::string> manifest_version(const nlohmann::json& m) {
  const nlohmann::json* v = nullptr;
  if (auto it = m.find("version"); it != m.end()) v = &*it;
  else if (auto it2 = m.find("name"); it2 != m.end()) v = &*it2;
  if (!v) return err("missing field `version`");
  if (!v->is_string()) return err("invalid type: expected a string for `version`");
  std::string text = v->get<std::string>();
  size_t skip = 0;
  while (skip < text.size() && text[skip] == 'v') ++skip;
  text.erase(0, skip);
  if (!parse_semver(text).ok()) return err("invalid version `" + text + "`: not a semantic version");
  return text;
}

// Both keys must exist before their types are checked, so a missing field is reported ahead of a
// wrong type; the url must parse, but no scheme is required here.
Result<std::pair<std::string, std::string>> entry_of(const nlohmann::json& e) {
  if (!e.is_object()) return err("invalid type: expected a map for a platform entry");
  auto url = e.find("url");
  if (url == e.end()) return err("missing field `url`");
  auto sig = e.find("signature");
  if (sig == e.end()) return err("missing field `signature`");
  if (!url->is_string() || !url::parse(url->get<std::string>()).ok()) return err("invalid value for `url`");
  if (!sig->is_string()) return err("invalid type: expected a string for `signature`");
  return std::make_pair(url->get<std::string>(), sig->get<std::string>());
}

}  // namespace

UpdaterSettings updater_settings(const nlohmann::json& plugin_settings, const std::string& running_version) {
  UpdaterSettings s;
  // pubkey is taken only from an object whose `pubkey` is a string; otherwise it stays empty.
  if (auto key = plugin_settings.find("pubkey"); plugin_settings.is_object() && key != plugin_settings.end() &&
                                                  key->is_string())
    s.pubkey = key->get<std::string>();
  s.current_version = running_version;
  if (build::kTestBuild) {
    std::lock_guard lock(g_override_mu);
    // An override replaces pubkey and version only where its own are non-empty, but its
    // extra_ca_file is always taken, even when empty.
    if (g_override) {
      if (!g_override->pubkey.empty()) s.pubkey = g_override->pubkey;
      if (!g_override->current_version.empty()) s.current_version = g_override->current_version;
      s.extra_ca_file = g_override->extra_ca_file;
    }
  }
  return s;
}

namespace testing {
// Passing std::nullopt removes the override, so later calls use the plugin settings and running
// version alone.
void override_settings(std::optional<UpdaterSettings> settings) {
  std::lock_guard lock(g_override_mu);
  g_override = std::move(settings);
}
}  // namespace testing

// The IANA HTTP Status Code Registry; 306 and 418 are reserved there ("(Unused)")
// and carry no phrase.
const char* reason_phrase(long status) {
  // Used only to build the download failure text; any code not listed falls to the placeholder.
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 104: return "Upload Resumption Supported";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

Result<AppUpdater> AppUpdater::build(const UpdaterSettings& settings, std::vector<std::string> endpoints,
                                     std::chrono::milliseconds check_timeout) {
  // Every endpoint must parse with scheme https before anything else is checked; an empty list is
  // accepted, and check then fails with its initial error text.
  for (const auto& e : endpoints) {
    auto u = url::parse(e);
    if (!u.ok() || u->scheme != "https")
      return err("The configured updater endpoint must use a secure protocol like `https`.");
  }
  // The running version must be a semantic version; it is parsed once here and kept as current_
  // for the comparisons in check.
  auto current = parse_semver(settings.current_version);
  if (!current.ok()) return err("invalid running version `" + settings.current_version + "`");
  AppUpdater u;
  u.settings_ = settings;
  u.current_ = current.value();
  u.endpoints_ = std::move(endpoints);
  u.check_timeout_ = check_timeout;
  return u;
}

std::string AppUpdater::fill_placeholders(const std::string& endpoint, const std::string& current_version) {
  std::string s = endpoint;
  // Only current_version is percent-encoded; the target, arch and bundle type constants are
  // inserted as they are.
  const std::pair<const char*, std::string> values[] = {
      {"target", kTarget},
      {"arch", kArch},
      {"bundle_type", kBundleType},
      {"current_version", percent_encode_component(current_version)},
  };
  for (const auto& [name, value] : values) {
    // The encoded %7B%7B...%7D%7D form is filled as well as the literal braces, so an endpoint
    // stored with encoded braces still gets its values.
    replace_all(s, std::string("%7B%7B") + name + "%7D%7D", value);
    replace_all(s, std::string("{{") + name + "}}", value);
  }
  return s;
}

namespace {

// No manifest nests this deep; deeper text is refused while it is read.
constexpr int kMaxManifestDepth = 64;

// The JSON reader's own text, without its "[json.exception...] " tag.
std::string reader_text(const std::exception& e) {
  std::string what = e.what();
  // Only a leading tag is removed: for "[json.exception.parse_error.101] parse error ..."
  // everything up to and including the first "] " goes, leaving "parse error ...".
  if (what.rfind("[json.exception.", 0) == 0)
    if (auto at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
  return what;
}

// The whole manifest is validated before the versions are compared, so a malformed field is an
// error even when the release turns out not to be newer.
Result<std::optional<Release>> read_manifest(std::string_view body, const SemVer& current) {
  struct TooDeep {};
  nlohmann::json m;
  try {
    // The callback throws once an object or array opens at a depth of kMaxManifestDepth or more;
    // the parser's own exceptions pass through to evaluate_manifest.
    m = nlohmann::json::parse(body, [](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
      if ((event == nlohmann::json::parse_event_t::object_start ||
           event == nlohmann::json::parse_event_t::array_start) &&
          depth >= kMaxManifestDepth)
        throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    return err("the release manifest nests more than " + std::to_string(kMaxManifestDepth) + " levels deep");
  }
  if (!m.is_object()) return err("invalid type: expected a release manifest object");
  auto version = manifest_version(m);
  if (!version.ok()) return err(version.error());
  // pub_date is optional: absent or null is accepted, otherwise it must be an RFC 3339 string.
  if (auto pd = m.find("pub_date"); pd != m.end() && !pd->is_null()) {
    if (!pd->is_string()) return err("invalid type: expected a string for `pub_date`");
    if (auto problem = rfc3339_problem(pd->get<std::string>()))
      return err("invalid value for `pub_date`: " + *problem);
  }
  std::optional<std::pair<std::string, std::string>> entry;
  // Lookup order is `<target>-<arch>-<bundle_type>` first, then `<target>-<arch>`; the same two
  // keys appear in the not-found message.
  const std::string keys[] = {std::string(kTarget) + "-" + kArch + "-" + kBundleType, std::string(kTarget) + "-" + kArch};
  if (auto platforms = m.find("platforms"); platforms != m.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return err("invalid type: expected a map for `platforms`");
    // Every platform entry is validated, not just the chosen one, so a malformed entry for another
    // platform fails the whole check.
    for (const auto& [k, v] : platforms->items()) {
      auto e = entry_of(v);
      if (!e.ok()) return err(e.error());
    }
    for (const auto& key : keys) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        // value() cannot fail here because the loop above has already validated this entry.
        entry = entry_of(*it).value();
        break;
      }
    }
  } else {
    // Without `platforms` the top level itself must carry url and signature; missing and null get
    // the same message.
    auto url = m.find("url");
    if (url == m.end() || url->is_null()) return err("the `url` field was not set on the updater response");
    auto sig = m.find("signature");
    if (sig == m.end() || sig->is_null()) return err("the `signature` field was not set on the updater response");
    if (!url->is_string() || !url::parse(url->get<std::string>()).ok()) return err("invalid value for `url`");
    if (!sig->is_string()) return err("invalid type: expected a string for `signature`");
    entry = std::make_pair(url->get<std::string>(), sig->get<std::string>());
  }
  if (!entry)
    return err("None of the fallback platforms `[\"" + keys[0] + "\", \"" + keys[1] +
               "\"]` were found in the response `platforms` object");
  // Newer only when strictly above the running version.
  if (compare_total(parse_semver(version.value()).value(), current) <= 0) return std::optional<Release>();
  // No download timeout is set, so fetch_and_verify falls back to its 300-second default.
  return std::optional<Release>(Release{version.value(), entry->first, entry->second, std::nullopt});
}

}  // namespace

// Whatever the body holds, the answer is a value: the reader's exceptions
// (a number out of range among them) are its error texts.
Result<std::optional<Release>> AppUpdater::evaluate_manifest(std::string_view body, const SemVer& current) {
  // Any std::exception, from the parser or from a value access, becomes an error text; TooDeep is
  // handled inside read_manifest and never reaches here.
  try {
    return read_manifest(body, current);
  } catch (const std::exception& e) {
    return err(reader_text(e));
  }
}

Result<std::optional<Release>> AppUpdater::check() const {
  // Each failing endpoint overwrites this text, so when none succeeds the error reported is the
  // last endpoint's.
  std::string last_error = "no endpoint to check";
  for (const auto& endpoint : endpoints_) {
    const std::string filled = fill_placeholders(endpoint, settings_.current_version);
    auto parsed = url::parse(filled);
    if (!parsed.ok()) {
      last_error = "invalid endpoint URL `" + filled + "`: " + parsed.error();
      continue;
    }
    auto answer = https_get(parsed->href(), "application/json", check_timeout_, kMaxManifestBytes, settings_);
    if (!answer.ok()) {
      last_error = answer.error();
      continue;
    }
    // 204 means no update and ends the search without trying further endpoints.
    if (answer->status == 204) return std::optional<Release>();
    // Any other status outside 2xx moves on to the next endpoint.
    if (answer->status < 200 || answer->status > 299) {
      last_error = "Could not fetch a valid release JSON from the remote";
      continue;
    }
    // The first 2xx answer decides: a manifest error here is returned without trying later
    // endpoints.
    return evaluate_manifest(
        std::string_view(reinterpret_cast<const char*>(answer->body.data()), answer->body.size()), current_);
  }
  return err(last_error);
}

std::variant<std::vector<uint8_t>, DownloadError> AppUpdater::download(const Release& release) const {
  // Any std::exception thrown while fetching or verifying becomes a kOther error, so callers
  // always get a value.
  try {
    return fetch_and_verify(release);
  } catch (const std::exception& e) {
    return DownloadError{DownloadErrorClass::kOther, e.what()};
  }
}

std::variant<std::vector<uint8_t>, DownloadError> AppUpdater::fetch_and_verify(const Release& release) const {
  // Each download is capped at kMaxReleaseBytes, and its timeout becomes the absolute deadline
  // passed to https_get.
  const auto timeout = release.download_timeout.value_or(std::chrono::seconds(300));
  auto answer = https_get(release.url, "application/octet-stream",
                          std::chrono::duration_cast<std::chrono::milliseconds>(timeout), kMaxReleaseBytes, settings_);
  if (!answer.ok()) return DownloadError{DownloadErrorClass::kOther, answer.error()};
  // A status outside 2xx is reported with its code and phrase, backticks included, for example
  // "`Download request failed with status: 404 Not Found`".
  if (answer->status < 200 || answer->status > 299)
    return DownloadError{DownloadErrorClass::kOther, "`Download request failed with status: " +
                                                          std::to_string(answer->status) + " " +
                                                          reason_phrase(answer->status) + "`"};
  // Verified where it arrived: the package is held once.
  std::vector<uint8_t>& bytes = answer->body;
  // The signature and the release version are checked against the bytes; each outcome maps to an
  // error class, and a decode error counts as kOther.
  const Verification v = verify_release(settings_.pubkey, release.signature, bytes, release.version);
  switch (v.outcome) {
    case VerifyOutcome::kOk: break;
    case VerifyOutcome::kVerifierFailure: return DownloadError{DownloadErrorClass::kVerifier, v.text};
    case VerifyOutcome::kVersionMismatch: return DownloadError{DownloadErrorClass::kVersionMismatch, v.text};
    case VerifyOutcome::kDecodeError: return DownloadError{DownloadErrorClass::kOther, v.text};
  }
  // Moving the verified buffer out avoids a second copy of the package.
  return std::move(bytes);
}

Status AppUpdater::install(const Release& release, std::span<const uint8_t> bytes) const {
  return install_package(release.version, bytes);
}

Status AppUpdater::download_and_install(const Release& release) const {
  auto got = download(release);
  // Installation runs only after a successful download and verification; on failure the
  // DownloadError's class is dropped and only its text is returned.
  if (auto* e = std::get_if<DownloadError>(&got)) return err(e->text);
  return install(release, std::get<std::vector<uint8_t>>(got));
}

}  // namespace nuvra::updater
