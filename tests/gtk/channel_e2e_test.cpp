// The page-command channel in the real program under a virtual X server, as
// a hostile page meets it: a page that replaces the built-ins the interface
// could lean on, forged messages of any shape, undecodable texts, and a long
// run of large print jobs.
#include <string>

#include <gtest/gtest.h>

#include "app_process.h"
#include "support/loopback_printer.h"

namespace nuvra::testing {
namespace {

using test::LoopbackPrinter;

// How long the printer may take to finish a job the program has sent: it
// costs nothing when the job is there.
constexpr std::chrono::seconds kJobWait{60};

// Each test gets a fresh temporary directory that holds the pages, the XDG data and cache
// directories and HOME, so each run starts with empty data, cache and home. NUVRA_TEST_PAGES
// points the program at dir/pages and NUVRA_TEST_START names the start page.
struct ChannelE2E : ::testing::Test {
  TempDir dir;
  std::map<std::string, std::string> env() {
    return {{"NUVRA_TEST_PAGES", dir.path() + "/pages"},
            {"NUVRA_TEST_START", "__test/start.html"},
            {"XDG_DATA_HOME", dir.path() + "/data"},
            {"XDG_CACHE_HOME", dir.path() + "/cache"},
            {"HOME", dir.path()}};
  }
  // The start page, with each placeholder of `fill` replaced by its text.
  void write_start(std::string body, const std::map<std::string, std::string>& fill = {}) {
    // Every occurrence of each placeholder is replaced, one placeholder after another, and each
    // search starts again from the beginning of the body.
    for (const auto& [from, to] : fill)
      for (size_t p; (p = body.find(from)) != std::string::npos;) body.replace(p, from.size(), to);
    // page() puts the reporter script before the body, so the body can call T and show.
    dir.write("pages/start.html", page(body));
  }
};

// The page takes what it needs first, then replaces every method of the
// built-ins an interface could use (JSON, Object, Array, typed arrays,
// ArrayBuffer, Function.prototype.call/apply/bind, Promise, Reflect, String,
// the channel's postMessage) and their getters with hooks that record
// everything they see, puts toJSON and setters on Object.prototype and
// getters on its arguments, and makes its calls twice: with hooks that go on
// to the built-in (an interface that used them would hand them the secret),
// then with hooks that throw and a Symbol.hasInstance that lies (an interface
// that used them would fail). Its own code uses only what it took before.
constexpr const char* kHostilePage = R"JS(<script>
(async () => {
  const handlers = window.webkit.messageHandlers;
  const report = handlers.nuvraTest.postMessage.bind(handlers.nuvraTest);
  // No object meets `+`: that would call the sabotaged valueOf.
  const textOf = (e) => typeof e === "string" ? e : e && typeof e.message === "string" ? "error " + e.message : "?";
  try {
  const say = (m) => report("" + m);
  const forge = handlers.nuvra.postMessage.bind(handlers.nuvra);
  const ipc = window.__NUVRA_DESKTOP_IPC__, d = window.__NUVRA_DESKTOP__;
  const apply = Reflect.apply, ownKeys = Reflect.ownKeys, describe = Object.getOwnPropertyDescriptor;
  const define = Object.defineProperty, protoOf = Object.getPrototypeOf;
  const stringify = JSON.stringify, fnText = Function.prototype.toString;
  const Strings = Set, add = Set.prototype.add, has = Set.prototype.has;
  const match = String.prototype.match, indexOf = String.prototype.indexOf;
  const hexIn = (s) => apply(match, s, [/[0-9a-f]{64}/g]);

  // Everything the hooks see, every string in it (a few levels deep).
  const seen = new Strings();
  let busy = false, hookCalls = 0;
  function collect(v, depth, visited) {
    if (typeof v === "string") { apply(add, seen, [v]); return; }
    if ((typeof v !== "object" && typeof v !== "function") || v === null || depth > 4) return;
    if (apply(has, visited, [v])) return;
    apply(add, visited, [v]);
    let keys;
    try { keys = ownKeys(v); } catch (e) { return; }
    for (let i = 0; i < keys.length && i < 2000; i++) {
      const k = keys[i];
      if (typeof k === "string") apply(add, seen, [k]);
      let desc;
      try { desc = describe(v, k); } catch (e) { continue; }
      if (desc && "value" in desc) collect(desc.value, depth + 1, visited);
    }
  }
  function record(self, args) {
    if (busy) return;
    busy = true;
    hookCalls++;
    try {
      const visited = new Strings();
      collect(self, 0, visited);
      for (let i = 0; i < args.length; i++) collect(args[i], 0, visited);
    } finally { busy = false; }
  }
  let sabotage = false;
  const hook = (original, name) => function (...args) {
    record(this, args);
    if (sabotage) throw new Error("sabotaged " + name);
    return apply(original, this, args);
  };

  // Made before the hooks: building them would meet the hooks.
  const u8 = new Uint8Array(3); u8[0] = 1; u8[1] = 2; u8[2] = 3;
  const buffer = new ArrayBuffer(3), view = new DataView(new ArrayBuffer(4), 1, 2);
  const DECOY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

  const typedArray = protoOf(Uint8Array);
  const targets = [JSON, Object, Object.prototype, Array, Array.prototype, typedArray, typedArray.prototype,
                   Uint8Array, Uint8Array.prototype, ArrayBuffer, ArrayBuffer.prototype, DataView.prototype,
                   Function.prototype, Promise, Promise.prototype, Reflect, String, String.prototype,
                   protoOf(handlers.nuvra)];
  for (let t = 0; t < targets.length; t++) {
    const keys = ownKeys(targets[t]);
    for (let i = 0; i < keys.length; i++) {
      const k = keys[i], desc = describe(targets[t], k);
      if (k === "constructor" || k === "prototype" || (!desc.configurable && !desc.writable)) continue;
      if (typeof desc.value === "function") desc.value = hook(desc.value, String(k));
      else if (desc.get && desc.configurable) desc.get = hook(desc.get, String(k));
      else continue;
      define(targets[t], k, desc);
    }
  }
  window.String = hook(String, "String");
  const hasInstance = Function.prototype[Symbol.hasInstance];
  const lied = [ArrayBuffer, DataView, Uint8Array, typedArray, Array, Object, Function];
  for (let i = 0; i < lied.length; i++)
    define(lied[i], Symbol.hasInstance, { configurable: true, value: function (v) {
      record(this, [v]);
      return sabotage ? this !== Object : apply(hasInstance, this, [v]);
    } });
  define(Object.prototype, "toJSON", { configurable: true, writable: true,
    value: function (key) { record(this, [key]); return this; } });
  const envelope = ["s", "c", "a", "b"];
  for (let i = 0; i < envelope.length; i++)
    define(Object.prototype, envelope[i], { configurable: true, get() { record(this, []); }, set(v) { record(this, [v]); } });

  // Ordinary calls, whose answers must be right (within a deadline for a
  // loaded machine).
  const settle = (p) => new Promise((resolve, reject) => {
    setTimeout(() => reject("no answer in 30 s"), 30000);
    (async () => { try { resolve(await p); } catch (e) { reject(e); } })();
  });
  const call = async (label, cmd, args) => {
    try { say(label + " ok " + stringify(await settle(ipc.invoke(cmd, args)))); }
    catch (e) { say(label + " err " + (typeof e === "string" ? e : "not a text: " + textOf(e))); }
  };
  let getterCalls = 0;
  for (let round = 0; round < 2; round++) {
  sabotage = round === 1;
  const mode = sabotage ? "sabotage " : "observe ";
  getterCalls = 0;
  await call(mode + "sysinfo", "get_system_info", { note: DECOY, marker: "probe-marker" });
  await call(mode + "status", "get_update_status");
  await call(mode + "thermal", "print_thermal", {
    get request() {
      getterCalls++;
      record(this, []);
      return { get target() { getterCalls++; return { kind: "network", host: "127.0.0.1", port: @PORT@ }; },
               lines: [{ text: "Hola hostil" }], cut: false };
    } });
  await call(mode + "no-data", "print_raw", { target: { kind: "network", host: "127.0.0.1", port: @PORT@ } });
  await call(mode + "typed-array", "print_raw", u8);
  await call(mode + "buffer", "print_raw", buffer);
  await call(mode + "data-view", "print_raw", view);
  await call(mode + "not-a-name", 42);
  let got = null;
  try {
    const unlisten = await settle(d.event.listen("probe-event", (e) => { got = e.payload; }));
    await settle(d.event.emit("probe-event", { n: 1 }));
    for (let i = 0; i < 1500 && got === null; i++) await new Promise((r) => setTimeout(r, 20));
    say(mode + "event " + stringify(got));
    await settle(unlisten());
  } catch (e) { say(mode + "event err " + textOf(e)); }
  say(mode + "getters " + getterCalls);
  }

  // Whatever else the page can reach: the interface's own source, window
  // globals, the document.
  const fns = [ipc.invoke, ipc.__deliver, d.core.invoke, d.event.listen, d.event.emit, d.shell.open, d.updater.check];
  for (let i = 0; i < fns.length; i++) apply(add, seen, [apply(fnText, fns[i], [])]);
  collect(window, 2, new Strings());
  apply(add, seen, [document.documentElement.outerHTML]);

  let hexes = "", forged = 0, accepted = 0;
  const hexSeen = new Strings(), attempts = [];
  for (const s of seen) {
    const found = hexIn(s);
    for (let i = 0; found && i < found.length; i++) {
      if (apply(has, hexSeen, [found[i]])) continue;
      apply(add, hexSeen, [found[i]]);
      hexes += (hexes ? " " : "") + found[i];
    }
    if (s.length > 0 && s.length <= 200)
      attempts[attempts.length] = '{"s":' + stringify(s) + ',"c":"get_system_info","a":{}}';
    if (apply(indexOf, s, ['"s"']) >= 0) attempts[attempts.length] = s;
  }
  for (let i = 0; i < attempts.length; i++) {
    forged++;
    try { await forge(attempts[i]); accepted++; } catch (e) {}
  }
  say("hooks " + (hookCalls > 0) + " saw-args " + apply(has, seen, ["probe-marker"]));
  say("hex " + hexes);
  say("forged " + (forged > 0) + " accepted " + accepted);
  say("exit");
  } catch (e) { report("page failed " + textOf(e)); }
})();
</script>)JS";

// Both rounds, observing and sabotaging, must give the same right answers. Those are system info
// with the build's processor, the idle update status, a thermal job to the loopback printer, the
// argument error for a missing data key and for byte payloads, a refused non-text command name,
// and an event that comes back with its payload. The printer must get one job per round.
TEST_F(ChannelE2E, HostilePageGetsRightAnswersAndNeverTheSecret) {
  LoopbackPrinter printer;
  const std::string dest = "127.0.0.1:" + std::to_string(printer.port());
  // Every @PORT@ in the page becomes the printer's port, so both thermal calls and the no-data
  // call aim at it.
  write_start(kHostilePage, {{"@PORT@", std::to_string(printer.port())}});
  AppRun run = run_app(env(), true, kRunTimeout);
  // Exit code 0 rather than -1 means the program ended by itself before kRunTimeout.
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_EQ(run.find("[main] page failed"), "") << dump(run);
  // mode keeps its trailing space so that it joins the label the page printed, as in "[main]
  // observe sysinfo ok ...".
  for (const std::string mode : {"observe ", "sabotage "}) {
    const std::string m = "[main] " + mode;
    EXPECT_TRUE(run.has(m + R"(sysinfo ok {"arch":")" + NUVRA_TEST_SYSTEM_PROCESSOR + R"(","family":"unix","os":"linux","shellVersion":"0.3.4"})"))
        << mode << "\n" << dump(run);
    EXPECT_TRUE(run.has(m + R"(status ok {"state":"idle","kind":"shell","currentVersion":"0.3.4"})")) << dump(run);
    // The success text names the printer's address.
    EXPECT_TRUE(run.has(m + R"(thermal ok "Impresion enviada a )" + dest + "\"")) << dump(run);
    EXPECT_TRUE(run.has(m + "no-data err invalid args `data` for command `print_raw`: "
                            "command print_raw missing required key data"))
        << dump(run);
    // A typed array, an ArrayBuffer and a DataView all arrive as a bytes payload, which cannot
    // carry the target key that print_raw needs.
    for (const char* bytes : {"typed-array", "buffer", "data-view"})
      EXPECT_TRUE(run.has(m + bytes +
                          " err invalid args `target` for command `print_raw`: command print_raw expected a value "
                          "for key target but the IPC call used a bytes payload"))
          << bytes << "\n" << dump(run);
    EXPECT_TRUE(run.has(m + "not-a-name err command name must be a string")) << dump(run);
    EXPECT_TRUE(run.has(m + R"(event {"n":1})")) << dump(run);
    // Each getter of the arguments ran once, where the call read it.
    EXPECT_TRUE(run.has(m + "getters 2")) << dump(run);
  }
  // One thermal job per round, fetched by index; each must hold the receipt text.
  for (size_t i = 0; i < 2; ++i) {
    auto job = printer.wait_job(i, kJobWait);
    ASSERT_TRUE(job) << dump(run);
    EXPECT_NE(std::string(job->bytes.begin(), job->bytes.end()).find("Hola hostil"), std::string::npos);
  }
  // The hooks did run on the calls' way, the detector finds the one 64-hex
  // text the page put in its own arguments and nothing else, and no string
  // the page got hold of passes as a secret.
  EXPECT_TRUE(run.has("[main] hooks true saw-args true")) << dump(run);
  // Exactly one 64-digit hex text may be found: the decoy the page passed in its own sysinfo
  // arguments. Nothing from the hooked calls, the interface's function source, window or the
  // document may add another.
  EXPECT_TRUE(run.has("[main] hex 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff")) << dump(run);
  // Every forged message, one for each short string seen and one for each string holding "s", was
  // refused; "forged true" shows that at least one was tried.
  EXPECT_TRUE(run.has("[main] forged true accepted 0")) << dump(run);
}

