// The spooler path against a real cupsd started for the test. lp names
// itself by its argv[0], the absolute path, in its messages.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "command_fixture.h"
#include "printer/system/cups.h"
#include "printer/system/tool.h"
#include "support/cupsd_fixture.h"
#include "support/loopback_printer.h"
#include "support/process.h"

using namespace nuvra;
using nuvra::printer::PrinterInfo;
using nuvra::test::CommandFixture;
using Bytes = std::vector<uint8_t>;
namespace cups = nuvra::printer::system::cups;

namespace {

std::string socket_uri(uint16_t port) { return "socket://127.0.0.1:" + std::to_string(port); }

// A stand-in for lp: a shell script in a fresh directory, removed with it.
class FakeLp {
 public:
  explicit FakeLp(const std::string& body) : dir_(test::make_temp_dir("nuvra-fake-lp-")) {
    std::ofstream(path()) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path().c_str(), 0755);
  }
  ~FakeLp() { test::remove_tree(dir_); }
  std::string path() const { return dir_ + "/lp"; }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Spooler, ReceiptOnAQueueMatchesTheNetworkJob) {
  test::CupsDaemon cupsd;
  test::LoopbackPrinter via_queue, direct;
  cupsd.add_raw_queue("Caja", socket_uri(via_queue.port()));
  CommandFixture f;
  const Json lines = Json::parse(R"([{"text":"Año ÑANDÚ €5","bold":true},{"text":"","qr":"https://x.test/t?1"},
      {"text":"","barcode":"7501234567893","barcode_format":"ean13"},{"text":"","image":[16,2,[1,2,3,4]]}])");
  const Answer a = f.call("print_thermal", {{"request", {{"target", {{"kind", "system"}, {"queue", "Caja"}}}, {"lines", lines}, {"open_drawer", true}}}});
  EXPECT_EQ(a.json, test::ok_text("Impresion enviada a Caja")) << cupsd.error_log();
  f.call("print_thermal", {{"request", {{"target", {{"kind", "network"}, {"host", "127.0.0.1"}, {"port", direct.port()}}}, {"lines", lines}, {"open_drawer", true}}}});
  auto spooled = via_queue.wait_job(0, std::chrono::seconds(30));
  auto sent = direct.wait_job();
  ASSERT_TRUE(spooled) << cupsd.error_log();
  ASSERT_TRUE(sent);
  EXPECT_EQ(spooled->bytes, sent->bytes);
}

TEST(Spooler, RawBytesReachTheQueueUnchanged) {
  test::CupsDaemon cupsd;
  test::LoopbackPrinter printer;
  cupsd.add_raw_queue("Barra", socket_uri(printer.port()));
  CommandFixture f;
  EXPECT_EQ(f.call("print_raw", {{"target", {{"kind", "system"}, {"queue", "Barra"}}}, {"data", {0x1B, 0x40, 0x0A}}}).json,
            test::ok_text("Datos enviados a Barra"));
  auto job = printer.wait_job(0, std::chrono::seconds(30));
  ASSERT_TRUE(job) << cupsd.error_log();
  EXPECT_EQ(job->bytes, (Bytes{0x1B, 0x40, 0x0A}));
}

TEST(Spooler, RefusedJobsCarryLpsTrimmedMessage) {
  test::CupsDaemon cupsd;
  const Bytes job{0x1B, 0x40};
  auto missing = cups::send("NoExiste", job);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "La impresora NoExiste no aceptó el ticket: /usr/bin/lp: Error - The printer or class does not exist.");
  auto blank = cups::send(" ", job);
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().rfind("La impresora   no aceptó el ticket: /usr/bin/lp: ", 0), 0u) << blank.error();
  auto empty = cups::send("", job);
  EXPECT_EQ(empty.error(), "Elige una impresora del sistema");
  CommandFixture f;
  EXPECT_EQ(f.call("print_raw", {{"target", {{"kind", "system"}, {"queue", ""}}}, {"data", {0x1B, 0x40, 0x0A}}}).json,
            test::reject_text("Elige una impresora del sistema"));
}

