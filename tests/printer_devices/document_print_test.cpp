/*
 * Tests printing a PDF through the system spooler end to end. A CupsDaemon fixture holds one raw
 * queue, Oficina, which forwards to a LoopbackPrinter socket that records the bytes it receives.
 * Each test points TMPDIR at a private directory. There print_document writes a job file named by
 * cups::job_file_name, hands it to lp and removes it, and leftovers() confirms no such file
 * remains. Other tests call the lower steps directly (validate, send_via with a chosen path, and
 * write_job_file) to check that an existing name is never written through, that the file is
 * owner-only, that large Base64 decodes intact, and that a failure opens no printer connection.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

#include "printer/document/cups.h"
#include "printer/document/document.h"
#include "printer_devices/base64_text.h"
#include "support/cupsd_fixture.h"
#include "support/loopback_printer.h"
#include "support/process.h"

using namespace nuvra;
using namespace nuvra::printer;
using namespace nuvra::printer::document;
namespace fs = std::filesystem;

namespace {

using nuvra::test::b64;

// Reads in binary so the NUL and high bytes of the PDF compare exactly.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DocumentPrint : public ::testing::Test {
 protected:
  // TMPDIR is set before any job runs so job files land in tmp_, where leftovers() looks. The
  // previous value is kept for TearDown.
  void SetUp() override {
    tmp_ = nuvra::test::make_temp_dir("nuvra-doc-tmp");
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    setenv("TMPDIR", tmp_.c_str(), 1);
    // The raw queue sends to the loopback printer's port, so the captured bytes are exactly what
    // the spooler passed on.
    cupsd_.add_raw_queue("Oficina", "socket://127.0.0.1:" + std::to_string(printer_.port()));
  }
  // Restores or unsets TMPDIR so later tests see the environment unchanged.
  void TearDown() override {
    if (old_tmpdir_) setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else unsetenv("TMPDIR");
    nuvra::test::remove_tree(tmp_);
  }

  // Files of jobs left in the temporary directory.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_))
      if (e.path().filename().string().rfind("nuvra-documento-", 0) == 0) out.push_back(e.path().string());
    return out;
  }

  // Every request carries the title Pedido 12 and the Base64 of the given bytes.
  static DocumentPrintRequest request(const std::string& queue, const std::string& pdf, uint16_t copies = 1) {
    return DocumentPrintRequest{SystemTarget{queue}, b64(pdf), "Pedido 12", copies};
  }

  nuvra::test::CupsDaemon cupsd_;
  nuvra::test::LoopbackPrinter printer_;
  std::string tmp_;
  std::optional<std::string> old_tmpdir_;
  // The NUL and 0xff bytes expose any handling that stops at NUL or alters high bytes.
  const std::string pdf_ = "%PDF-1.7\n1 0 obj <<>> endobj\n\x00\xff binary tail\n%%EOF\n";
};

}  // namespace

TEST_F(DocumentPrint, QueueReceivesThePdfBytesForEachCopy) {
  auto r = print_document(request("Oficina", pdf_, 2));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "Documento enviado a Oficina");
  EXPECT_TRUE(leftovers().empty());
  // Job 0 is the first connection the printer received. Two copies on a raw queue arrive as the
  // PDF bytes twice in that one job.
  auto got = printer_.wait_job(0, std::chrono::seconds(20));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), pdf_ + pdf_);
  // The spooler's page log names the job's copies and title (written once
  // the job completes, which a loaded machine can delay).
  std::string log;
  // Polls up to 600 times at 50 ms each, about 30 seconds, and stops as soon as the title appears.
  for (int i = 0; i < 600 && log.find("Pedido 12") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = read_file(cupsd_.dir() + "/log/page_log");
  }
  EXPECT_NE(log.find(" total 2 - localhost Pedido 12 "), std::string::npos) << log;
}

TEST_F(DocumentPrint, RefusalsNameTheQueueAndLeaveNoFile) {
  auto r = print_document(request("Nope", pdf_));
  ASSERT_FALSE(r);
  // lp's own error text is passed through after the queue name.
  EXPECT_EQ(r.error(), "La impresora Nope no aceptó el documento: /usr/bin/lp: Error - The printer or class does not exist.");
  EXPECT_TRUE(leftovers().empty());

  // The queue goes to lp with its blanks.
  r = print_document(request(" Oficina ", pdf_));
  ASSERT_FALSE(r);
  // Only the prefix is pinned, because lp's message for this name is left open.
  EXPECT_EQ(r.error().rfind("La impresora  Oficina  no aceptó el documento: /usr/bin/lp: ", 0), 0u) << r.error();
  EXPECT_TRUE(leftovers().empty());

  // Cut at the NUL by lp's argument list, this queue would be "Oficina".
  const std::string nul_queue = std::string("Oficina", 7) + '\0' + "2";
  // The NUL is refused before lp runs, so nothing can reach Oficina, as the zero connections below
  // confirm.
  r = print_document(request(nul_queue, pdf_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No se pudo mandar el documento a " + nul_queue + ": el nombre lleva un carácter nulo");
  EXPECT_TRUE(leftovers().empty());
  // Waits two seconds for a job that must not arrive.
  EXPECT_FALSE(printer_.wait_job(0, std::chrono::seconds(2)));
  EXPECT_EQ(printer_.connections(), 0u);
}

TEST_F(DocumentPrint, JobFileNamePattern) {
  const std::string name = cups::job_file_name().string();
  std::smatch m;
  // The first number must be this process's pid; the second is only checked against a lower bound.
  ASSERT_TRUE(std::regex_match(name, m, std::regex(R"(nuvra-documento-(\d+)-(\d+)\.pdf)"))) << name;
  EXPECT_EQ(m[1].str(), std::to_string(getpid()));
  EXPECT_GT(std::stoll(m[2].str()), 1'700'000'000'000'000'000LL);
}

TEST_F(DocumentPrint, PlantedNamesAreNeverWrittenThrough) {
  const auto req = request("Oficina", pdf_);
  auto doc = validate(req);
  ASSERT_TRUE(doc) << doc.error();
  const fs::path victim = fs::path(tmp_) / "victim";
  std::ofstream(victim) << "keep";
  const fs::path missing = fs::path(tmp_) / "would-be-created";

  // Each plant occupies the job path before sending it: a link to an existing file, a link to a
  // missing path, or a plain file.
  struct Plant {
    const char* what;
    std::function<void(const fs::path&)> plant;
  } plants[] = {
      {"link to a file", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
      {"dangling link", [&](const fs::path& at) { fs::create_symlink(missing, at); }},
      {"regular file", [&](const fs::path& at) { std::ofstream(at) << "other"; }},
  };
  for (const auto& p : plants) {
    const fs::path at = fs::path(tmp_) / cups::job_file_name();
    p.plant(at);
    // send_via must refuse an existing name, so it fails with the File exists text instead of
    // following the link or truncating the file.
    auto sent = cups::send_via(*doc, at);
    ASSERT_FALSE(sent) << p.what;
    EXPECT_EQ(sent.error(), "No se pudo preparar el documento: File exists") << p.what;
    EXPECT_EQ(read_file(victim), "keep") << p.what;
    EXPECT_FALSE(fs::exists(missing)) << p.what;
    // symlink_status is used so a dangling link still counts as present.
    EXPECT_TRUE(fs::exists(fs::symlink_status(at))) << p.what << ": the planted name is not ours to remove";
    // The planted entry is cleaned up before the next plant.
    fs::remove(at);
  }
  EXPECT_EQ(printer_.connections(), 0u);

  // The next job goes through and carries only its own bytes.
  auto r = print_document(request("Oficina", pdf_));
  ASSERT_TRUE(r) << r.error();
  auto got = printer_.wait_job(0, std::chrono::seconds(20));
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(got->bytes.begin(), got->bytes.end()), pdf_);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(DocumentPrint, JobFileIsPrivate) {
  const fs::path at = fs::path(tmp_) / cups::job_file_name();
  // With umask 0 the file's mode comes only from how it is created, so owner-only permissions must
  // be requested explicitly.
  const mode_t old = umask(0);
  auto written = cups::write_job_file(at, b64(pdf_));
  umask(old);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(fs::status(at).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(at), pdf_);
  // A second write to the same path fails, which shows the file is created exclusively.
  auto again = cups::write_job_file(at, b64(pdf_));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No se pudo preparar el documento: File exists");
}

TEST_F(DocumentPrint, JobFileHoldsEveryByteOfALargeDocument) {
  // Several decoding pieces, the last one padded, and every byte value.
  std::string pdf = "%PDF-1.7\n";
  // Grows the PDF past two decoding pieces plus 1001 bytes. A piece is kDecodeChunkChars Base64
  // characters, so 3/4 of that is bytes per piece.
  for (size_t i = 0; pdf.size() < 3 * kDecodeChunkChars / 4 * 2 + 1001; ++i) pdf += static_cast<char>(i * 131 % 251);
  // A length not divisible by 3 forces a padded last Base64 group.
  ASSERT_NE(pdf.size() % 3, 0u);
  const fs::path at = fs::path(tmp_) / cups::job_file_name();
  auto written = cups::write_job_file(at, b64(pdf));
  ASSERT_TRUE(written) << written.error();
  // Comparing inside EXPECT_TRUE avoids printing megabytes of bytes on failure.
  EXPECT_TRUE(read_file(at) == pdf);

  // Text that is not strict Base64 leaves no file behind.
  const fs::path bad = fs::path(tmp_) / cups::job_file_name();
  // A trailing extra = makes the text invalid. Afterwards nothing may remain at the path, not even
  // a dangling entry.
  written = cups::write_job_file(bad, b64(pdf) + "=");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No se pudo preparar el documento: Invalid argument");
  EXPECT_FALSE(fs::exists(fs::symlink_status(bad)));
}

TEST_F(DocumentPrint, UnwritableTemporaryDirectoryStartsNoJob) {
  // A TMPDIR that does not exist makes print_document fail while preparing the job file.
  setenv("TMPDIR", (tmp_ + "/missing").c_str(), 1);
  auto r = print_document(request("Oficina", pdf_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("No se pudo preparar el documento: ", 0), 0u) << r.error();

  const auto req = request("Oficina", pdf_);
  auto doc = validate(req);
  ASSERT_TRUE(doc);
  // Sending to a path inside the missing directory fails with the No such file text and never
  // connects to the printer.
  auto sent = cups::send_via(*doc, fs::path(tmp_) / "missing" / cups::job_file_name());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "No se pudo preparar el documento: No such file or directory");
  EXPECT_EQ(printer_.connections(), 0u);
}