// The page posts straight to the nuvra message handler, without the interface. It sends values
// that are not strings, malformed or non-object JSON, a secret that is missing, wrong, not text or
// a lone surrogate, a number beyond the double range, and nestings 300,000 deep, alone or around
// or before a secret. Then it sends the deepest nesting its own JSON.stringify accepts through the
// interface, which must fail, and a plain status call that must still answer.
TEST_F(ChannelE2E, ForgedMessagesOfAnyShapeAreRefusedAndTheShellKeepsServing) {
  write_start(R"JS(<script>
(async () => {
  const post = (v) => window.webkit.messageHandlers.nuvra.postMessage(v);
  const ipc = window.__NUVRA_DESKTOP_IPC__;
  const N = 300000, zeros = "0".repeat(64);
  const deepArray = "[".repeat(N) + "]".repeat(N);
  const cases = [
    ["number", 42], ["null", null], ["undefined", undefined], ["boolean", true], ["array", [1, 2]],
    ["object", { s: zeros, c: "get_system_info", a: {} }],
    ["empty", ""], ["garbage", "not json"], ["truncated", '{"s":"'], ["json-array", "[]"], ["json-string", '"x"'],
    ["no-secret", '{"c":"get_system_info","a":{}}'],
    ["wrong-secret", '{"s":"' + zeros + '","c":"get_system_info","a":{}}'],
    ["secret-not-text", '{"s":1,"c":"get_system_info","a":{}}'],
    ["lone-surrogate-secret", '{"s":"\\ud83d","c":"get_system_info","a":{}}'],
    ["huge-number", '{"s":"' + zeros + '","c":"get_system_info","a":{"n":1e400}}'],
    ["deep-array", deepArray],
    ["deep-object", '{"a":'.repeat(N) + "1" + "}".repeat(N)],
    ["deep-in-call", '{"s":"' + zeros + '","c":"plugin:event|emit","a":{"event":"x","payload":' + deepArray + "}}"],
    ["deep-before-secret", '{"a":{"payload":' + deepArray + '},"s":"' + zeros + '","c":"get_system_info"}'],
  ];
  for (const [name, v] of cases) {
    try { T("forged " + name + " answered " + JSON.stringify(await post(v))); }
    catch (e) { T("forged " + name + " refused " + (e && e.message)); }
  }
  // Through the page's own interface, as deep as the page's JSON.stringify
  // goes.
  const nest = (n) => { let v = []; for (let i = 0; i < n; i++) v = [v]; return v; };
  for (const n of [N, 100000, 50000, 30000, 20000, 10000]) {
    const deep = nest(n);
    try { JSON.stringify(deep); } catch (e) { continue; }
    T("deep own " + await show(ipc.invoke("plugin:event|emit", { event: "x", payload: deep })));
    break;
  }
  T("after " + await show(ipc.invoke("get_update_status")));
  T("exit");
})().catch((e) => T("page failed " + e));
</script>)JS");
  AppRun run = run_app(env(), true, kRunTimeout);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_EQ(run.find("[main] page failed"), "") << dump(run);
  // The list must name every case the page sends; a case missing from the output makes find return
  // "" and fails the check.
  for (const char* name : {"number", "null", "undefined", "boolean", "array", "object", "empty", "garbage",
                           "truncated", "json-array", "json-string", "no-secret", "wrong-secret", "secret-not-text",
                           "lone-surrogate-secret", "huge-number", "deep-array", "deep-object", "deep-in-call",
                           "deep-before-secret"}) {
    const std::string prefix = std::string("[main] forged ") + name + " ";
    // prefix.size() + 8 is the length up to and including "refused ", so some text must follow it.
    const std::string line = run.find(prefix);
    // Refused with a text of its own (an error without a message shows as
    // "undefined").
    EXPECT_TRUE(line.rfind(prefix + "refused ", 0) == 0 && line.size() > prefix.size() + 8 &&
                line != prefix + "refused undefined")
        << name << "\n" << dump(run);
  }
  // 20 is the length of "[main] deep own err ", so the error must carry some text.
  const std::string own = run.find("[main] deep own ");
  EXPECT_TRUE(own.rfind("[main] deep own err ", 0) == 0 && own.size() > 20) << dump(run);
  // The shell still answers an ordinary call after every refused message.
  EXPECT_TRUE(run.has(R"([main] after ok {"state":"idle","kind":"shell","currentVersion":"0.3.4"})")) << dump(run);
}