// lp takes the queue as a C string: cut at the NUL, "Ca\0ja" would print on
// queue "Ca".
TEST(Spooler, QueueWithNulIsRefusedBeforeLpRuns) {
  const FakeLp lp("echo ran > \"$(dirname \"$0\")/ran\"; cat >/dev/null");
  const std::string queue("Ca\0ja", 5);
  const std::string want = "No se pudo mandar el ticket a " + queue + ": el nombre lleva un carácter nulo";
  auto s = cups::send_with(lp.path(), queue, Bytes{0x1B, 0x40});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), want);
  EXPECT_FALSE(std::filesystem::exists(lp.file("ran")));
  // The same stand-in does run for a plain name (so the check above means something).
  EXPECT_TRUE(cups::send_with(lp.path(), "Caja", Bytes{0x1B, 0x40}).ok());
  EXPECT_TRUE(std::filesystem::exists(lp.file("ran")));

  // Through the command, with a real spooler that has a queue "Ca".
  test::CupsDaemon cupsd;
  test::LoopbackPrinter printer;
  cupsd.add_raw_queue("Ca", socket_uri(printer.port()));
  CommandFixture f;
  EXPECT_EQ(f.call("print_raw", {{"target", {{"kind", "system"}, {"queue", queue}}}, {"data", {0x1B, 0x40, 0x0A}}}).json,
            test::reject_text(want));
  EXPECT_FALSE(printer.wait_job(0, std::chrono::seconds(2)));
}

// A job whose write to lp fails ends at once, even when lp lingers after
// closing its input; the lingering lp is still reaped.
TEST(Spooler, LingeringLpAfterAFailedWriteDoesNotHoldTheCommand) {
  using Clock = std::chrono::steady_clock;
  // Far longer than the command takes on any machine; the test ends lp
  // itself, so the length costs nothing.
  constexpr auto kLinger = std::chrono::seconds(60);
  const FakeLp lp("echo $$ > \"$(dirname \"$0\")/pid\"; exec 0<&-; exec sleep " + std::to_string(kLinger.count()));
  const Bytes job(4 << 20, 0x20);  // more than a pipe holds
  const auto start = Clock::now();
  auto s = cups::send_with(lp.path(), "Caja", job);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "No se pudo mandar el ticket a Caja: Broken pipe");
  // lp started lingering after `start`: a command that waited for it would take the whole linger.
  EXPECT_LT(took, kLinger);

  const pid_t pid = std::stoi(slurp(lp.file("pid")));
  const std::string proc = "/proc/" + std::to_string(pid);
  ASSERT_TRUE(std::filesystem::exists(proc));  // still sleeping
  ::kill(pid, SIGKILL);
  // Dead but not reaped, it would stay in the process table as a zombie.
  for (const auto deadline = Clock::now() + std::chrono::seconds(60);
       std::filesystem::exists(proc) && Clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(proc)) << slurp(proc + "/stat");
}

TEST(Spooler, ListsRealQueuesWithDescriptions) {
  test::CupsDaemon cupsd;
  cupsd.add_raw_queue("Caja", "socket://127.0.0.1:9", "Caja principal");
  cupsd.add_raw_queue("Caja2", "lpd://127.0.0.1/q");
  cupsd.add_raw_queue("Cocina", "ipp://127.0.0.1:631/printers/x", "Cocina");
  cupsd.add_raw_queue("Archivo", "file:///dev/null", "Skipped");  // file: is no printer
  auto listed = cups::list();
  ASSERT_TRUE(listed.ok()) << listed.error();
  const std::vector<PrinterInfo> want{{"Caja principal", "Caja", "System"}, {"Caja2", "Caja2", "System"}, {"Cocina", "Cocina", "System"}};
  auto got = *listed;
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.port < b.port; });
  EXPECT_EQ(got, want);
  // The raw lpstat output names every queue once.
  auto devices = cups::lpstat({"-v"});
  ASSERT_TRUE(devices.ok());
  EXPECT_NE(devices->find("device for Caja2: lpd://127.0.0.1/q"), std::string::npos) << *devices;
}

TEST(Spooler, LpstatWithoutOutputIsAnEmptyListing) {
  test::CupsDaemon cupsd;  // no queues: lpstat -v fails and prints nothing
  auto listed = cups::list();
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->empty());
}

