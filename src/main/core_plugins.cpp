/*
 * Serves the display-free page functions of the app, path and shell plugins. Each *_function
 * compares the function name, reads arguments through page_arg, which turns reader failures into
 * ArgError, and builds an Answer; it returns nullopt for names it does not serve. Each of them
 * catches ArgError itself and turns it into a rejection, so callers only ever get an answer or
 * nullopt. The path helpers are plain string work on POSIX paths, built on normalize_segments.
 * resolve and the directory lookups also read the working directory, the environment, the password
 * database and user-dirs.dirs.
 */
#include "main/core_plugins.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "config/app_config.h"

namespace nuvra::plugins {

namespace {

// Adapts a string_view name to arg's const char*. The temporary std::string lives until the end of
// the full expression, which covers the whole call to arg, including the error text it builds.
template <class F>
auto page_arg(std::string_view function, const Payload& p, const char* key, F&& reader) {
  return arg(std::string(function).c_str(), p, key, std::forward<F>(reader));
}

// An optional argument: absent or null is nullopt.
std::optional<std::string> optional_string(std::string_view function, const Payload& p, const char* key) {
  // Yields nullopt only for an object payload whose key is absent or null. A bytes payload or a
  // non-object falls through, so page_arg rejects it with the usual message.
  if (const json::Value& args = p.args; !p.is_bytes && args.is_object()) {
    const auto member = args.find(key);
    if (!member || member->is_null()) return std::nullopt;
  }
  return page_arg(function, p, key, json::read_string);
}

std::vector<std::string> read_paths(const json::Value& v) { return json::read_seq(v, json::read_string); }

// Splits into segments, resolving "." and ".."; ".." above the root of an
// absolute path is dropped, above a relative one kept.
std::string normalize_segments(std::string_view path, bool allow_above_root) {
  // Holds views into `path`, so each segment is copied only when the result string is built.
  std::vector<std::string_view> out;
  size_t i = 0;
  // Uses <= so the segment after the last slash is visited. At i == size, find gives npos and the
  // empty segment is skipped.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(i, slash - i);
    i = slash + 1;
    if (seg.empty() || seg == ".") continue;
    // Example: "a/./b/../c" gives "a/c". "../x" keeps ".." only when allow_above_root is set, else
    // gives "x". A ".." following a kept ".." is kept as well.
    if (seg == "..") {
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (allow_above_root)
        out.push_back(seg);
      continue;
    }
    out.push_back(seg);
  }
  // The result has neither a leading nor a trailing slash; callers add them back.
  std::string s;
  for (size_t k = 0; k < out.size(); ++k) {
    if (k) s += '/';
    s += out[k];
  }
  return s;
}

std::string_view strip_trailing_slashes(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  return p;
}

std::string current_directory() {
  std::string buf(4096, '\0');
  // Falls back to "/" when the working directory is gone or longer than the buffer.
  if (!getcwd(buf.data(), buf.size())) return "/";
  // Cuts the buffer down to the C string, dropping the unused NUL padding.
  buf.resize(std::char_traits<char>::length(buf.c_str()));
  return buf;
}

std::string join_paths(const std::vector<std::string>& paths) {
  std::string joined;
  for (const std::string& p : paths) {
    // Empty entries add no slash. With nothing left to join, normalize_path("") gives ".".
    // Example: {"a/", "../b"} joins to "a//../b" and normalizes to "b".
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize_path(joined);
}

std::string resolve_paths(const std::vector<std::string>& paths) {
  std::string resolved;
  bool absolute = false;
  // Walks from the right and stops after the first absolute entry. Example: {"/x", "y", "/z", "w"}
  // builds "/z/w/", and normalize_segments drops the trailing slash, giving "/z/w".
  for (size_t k = paths.size(); k-- > 0 && !absolute;) {
    if (paths[k].empty()) continue;
    resolved = paths[k] + "/" + resolved;
    absolute = paths[k][0] == '/';
  }
  // With no absolute entry (all entries empty, too), the result is based on the working directory.
  // Leading ".." segments are dropped because the result always begins with "/".
  if (!absolute) resolved = current_directory() + "/" + resolved;
  return "/" + normalize_segments(resolved, false);
}

// --- directories ---

std::optional<std::string> absolute_env(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are invalid for the XDG variables and ignored.
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

std::optional<std::string> home_directory() {
  // Reads $HOME only when it is absolute, else the home field of the password entry for the real
  // uid. A failed or missing lookup gives nullopt.
  if (auto h = absolute_env("HOME")) return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::optional<std::string> xdg_base(const char* var, const char* under_home) {
  if (auto v = absolute_env(var)) return v;
  if (auto h = home_directory()) return *h + "/" + under_home;
  return std::nullopt;
}

// One entry of $XDG_CONFIG_HOME/user-dirs.dirs: XDG_<NAME>_DIR="$HOME/..." or
// an absolute path, in shell quoting.
std::optional<std::string> user_directory(std::string_view name) {
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  // Looks home up in advance because "$HOME" values are expanded below. If the file cannot be
  // opened, getline fails at once and nullopt is returned.
  auto home = home_directory();
  if (!config) return std::nullopt;
  std::ifstream in(*config + "/user-dirs.dirs");
  const std::string key = "XDG_" + std::string(name) + "_DIR=";
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view l = line;
    while (!l.empty() && (l.front() == ' ' || l.front() == '\t')) l.remove_prefix(1);
    if (l.substr(0, key.size()) != key) continue;
    l.remove_prefix(key.size());
    // Needs an opening quote and at least one more character.
    if (l.size() < 2 || l.front() != '"') continue;
    l.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (size_t i = 0; i < l.size(); ++i) {
      // A backslash takes the next character literally. A backslash at the very end is kept as is,
      // and text after the closing quote is ignored.
      if (l[i] == '\\' && i + 1 < l.size()) {
        value += l[++i];
      } else if (l[i] == '"') {
        closed = true;
        break;
      } else {
        value += l[i];
      }
    }
    if (!closed) continue;
    // Expands "$HOME" only alone or before "/". "$HOMEX" is not absolute, so it is skipped below.
    // Example: "$HOME/Downloads" with home "/home/u" gives "/home/u/Downloads".
    if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
      if (!home) continue;
      value = *home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    found = normalize_segments(value, false).insert(0, "/");  // the last valid line wins
  }
  return found;
}

}  // namespace

bool is_registered(std::string_view plugin) {
  // A name may come from either list; both are searched linearly.
  return std::find(kCorePlugins.begin(), kCorePlugins.end(), plugin) != kCorePlugins.end() ||
         std::find(config::kConfiguredPlugins.begin(), config::kConfiguredPlugins.end(), plugin) !=
             config::kConfiguredPlugins.end();
}

// Examples: "" gives ".", "/../a/" gives "/a/", "a/.." gives ".", "./" gives "./". "../../b" keeps
// its ".." because relative paths allow going above the start.
std::string normalize_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::string s = normalize_segments(path, !absolute);
  if (s.empty()) return absolute ? "/" : (trailing ? "./" : ".");
  if (trailing) s += '/';
  return absolute ? "/" + s : s;
}

std::string dirname_of(std::string_view path) {
  // Examples: "/a/b/" gives "/a", "a" gives ".", "/a" and "/" give "/", "a//b" gives "a".
  std::string_view p = strip_trailing_slashes(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return ".";
  p = p.substr(0, slash);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  return p.empty() ? "/" : std::string(p);
}

std::string basename_of(std::string_view path, std::string_view ext) {
  std::string_view p = strip_trailing_slashes(path);
  if (p == "/") return "";
  const size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  // Removes the extension only when the name is longer than it. basename("a.txt", ".txt") is "a",
  // but ".txt" stays ".txt".
  if (!ext.empty() && name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
    name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname_of(std::string_view path) {
  const std::string name = basename_of(path);
  const size_t dot = name.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0 || name == "..") return "";
  return name.substr(dot);
}

Result<std::string> base_directory(std::string_view name) {
  const std::string id(config::kIdentifier);
  std::optional<std::string> dir;
  // Appends the identifier, and for appLog also "/logs", to a base. A missing base stays missing.
  auto app_dir = [&](std::optional<std::string> base, const char* suffix = "") -> std::optional<std::string> {
    if (!base) return std::nullopt;
    return *base + "/" + id + suffix;
  };
  if (name == "home") {
    dir = home_directory();
  } else if (name == "config") {
    dir = xdg_base("XDG_CONFIG_HOME", ".config");
  } else if (name == "data" || name == "localData") {
    dir = xdg_base("XDG_DATA_HOME", ".local/share");
  } else if (name == "cache") {
    dir = xdg_base("XDG_CACHE_HOME", ".cache");
  } else if (name == "runtime") {
    // runtime has no fallback. temp uses /tmp when TMPDIR is unset or relative.
    dir = absolute_env("XDG_RUNTIME_DIR");
  } else if (name == "temp") {
    dir = absolute_env("TMPDIR");
    if (!dir) dir = "/tmp";
  } else if (name == "font") {
    if (auto d = xdg_base("XDG_DATA_HOME", ".local/share")) dir = *d + "/fonts";
  } else if (name == "appConfig") {
    dir = app_dir(xdg_base("XDG_CONFIG_HOME", ".config"));
  } else if (name == "appData" || name == "appLocalData") {
    dir = app_dir(xdg_base("XDG_DATA_HOME", ".local/share"));
  } else if (name == "appCache") {
    dir = app_dir(xdg_base("XDG_CACHE_HOME", ".cache"));
  } else if (name == "appLog") {
    dir = app_dir(xdg_base("XDG_DATA_HOME", ".local/share"), "/logs");
  } else {
    // Maps the remaining names to user-dirs.dirs keys; a name outside the table is an unknown
    // directory.
    static constexpr std::pair<std::string_view, std::string_view> kUserDirs[] = {
        {"desktop", "DESKTOP"},  {"document", "DOCUMENTS"}, {"download", "DOWNLOAD"},
        {"picture", "PICTURES"}, {"audio", "MUSIC"},        {"video", "VIDEOS"},
        {"public", "PUBLICSHARE"}, {"template", "TEMPLATES"},
    };
    auto it = std::find_if(std::begin(kUserDirs), std::end(kUserDirs), [&](auto& d) { return d.first == name; });
    if (it == std::end(kUserDirs)) return err("unknown directory `" + std::string(name) + "`");
    dir = user_directory(it->second);
  }
  // An unset variable, a missing home or a missing user-dirs entry all end here as an error naming
  // the directory.
  if (!dir) return err("the " + std::string(name) + " directory is not available");
  return std::move(*dir);
}

bool opener_accepts(std::string_view a) {
  // ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ : after the scheme, a word
  // character (ASCII letter, digit or "_") and at least one more character
  // on the same line.
  size_t p;
  if (a.rfind("mailto:", 0) == 0) p = 7;
  else if (a.rfind("tel:", 0) == 0) p = 4;
  else if (a.rfind("http://", 0) == 0) p = 7;
  else if (a.rfind("https://", 0) == 0) p = 8;
  else return false;
  if (a.size() < p + 2) return false;
  const unsigned char c = static_cast<unsigned char>(a[p]);
  const bool word = c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return word && a[p + 1] != '\n';
}

std::optional<Answer> app_function(App& app, std::string_view function, const Payload& payload) {
  // Answers the informational names before any argument is read, so their payload is never looked
  // at.
  if (function == "name") return Answer::text(std::string(config::kProductName));
  if (function == "version") return Answer::text(app.version());
  if (function == "identifier") return Answer::text(std::string(config::kIdentifier));
  if (function == "bundle_type") return Answer::null();
  if (function == "supports_multiple_windows") return Answer::success(Json(true));
  if (function == "shell_version") return Answer::text(app.version());
  try {
    // The application's own events (a mobile back button) never occur on a
    // desktop: a listener is accepted and nothing is kept for it.
    if (function == "register_listener") {
      page_arg(function, payload, "event", json::read_string);
      // Only requires `handler` to be present; the lambda accepts any value and both results are
      // discarded.
      page_arg(function, payload, "handler", [](const json::Value&) { return 0; });
      return Answer::null();
    }
    if (function == "remove_listener") {
      page_arg(function, payload, "event", json::read_string);
      // A channelId that does not read as u32 rejects the call even though nothing is removed.
      page_arg(function, payload, "channelId", json::read_u32);
      return Answer::null();
    }
  } catch (const ArgError& e) {
    return Answer::reject(e.what());
  }
  return std::nullopt;
}

std::optional<Answer> path_function(std::string_view function, const Payload& payload) {
  try {
    if (function == "basename") {
      const std::string path = page_arg(function, payload, "path", json::read_string);
      const auto ext = optional_string(function, payload, "ext");
      return Answer::text(basename_of(path, ext.value_or("")));
    }
    if (function == "dirname") return Answer::text(dirname_of(page_arg(function, payload, "path", json::read_string)));
    if (function == "extname") return Answer::text(extname_of(page_arg(function, payload, "path", json::read_string)));
    if (function == "is_absolute") {
      const std::string path = page_arg(function, payload, "path", json::read_string);
      // True only for a leading slash; the empty path is relative.
      return Answer::success(Json(!path.empty() && path[0] == '/'));
    }
    if (function == "normalize")
      return Answer::text(normalize_path(page_arg(function, payload, "path", json::read_string)));
    if (function == "join") return Answer::text(join_paths(page_arg(function, payload, "paths", read_paths)));
    if (function == "resolve") return Answer::text(resolve_paths(page_arg(function, payload, "paths", read_paths)));
    // Example: directory "cache" with path "x/../y" gives the cache base plus "/y". Without a
    // path, the base is returned as found, not normalized.
    if (function == "resolve_directory") {
      const std::string name = page_arg(function, payload, "directory", json::read_string);
      const auto sub = optional_string(function, payload, "path");
      auto dir = base_directory(name);
      // An unknown or undefined directory becomes a rejection, not nullopt.
      if (!dir) return Answer::reject(dir.error());
      return Answer::text(sub ? normalize_path(dir.value() + "/" + *sub) : dir.value());
    }
  } catch (const ArgError& e) {
    return Answer::reject(e.what());
  }
  return std::nullopt;
}

std::optional<Answer> shell_function(App& app, std::string_view function, const Payload& payload) {
  if (function != "open") return std::nullopt;
  try {
    const std::string address = page_arg(function, payload, "path", json::read_string);
    // Checks the address before the system handler sees it; the opener's Status is then converted
    // by the result convention.
    if (!opener_accepts(address)) return Answer::reject("the address `" + address + "` may not be opened");
    return answer_of(app.shell().open_with_system(address));
  } catch (const ArgError& e) {
    return Answer::reject(e.what());
  }
}

}  // namespace nuvra::plugins
