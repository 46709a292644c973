// The page-command channel of the real program against hostile message
// text: forged messages of any depth are refused with a text, what the
// page's script sends is read with a depth bound, undecodable arguments are
// argument errors, and the program keeps serving.
#include <gtest/gtest.h>

#include "app_process.h"

namespace nuvra::testing {
namespace {

TEST(PageMessageE2E, HostileMessagesGetATextAndTheProgramKeepsServing) {
  TempDir dir;
  // These first three posts go straight to the message handler rather than through the IPC object:
  // a payload nested 300000 deep, three million open braces, and an otherwise valid call carrying
  // 64 zeros in field s. All three must get the same refusal text.
  dir.write("pages/start.html", page(R"(<script>
    const post = (m) => window.webkit.messageHandlers.nuvra.postMessage(m)
      .then(() => "answered", (e) => "refused " + e.message);
    const ipc = window.__NUVRA_DESKTOP_IPC__;
    (async () => {
      const deep = "[".repeat(300000) + "]".repeat(300000);
      T("forged " + await post('{"c":"plugin:event|emit","a":{"event":"x","payload":' + deep + '}}'));
      T("forged " + await post("{".repeat(3000000)));
      T("forged " + await post(JSON.stringify({ s: "0".repeat(64), c: "get_system_info", a: {} })));
      let nested = 1;
      for (let i = 0; i < 200; i++) nested = [nested];
      await show(ipc.invoke("plugin:event|emit", { event: "x", payload: nested })).then((r) => T("deep " + r));
      const request = { target: { kind: "system", queue: "Caja" }, lines: [{ text: "Caf\ud83d" }] };
      await show(ipc.invoke("print_thermal", { request })).then((r) => T("surrogate " + r));
      await show(ipc.invoke("print_raw", new Uint8Array([1, 2]))).then((r) => T("bytes " + r));
      await show(ipc.invoke("get_system_info")).then((r) => T("after " + r));
      T("exit");
    })();
  </script>)"));
  // Pages are read from the temp dir, and the start address picks the test page. Data, cache and
  // home all point inside the temp dir, so the run begins with no web data of its own.
  AppRun run = run_app({{"NUVRA_TEST_PAGES", dir.path() + "/pages"},
                        {"NUVRA_TEST_START", "__test/start.html"},
                        {"XDG_DATA_HOME", dir.path() + "/data"},
                        {"XDG_CACHE_HOME", dir.path() + "/cache"},
                        {"HOME", dir.path()}},
                       true, kRunTimeout);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  size_t forged = 0;
  // Only exact matches are counted, so each of the three forged posts must produce this very text,
  // and no other text counts toward the expected 3.
  for (const auto& line : run.lines)
    forged += line == "[main] forged refused page call refused: not from the main frame of a page";
  EXPECT_EQ(forged, 3u) << dump(run);
  // The 200-deep array goes through invoke and must fail at the parser's depth bound. The column
  // in the message can vary, so rfind(prefix, 0) == 0 checks only that the line starts with the
  // expected text.
  EXPECT_EQ(run.find("[main] deep ").rfind("[main] deep err page call refused: malformed message: recursion limit "
                                           "exceeded at line 1 column ", 0),
            0u)
      << dump(run);
  EXPECT_TRUE(run.has("[main] surrogate err invalid args `request` for command `print_thermal`: lone surrogate "
                      "`\\ud83d` in a string"))
      << dump(run);
  // The Uint8Array is sent as a bytes payload, and print_raw then finds no value for its target
  // key.
  EXPECT_TRUE(run.has("[main] bytes err invalid args `target` for command `print_raw`: command print_raw expected a "
                      "value for key target but the IPC call used a bytes payload"))
      << dump(run);
  // A plain call made after every hostile one must still answer ok, which shows that the program
  // kept serving. The arch value comes from NUVRA_TEST_SYSTEM_PROCESSOR.
  EXPECT_TRUE(run.has(std::string(R"([main] after ok {"arch":")") + NUVRA_TEST_SYSTEM_PROCESSOR + R"(","family":"unix","os":"linux","shellVersion":"0.3.4"})"))
      << dump(run);
}

}  // namespace
}  // namespace nuvra::testing
