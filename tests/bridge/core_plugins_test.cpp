/*
 * Tests the path plugin's helpers and the opener's address pattern directly, then the path plugin
 * through the bridge from the "menu" window on a tenant origin. The PathPlugin fixture gives each
 * test a fresh temporary HOME and clears the XDG variables and TMPDIR, so directories derive from
 * HOME unless a test sets them. Answers are flattened to "ok <json>" or "err <json>" strings so
 * expectations compare as text.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bridge_fixture.h"
#include "main/core_plugins.h"

using namespace nuvra;
using nuvra::testing::Bridge;
using nuvra::testing::rejection;
namespace fs = std::filesystem;

namespace {

// Each test gets its own home and XDG variables.
class PathPlugin : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's in place. Clearing the variables makes the defaults under HOME and
  // "/tmp" apply, and the environment is process-wide, so each test starts from this state.
  void SetUp() override {
    char tmpl[] = "/tmp/nuvra-xdg-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"})
      unsetenv(v);
  }
  void TearDown() override { fs::remove_all(home_); }

  // A call that times out gives "<no answer>" instead of failing, so the expectation shows what
  // went wrong.
  std::string answer(const std::string& function, Json args) {
    auto a = bridge_.call("plugin:path|" + function, std::move(args), "menu", "https://a.nuvra.app/");
    if (!a) return "<no answer>";
    return (a->ok ? "ok " : "err ") + a->json;
  }
  std::string dir(const std::string& name) { return answer("resolve_directory", {{"directory", name}}); }

  Bridge bridge_;
  std::string home_;
};

// Wraps an expected string as a JSON string, quotes and escapes included, to match the answer
// text.
std::string ok(const std::string& text) { return "ok " + Json(text).dump(); }

}  // namespace

// normalize collapses "//", drops "." and cancels "b/..", so "a//b/../c/./d.tar.gz" becomes
// "a/c/d.tar.gz". dirname works on the raw text and gives "a//b/../c/.". "..": at the root is
// dropped and a trailing slash is kept. A leading dot alone is no extension, "notas." has ".", and
// an ext suffix is removed only when something remains.
TEST(PathHelpers, PosixPathRules) {
  struct Case {
    const char* in;
    const char* normalized;
    const char* dir;
    const char* base;
    const char* ext;
  };
  for (const Case& c : {
           Case{"/a/b/c.txt", "/a/b/c.txt", "/a/b", "c.txt", ".txt"},
           Case{"a//b/../c/./d.tar.gz", "a/c/d.tar.gz", "a//b/../c/.", "d.tar.gz", ".gz"},
           Case{"/../x/", "/x/", "/..", "x", ""},
           Case{"../../x", "../../x", "../..", "x", ""},
           Case{"a/..", ".", "a", "..", ""},
           Case{"a/../", "./", "a", "..", ""},
           Case{"", ".", ".", "", ""},
           Case{"/", "/", "/", "", ""},
           Case{"//a", "/a", "/", "a", ""},
           Case{".bashrc", ".bashrc", ".", ".bashrc", ""},
           Case{"notas.", "notas.", ".", "notas.", "."},
           Case{"dir/.hidden.json", "dir/.hidden.json", "dir", ".hidden.json", ".json"},
       }) {
    EXPECT_EQ(plugins::normalize_path(c.in), c.normalized) << c.in;
    EXPECT_EQ(plugins::dirname_of(c.in), c.dir) << c.in;
    EXPECT_EQ(plugins::basename_of(c.in), c.base) << c.in;
    EXPECT_EQ(plugins::extname_of(c.in), c.ext) << c.in;
  }
  EXPECT_EQ(plugins::basename_of("/x/recibo.pdf", ".pdf"), "recibo");
  EXPECT_EQ(plugins::basename_of("/x/.pdf", ".pdf"), ".pdf");
}

// The opener's pattern ^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+ as written:
// \w is an ASCII letter, digit or "_", and "." any character but a line feed.
TEST(OpenerPattern, MatchesAsWritten) {
  struct Case {
    std::string address;
    bool accepted;
  };
  for (const Case& c : {
           Case{"https://ab", true},
           Case{"http://_x", true},
           Case{"https://1.", true},
           Case{"https://a\u20ac", true},  // any character may follow the first word character
           Case{"https://a b", true},
           Case{"http://ab\n", true},
           Case{"mailto:a@b", true},
           Case{"tel:55", true},
           Case{"https://\u20acx", false},
           Case{"https://\u00a0x", false},
           Case{"https://\u00f1and\u00fa.com", false},
           Case{"https://\u0661\u0662", false},
           Case{"https:// x", false},
           Case{"https://.ab", false},
           Case{"https://a", false},
           Case{"https://a\n", false},
           Case{"https://a\nb", false},
           Case{"https://", false},
           Case{"tel:5", false},
           Case{"mailto:@b", false},
           Case{"HTTPS://ab", false},
           Case{" https://ab", false},
           Case{"https:/ab", false},
           Case{"ftp://ab", false},
           Case{"javascript:https://ab", false},
       }) {
    EXPECT_EQ(plugins::opener_accepts(c.address), c.accepted) << Json(c.address).dump();
  }
}

// A null ext counts as absent. join skips empty segments and normalizes, giving "." for no
// segments. resolve restarts at each absolute segment, drops the trailing slash, and resolves a
// relative start against the current directory.
TEST_F(PathPlugin, FunctionsThroughTheBridge) {
  EXPECT_EQ(answer("basename", {{"path", "/var/tmp/recibo.pdf"}, {"ext", ".pdf"}}), ok("recibo"));
  EXPECT_EQ(answer("basename", {{"path", "/var/tmp/recibo.pdf"}, {"ext", nullptr}}), ok("recibo.pdf"));
  EXPECT_EQ(answer("dirname", {{"path", "/var/tmp/recibo.pdf"}}), ok("/var/tmp"));
  EXPECT_EQ(answer("extname", {{"path", "/var/tmp/recibo.pdf"}}), ok(".pdf"));
  EXPECT_EQ(answer("is_absolute", {{"path", "/var"}}), "ok true");
  EXPECT_EQ(answer("is_absolute", {{"path", "var"}}), "ok false");
  EXPECT_EQ(answer("normalize", {{"path", "/a/./b/../c//"}}), ok("/a/c/"));
  EXPECT_EQ(answer("join", {{"paths", {"a", "", "b/../c", "d/"}}}), ok("a/c/d/"));
  EXPECT_EQ(answer("join", {{"paths", Json::array()}}), ok("."));
  EXPECT_EQ(answer("resolve", {{"paths", {"/x/y", "../z", "w/"}}}), ok("/x/z/w"));
  EXPECT_EQ(answer("resolve", {{"paths", {"/a", "/b", "c"}}}), ok("/b/c"));
  EXPECT_EQ(answer("resolve", {{"paths", {"rel"}}}), ok(fs::current_path().string() + "/rel"));
}

// Type errors name the argument, the command and the offending value. An unknown function is an
// ACL refusal of the full key, not a "not found".
TEST_F(PathPlugin, ArgumentErrors) {
  EXPECT_EQ(answer("basename", Json::object()),
            "err " + rejection("invalid args `path` for command `basename`: command basename missing required key path"));
  EXPECT_EQ(answer("dirname", {{"path", 5}}),
            "err " + rejection("invalid args `path` for command `dirname`: invalid type: integer `5`, expected a string"));
  EXPECT_EQ(answer("join", {{"paths", {"a", 1}}}),
            "err " + rejection("invalid args `paths` for command `join`: invalid type: integer `1`, expected a string"));
  EXPECT_EQ(answer("no_such", Json::object()), "err " + rejection("Command plugin:path|no_such not allowed by ACL"));
}

// The defaults follow HOME, app directories append the identifier, and appLog is the app data
// directory plus "/logs". runtime is unavailable without XDG_RUNTIME_DIR and download without
// user-dirs.dirs. An absolute XDG_CONFIG_HOME is used, a relative XDG_CACHE_HOME is ignored, and a
// path given with appCache is normalized under it.
TEST_F(PathPlugin, XdgBaseDirectories) {
  const std::string id = "com.nuvra.pos-terminal";
  EXPECT_EQ(dir("home"), ok(home_));
  EXPECT_EQ(dir("config"), ok(home_ + "/.config"));
  EXPECT_EQ(dir("data"), ok(home_ + "/.local/share"));
  EXPECT_EQ(dir("cache"), ok(home_ + "/.cache"));
  EXPECT_EQ(dir("appData"), ok(home_ + "/.local/share/" + id));
  EXPECT_EQ(dir("appConfig"), ok(home_ + "/.config/" + id));
  EXPECT_EQ(dir("appLog"), ok(home_ + "/.local/share/" + id + "/logs"));
  EXPECT_EQ(dir("temp"), ok("/tmp"));
  EXPECT_EQ(dir("runtime"), "err " + rejection("the runtime directory is not available"));
  EXPECT_EQ(dir("download"), "err " + rejection("the download directory is not available"));
  EXPECT_EQ(dir("nope"), "err " + rejection("unknown directory `nope`"));

  setenv("XDG_CONFIG_HOME", (home_ + "/cfg").c_str(), 1);
  setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(dir("appConfig"), ok(home_ + "/cfg/" + id));
  EXPECT_EQ(dir("cache"), ok(home_ + "/.cache"));
  EXPECT_EQ(dir("runtime"), ok("/run/user/4242"));
  EXPECT_EQ(answer("resolve_directory", {{"directory", "appCache"}, {"path", "imagenes/../logo.png"}}),
            ok(home_ + "/.cache/" + id + "/logo.png"));
}

// In user-dirs.dirs, a leading "$HOME" is expanded, absolute values are kept and escaped quotes
// are unescaped. A relative value is unavailable (music, asked as "audio"). "$HOMEX" is not
// expanded and so counts as relative. A key absent from the file, such as template, is
// unavailable.
TEST_F(PathPlugin, XdgUserDirectories) {
  fs::create_directories(home_ + "/.config");
  std::ofstream(home_ + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                     "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\n"
                                                     "XDG_DOWNLOAD_DIR=\"$HOME/Descargas\"\n"
                                                     "XDG_DOCUMENTS_DIR=\"/srv/documentos\"\n"
                                                     "XDG_MUSIC_DIR=\"relativo/musica\"\n"
                                                     "XDG_VIDEOS_DIR=\"$HOME/Mis \\\"Videos\\\"\"\n"
                                                     "XDG_PICTURES_DIR=\"$HOMEX/imagenes\"\n";
  EXPECT_EQ(dir("desktop"), ok(home_ + "/Escritorio"));
  EXPECT_EQ(dir("download"), ok(home_ + "/Descargas"));
  EXPECT_EQ(dir("document"), ok("/srv/documentos"));
  EXPECT_EQ(dir("video"), ok(home_ + "/Mis \"Videos\""));
  EXPECT_EQ(dir("audio"), "err " + rejection("the audio directory is not available"));
  EXPECT_EQ(dir("picture"), "err " + rejection("the picture directory is not available"));
  EXPECT_EQ(dir("template"), "err " + rejection("the template directory is not available"));
}