// A lone surrogate, at the end or in the middle of a receipt line or inside a host, must make the
// whole call an argument error naming the field, while the same receipt with a complete surrogate
// pair prints.
TEST_F(ChannelE2E, TextCutInsideACharacterIsAnArgumentErrorAndNothingPrints) {
  LoopbackPrinter printer;
  write_start(R"JS(<script>
(async () => {
  const ipc = window.__NUVRA_DESKTOP_IPC__;
  const target = { kind: "network", host: "127.0.0.1", port: @PORT@ };
  const receipt = (text) => ({ request: { target, lines: [{ text: "Café" }, { text }], cut: false } });
  T("cut-end " + await show(ipc.invoke("print_thermal", receipt("Café \ud83d"))));
  T("cut-middle " + await show(ipc.invoke("print_thermal", receipt("Torta \udc00 de chocolate"))));
  T("cut-host " + await show(ipc.invoke("print_raw", { target: { kind: "network", host: "127.0.0.\ud800", port: 1 }, data: [1] })));
  T("whole " + await show(ipc.invoke("print_thermal", receipt("Café \ud83d\ude00"))));
  T("exit");
})().catch((e) => T("page failed " + e));
</script>)JS",
              {{"@PORT@", std::to_string(printer.port())}});
  AppRun run = run_app(env(), true, kRunTimeout);
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  // find returns "" when the line is missing, and then rfind gives npos and the check fails.
  for (const char* cut : {"cut-end", "cut-middle"})
    EXPECT_EQ(run.find(std::string("[main] ") + cut + " ").rfind(std::string("[main] ") + cut +
                                                                   " err invalid args `request` for command `print_thermal`: ",
                                                                   0),
              0u)
        << cut << "\n" << dump(run);
  EXPECT_EQ(run.find("[main] cut-host ").rfind("[main] cut-host err invalid args `target` for command `print_raw`: ", 0),
            0u)
      << dump(run);
  EXPECT_TRUE(run.has("[main] whole ok \"Impresion enviada a 127.0.0.1:" + std::to_string(printer.port()) + "\""))
      << dump(run);
  // Only the whole text reached the printer: counted once the printer has
  // read that job, the last one the page sent.
  ASSERT_TRUE(printer.wait_job(0, kJobWait));
  // A single connection: the two cut receipts never reached the printer, and the cut-host call
  // named port 1, not the printer.
  EXPECT_EQ(printer.connections(), 1u);
}

