// One page call through the grants, argument decoding and dispatch, as the
// transport makes it for a remote page of the tenant's web app.
#include <benchmark/benchmark.h>

#include "bridge/page_transport.h"
#include "config/grants.h"
#include "main/dispatch.h"
#include "platform/headless/headless_shell.h"

namespace {

class NoPlugins : public nuvra::PluginHost {
 public:
  bool has_plugin(std::string_view) const override { return false; }
  bool call(std::string_view, std::string_view, const nuvra::CallContext&, const nuvra::Payload&,
            nuvra::Resolver&) override {
    return false;
  }
};

const std::string kPage = "https://tienda.pos.nuvra.app/caja?turno=1#venta";

// Calls alternate between `pages` page addresses: with one, the address stays
// as a page makes its calls; with two, every call parses it afresh.
void BM_GetSystemInfoFromRemotePage(benchmark::State& state) {
  nuvra::platform::HeadlessShell shell;
  nuvra::Runtime runtime;
  nuvra::App app(shell, runtime, "0.3.4");
  NoPlugins plugins;
  const nuvra::CallContext ctx[2] = {{"main", kPage}, {"main", kPage + "2"}};
  const size_t pages = static_cast<size_t>(state.range(0));
  benchmark::IterationCount answered = 0;
  size_t i = 0;
  for (auto _ : state) {
    nuvra::handle_page_call(app, plugins, "get_system_info", ctx[i++ % pages], nuvra::Payload{},
                            nuvra::Resolver([&answered](nuvra::Answer a) {
                              answered += a.ok;
                              benchmark::DoNotOptimize(a.json.data());
                            }));
  }
  if (answered != state.iterations()) state.SkipWithError("a call was not answered with success");
}
BENCHMARK(BM_GetSystemInfoFromRemotePage)->ArgName("pages")->Arg(1)->Arg(2);

// The same call from its message text, as the window shell receives it:
// the sender's secret, the text's check and the payload, then as above.
void BM_GetSystemInfoMessageFromRemotePage(benchmark::State& state) {
  nuvra::platform::HeadlessShell shell;
  nuvra::Runtime runtime;
  nuvra::App app(shell, runtime, "0.3.4");
  NoPlugins plugins;
  const nuvra::CallContext ctx{"main", kPage};
  const std::string secret(64, 'e');
  const auto message =
      std::make_shared<const std::string>(R"({"s":")" + secret + R"(","c":"get_system_info","a":{}})");
  benchmark::IterationCount answered = 0;
  for (auto _ : state) {
    if (!nuvra::signed_by(*message, secret)) break;
    auto call = nuvra::read_page_message(message, *message);
    if (!call) break;
    nuvra::handle_page_call(app, plugins, call->key, ctx, std::move(call->payload),
                            nuvra::Resolver([&answered](nuvra::Answer a) {
                              answered += a.ok;
                              benchmark::DoNotOptimize(a.json.data());
                            }));
  }
  if (answered != state.iterations()) state.SkipWithError("a call was not answered with success");
}
BENCHMARK(BM_GetSystemInfoMessageFromRemotePage);

// The grant check alone, for the same call.
void BM_JudgeRemote(benchmark::State& state) {
  const nuvra::config::PageOrigin origin{false, kPage};
  for (auto _ : state) benchmark::DoNotOptimize(nuvra::config::judge("get_system_info", "main", origin));
}
BENCHMARK(BM_JudgeRemote);

void BM_JudgeLocal(benchmark::State& state) {
  const nuvra::config::PageOrigin origin{true, "nuvra://localhost/index.html"};
  for (auto _ : state) benchmark::DoNotOptimize(nuvra::config::judge("get_system_info", "main", origin));
}
BENCHMARK(BM_JudgeLocal);

}  // namespace
