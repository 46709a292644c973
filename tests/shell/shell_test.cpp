#include <gtest/gtest.h>

#include <future>

#include "main/dispatch.h"
#include "platform/headless/headless_shell.h"

using namespace nuvra;

namespace {

// Keeps closes and navigations in one log, so their order shows.
class LoggingShell : public platform::HeadlessShell {
 public:
  void request_close(const std::string& label) override {
    log.push_back("close " + label);
    HeadlessShell::request_close(label);
  }
  Status navigate(const std::string& label, const std::string& url) override {
    log.push_back("navigate " + label + " " + url);
    return HeadlessShell::navigate(label, url);
  }
  std::string local_origin_root() const override { return root; }

  std::vector<std::string> log;
  std::string root = HeadlessShell::local_origin_root();
};

struct Shell : ::testing::Test {
  LoggingShell shell;
  Runtime runtime;
  App app{shell, runtime, "0.3.4"};

  Answer call(const std::string& name, Json args = Json::object()) {
    std::optional<Answer> answer;
    PageCall c{name, Payload::of(args), "main", Resolver([&](Answer a) { answer = std::move(a); })};
    EXPECT_TRUE(dispatch_command(app, std::move(c)));
    // Both commands run on the calling thread and answer before returning.
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(Answer::reject("no answer"));
  }
  static std::string rejection(const std::string& text) { return Answer::reject(text).json; }
};

TEST_F(Shell, OpenExternalRejectsAllButHttpsWithAHost) {
  for (const char* url : {"http://example.com/", "mailto:caja@example.com", "tel:+34911222333", "/ayuda", "ayuda.html",
                          "", "javascript:alert(1)", "file:///etc/passwd", "ftp://example.com/", "https://exa mple.com/",
                          "https//example.com"}) {
    Answer a = call("open_external", {{"url", url}});
    EXPECT_FALSE(a.ok) << url;
    EXPECT_EQ(a.json, rejection("No se pudo abrir el enlace")) << url;
  }
  EXPECT_TRUE(shell.opened_uris().empty());
}

TEST_F(Shell, OpenExternalHandsOverTheNormalForm) {
  struct Case {
    const char* given;
    const char* opened;
  };
  const Case cases[] = {
      {"HTTPS://Tienda.Example.COM", "https://tienda.example.com/"},
      {"  https://example.com/a b  ", "https://example.com/a%20b"},
      {"\thttps://example.com:8443/pedido?id=7&x=%C3%B1#detalle\n", "https://example.com:8443/pedido?id=7&x=%C3%B1#detalle"},
      {"https://example.com:443/", "https://example.com/"},
      {"https://cajero:clave@example.com/", "https://cajero:clave@example.com/"},
  };
  for (const auto& c : cases) {
    Answer a = call("open_external", {{"url", c.given}});
    EXPECT_TRUE(a.ok) << c.given << " " << a.json;
    EXPECT_EQ(a.json, "null");
  }
  std::vector<std::string> expected;
  for (const auto& c : cases) expected.push_back(c.opened);
  EXPECT_EQ(shell.opened_uris(), expected);
}

TEST_F(Shell, OpenExternalReportsTheOpenersError) {
  shell.set_open_hook([](const std::string&) { return std::optional<std::string>("no default browser"); });
  Answer a = call("open_external", {{"url", "https://example.com/"}});
  EXPECT_EQ(a.json, rejection("No se pudo abrir el enlace: no default browser"));
}

TEST_F(Shell, OpenExternalNeedsATextUrl) {
  Answer a = call("open_external", {{"href", "https://example.com/"}});
  EXPECT_EQ(a.json, rejection("invalid args `url` for command `open_external`: command open_external missing required key url"));
  a = call("open_external", {{"url", 5}});
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(shell.opened_uris().empty());
}

TEST_F(Shell, ForgetTenantClosesTheDisplaysThenSendsMainToTheStartPage) {
  shell.put_window("main", "https://cafe.pos.nuvra.app/caja");
  shell.put_window("customer", "https://cafe.pos.nuvra.app/pantalla-cliente");
  shell.put_window("menu", "https://cafe.pos.nuvra.app/pantalla-cliente?output=menu");
  Answer a = call("forget_tenant", {{"ignored", true}});
  EXPECT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "null");
  EXPECT_EQ(shell.log, (std::vector<std::string>{"close customer", "close menu", "navigate main nuvra://localhost/#olvidar"}));
  EXPECT_EQ(shell.windows().at("main").url, "nuvra://localhost/#olvidar");
  // The closes are posted, not carried out within the command.
  EXPECT_EQ(shell.windows().size(), 3u);
  shell.run_pending();
  EXPECT_EQ(shell.windows().size(), 1u);
}

TEST_F(Shell, ForgetTenantWithoutDisplaysStillNavigates) {
  shell.put_window("main", "nuvra://localhost/");
  EXPECT_EQ(call("forget_tenant").json, "null");
  ASSERT_EQ(shell.navigations().size(), 1u);
  EXPECT_EQ(shell.navigations()[0].second, "nuvra://localhost/#olvidar");
}

TEST_F(Shell, ForgetTenantWithoutMainClosesTheDisplaysAndFails) {
  shell.put_window("customer", "https://cafe.pos.nuvra.app/pantalla-cliente");
  shell.put_window("menu", "https://cafe.pos.nuvra.app/pantalla-cliente?output=menu");
  Answer a = call("forget_tenant");
  EXPECT_EQ(a.json, rejection("La ventana principal no está abierta"));
  EXPECT_EQ(shell.log, (std::vector<std::string>{"close customer", "close menu"}));
}

TEST_F(Shell, ForgetTenantReportsTheShellsErrors) {
  shell.put_window("main", "https://cafe.pos.nuvra.app/");
  shell.set_navigate_error("webview gone");
  EXPECT_EQ(call("forget_tenant").json, rejection("No se pudo volver a la pantalla de alta: webview gone"));
  EXPECT_EQ(shell.windows().at("main").url, "https://cafe.pos.nuvra.app/");

  shell.set_navigate_error(std::nullopt);
  shell.root = "not a url";
  shell.log.clear();
  shell.put_window("customer", "https://cafe.pos.nuvra.app/pantalla-cliente");
  shell.put_window("menu", "https://cafe.pos.nuvra.app/pantalla-cliente?output=menu");
  EXPECT_EQ(call("forget_tenant").json, rejection("No se pudo resolver la página de alta del shell"));
  EXPECT_EQ(shell.log, (std::vector<std::string>{"close customer", "close menu"}));
}

}  // namespace