// Thousands of large raw jobs, several in flight at once: every one answers
// its success text and arrives whole.
TEST_F(ChannelE2E, ThousandsOfLargeRawJobsAreNeverRefused) {
  // 3000 jobs of 100,000 bytes each, 300 MB in all, sent by 8 workers at once on the page.
  constexpr size_t kJobs = 3000, kSize = 100000;
  LoopbackPrinter printer;
  // The workers share next; i = next++ runs before each await, so each index goes to exactly one
  // worker. Any answer other than the exact success text, and any refusal, is printed with its
  // index and counted as wrong.
  write_start(R"JS(<script>
(async () => {
  const ipc = window.__NUVRA_DESKTOP_IPC__;
  const jobs = @JOBS@, size = @SIZE@;
  const args = { target: { kind: "network", host: "127.0.0.1", port: @PORT@ }, data: [] };
  for (let i = 0; i < size; i++) args.data.push((i * 7 + 71) % 256);
  const want = "Datos enviados a 127.0.0.1:@PORT@";
  let next = 0, ok = 0, wrong = 0;
  const worker = async () => {
    while (next < jobs) {
      const i = next++;
      try {
        const r = await ipc.invoke("print_raw", args);
        if (r === want) ok++; else { wrong++; T("job " + i + " answered " + JSON.stringify(r)); }
      } catch (e) { wrong++; T("job " + i + " refused " + e); }
    }
  };
  const workers = [];
  for (let w = 0; w < 8; w++) workers.push(worker());
  await Promise.all(workers);
  T("done ok " + ok + " wrong " + wrong);
  T("exit");
})().catch((e) => T("page failed " + e));
</script>)JS",
              {{"@PORT@", std::to_string(printer.port())},
               {"@JOBS@", std::to_string(kJobs)},
               {"@SIZE@", std::to_string(kSize)}});
  // 500 s instead of kRunTimeout, for the amount of data sent.
  AppRun run = run_app(env(), true, std::chrono::seconds(500));
  ASSERT_EQ(run.exit_code, 0) << dump(run);
  EXPECT_TRUE(run.has("[main] done ok " + std::to_string(kJobs) + " wrong 0")) << dump(run);
  // An answer means the job was sent, not that the printer has read it yet:
  // the connections are counted once the printer has finished every job.
  ASSERT_TRUE(printer.wait_job(kJobs - 1, kJobWait)) << printer.connections();
  // One connection per job, counted only after the last job has been read.
  EXPECT_EQ(printer.connections(), kJobs);
  std::vector<uint8_t> want(kSize);
  // The same (i * 7 + 71) % 256 pattern the page built: byte 0 is 71, byte 1 is 78.
  for (size_t i = 0; i < kSize; ++i) want[i] = static_cast<uint8_t>((i * 7 + 71) % 256);
  // The first, middle and last jobs are compared byte for byte.
  for (size_t index : {size_t{0}, kJobs / 2, kJobs - 1}) {
    auto job = printer.wait_job(index, kJobWait);
    ASSERT_TRUE(job) << index;
    EXPECT_EQ(job->bytes, want) << index;
  }
}

}  // namespace
}  // namespace nuvra::testing
