/*
 * Runs device commands through CommandFixture and checks each answer's ok flag and JSON text. The
 * table covers refusals at each stage: missing or malformed arguments, bad gate payloads or
 * transports, and print_document requests with a non-system target or a damaged document. The last
 * test opens a gate over TCP to a loopback peer and checks the bytes it received.
 */
#include <gtest/gtest.h>

#include "printer/command_fixture.h"
#include "support/loopback_printer.h"

using namespace nuvra;

TEST(DeviceCommands, ArgumentsAndWorkReachTheCommands) {
  nuvra::test::CommandFixture f;
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::string json;
  };
  // A payload of "0G" is refused before the unknown udp transport is reported, while "01" gets
  // past that check. The last row gives the request in array form, and its document text is
  // refused as damaged.
  const Case cases[] = {
      {"open_gate", R"({})", false,
       R"("invalid args `target` for command `open_gate`: command open_gate missing required key target")"},
      {"open_gate", R"({"target":{"transport":"tcp"}})", false,
       R"("invalid args `target` for command `open_gate`: missing field `payload`")"},
      {"open_gate", R"({"target":{"transport":"udp","payload":"0G"}})", false, R"("«0G» no es un byte hexadecimal")"},
      {"open_gate", R"({"target":{"transport":"udp","payload":"01"}})", false,
       R"("Transporte de puerta desconocido: udp")"},
      {"print_document", R"({"target":{}})", false,
       R"("invalid args `request` for command `print_document`: command print_document missing required key request")"},
      {"print_document", R"({"request":{"target":{"kind":"system","queue":"Caja"},"pdfBase64":"","copies":70000}})",
       false,
       R"("invalid args `request` for command `print_document`: invalid value: integer `70000`, expected u16")"},
      {"print_document", R"({"request":{"target":{"kind":"network","host":"h"},"pdfBase64":""}})", false,
       R"("Un documento sólo sale por una impresora instalada en el sistema; la térmica imprime tickets")"},
      {"print_document", R"({"request":[["system","Caja"],"JVBERi0",null,1]})", false,
       R"("El documento llegó dañado; vuelve a generarlo")"},
  };
  for (const auto& c : cases) {
    const Answer a = f.call(c.name, Json::parse(c.args));
    EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(a.json, c.json) << c.name << " " << c.args;
  }
}

TEST(DeviceCommands, OpenGateAnswersItsSuccessText) {
  nuvra::test::CommandFixture f;
  nuvra::test::LoopbackPrinter relay;
  // With a pulseMs of 0 and the payload "A0 01" written as space-separated hex pairs, the relay
  // must receive exactly the bytes 0xA0 and 0x01.
  const Answer a = f.call("open_gate", {{"target", {{"transport", "tcp"}, {"host", "127.0.0.1"},
                                                    {"tcpPort", relay.port()}, {"pulseMs", 0}, {"payload", "A0 01"}}}});
  EXPECT_EQ(a.json, nuvra::test::ok_text("Puerta abierta en 127.0.0.1:" + std::to_string(relay.port())));
  auto job = relay.wait_job();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->bytes, (std::vector<uint8_t>{0xA0, 0x01}));
}