TEST(SpoolerParsing, DeviceLinesAndSchemes) {
  const std::pair<const char*, bool> lines[] = {
      {"device for Caja: usb://maker/model", true},
      {"device for Caja: ipps://h/p", true},
      {"device for Caja: dnssd://x", true},
      {"device for Caja: socket", true},
      {"device for Caja: lpd://h/q", true},
      {"device for Caja: smb://h/q", true},
      {"device for Caja: serial:/dev/ttyS0", true},
      {"device for Caja: http://h", true},
      {"device for Caja: ipp://h", true},
      {"device for Caja: https://h/p", false},
      {"device for Caja: file:///dev/null", false},
      {"device for Caja: USB://x", false},
      {"Device for Caja: usb://x", false},
      {"device for Caja:usb://x", false},
      {" device for Caja: usb://x", false},
  };
  for (auto [line, listed] : lines) {
    auto got = cups::parse_queues(line, "");
    EXPECT_EQ(got.size(), listed ? 1u : 0u) << line;
  }
  // Queue name up to the first ": "; may be empty.
  EXPECT_EQ(cups::parse_queues("device for : usb://x\n", ""), (std::vector<PrinterInfo>{{"", "", "System"}}));
  EXPECT_EQ(cups::parse_queues("device for A: B: usb://x\n", ""), (std::vector<PrinterInfo>{}));
}

TEST(SpoolerParsing, DescriptionsAndLineEnds) {
  const std::string devices =
      "device for Caja: usb://a\r\n"
      "device for Caja2: usb://b\r\n"
      "device for Bar: usb://c\r\n"
      "device for Vacia: usb://d\r\n"
      "device for Caja: usb://a";  // twice, and no final line feed
  const std::string details =
      "\tDescription: Antes de todo\r\n"
      "printer Caja2 is idle.\r\n"
      "\tDescription: Segunda caja\r\n"
      "printer Caja is idle.  enabled since x\r\n"
      "\tForm mounted:\r\n"
      "\tDescription:   Caja principal \u3000\r\n"
      "\tDescription: No se consulta\r\n"
      "printer Bar disabled since y -\r\n"
      "printer Vacia is idle.\r\n"
      "\tDescription:\r\n"
      "\tDescription: tampoco\r\n";
  const std::vector<PrinterInfo> want{{"Caja principal", "Caja", "System"},
                                      {"Segunda caja", "Caja2", "System"},
                                      {"Bar", "Bar", "System"},
                                      {"Vacia", "Vacia", "System"},
                                      {"Caja principal", "Caja", "System"}};
  EXPECT_EQ(cups::parse_queues(devices, details), want);
  // "printer Caja2 ..." does not open the block of "Caja".
  EXPECT_EQ(cups::parse_queues("device for Caja: usb://a\n", "printer Caja2 is idle.\n\tDescription: Otra\n"),
            (std::vector<PrinterInfo>{{"Caja", "Caja", "System"}}));
}

TEST(SpoolerTools, StartWriteAndExitFailures) {
  namespace sys = nuvra::printer::system;
  auto missing = sys::run_tool({"/usr/bin/nuvra-no-such-tool", {}, {}, false, true});
  EXPECT_EQ(missing.stage, sys::ToolRun::Stage::kStart);
  EXPECT_EQ(missing.error, ENOENT);

  // A tool that exits without reading its input: the write fails with EPIPE
  // instead of the signal ending this process.
  const Bytes big(16 << 20, 0x20);
  auto deaf = sys::run_tool({"/bin/true", {}, {}, true, false}, big);
  EXPECT_EQ(deaf.stage, sys::ToolRun::Stage::kWrite);
  EXPECT_EQ(deaf.error, EPIPE);

  // The environment gains the locale variables; arguments pass unchanged.
  auto env = sys::run_tool({"/usr/bin/env", {}, {{"LC_ALL", "C"}, {"LANG", "C"}}, false, true});
  EXPECT_TRUE(env.succeeded());
  EXPECT_NE(env.out.find("\nLC_ALL=C\n"), std::string::npos);
  auto args = sys::run_tool({"/usr/bin/printf", {"%s|", "a b", "$HOME", ";x"}, {}, false, true});
  EXPECT_EQ(args.out, "a b|$HOME|;x|");

  // A tool ended by a signal is a failure.
  auto killed = sys::run_tool({"/bin/sh", {"-c", "kill -9 $$"}, {}, false, false});
  EXPECT_EQ(killed.stage, sys::ToolRun::Stage::kDone);
  EXPECT_FALSE(killed.succeeded());
}
