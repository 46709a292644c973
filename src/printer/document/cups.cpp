/*
 * Sends a checked PDF to the spooler through a temporary file. send takes the system's temporary
 * directory and a name from job_file_name. send_via then refuses a queue name with NUL, has
 * write_job_file create the file and fill it, runs lp on it with queue, copies and title, and
 * removes the file whatever lp did.
 */
#include "printer/document/cups.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "printer/system/tool.h"

namespace nuvra::printer::document::cups {

Status write_job_file(const std::filesystem::path& file, std::string_view pdf_base64) {
  // A fresh file only: a name planted in the shared directory (a file or a
  // symbolic link) makes the job fail instead of being written through.
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err("No se pudo preparar el documento: " + os_reason(errno));
  int e = 0;
  // Each decoded piece is written fully: a short write moves the offset on and EINTR retries,
  // while any other error stores errno in e and stops the decoding.
  const bool decoded = decode_base64_strict(pdf_base64, [&](const uint8_t* data, size_t size) {
    size_t off = 0;
    while (off < size) {
      const ssize_t n = write(fd, data + off, size - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        e = errno;
        return false;
      }
      off += static_cast<size_t>(n);
    }
    return true;
  });
  // validate() has checked the text, so only a write can fail here.
  if (!decoded && e == 0) e = EINVAL;
  // A close error counts only when nothing failed before it, so the first error is the one
  // reported.
  if (close(fd) != 0 && e == 0) e = errno;
  if (e == 0) return ok_status();
  // No half-written file stays behind after a failure.
  unlink(file.c_str());
  return err("No se pudo preparar el documento: " + os_reason(e));
}

std::filesystem::path job_file_name() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // The nanosecond count is clamped to zero for a clock before the epoch; pid 4123 at 987654321 ns
  // gives "nuvra-documento-4123-987654321.pdf".
  const long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return "nuvra-documento-" + std::to_string(getpid()) + "-" + std::to_string(nanos) + ".pdf";
}

Status send(const Document& doc) {
  std::error_code ec;
  const auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) return err("No se pudo preparar el documento: " + ec.message());
  return send_via(doc, dir / job_file_name());
}

Status send_via(const Document& doc, const std::filesystem::path& file) {
  const std::string not_sent = "No se pudo mandar el documento a " + doc.queue + ": ";
  // Checked before any file exists, so a NUL in the name never leaves a job file behind.
  if (has_nul(doc.queue)) return err(not_sent + std::string(kNulInName));
  if (auto written = write_job_file(file, doc.pdf_base64); !written) return written;
  const system::ToolSpec lp{system::kLp,
                            {"-d", doc.queue, "-n", std::to_string(doc.copies), "-t", doc.title, file.string()},
                            {{"LC_ALL", "C"}}};
  const system::ToolRun run = system::run_tool(lp);
  // lp has taken the content when it exits.
  unlink(file.c_str());
  // Did lp never run to its end, the OS reason is reported; a nonzero exit instead yields a
  // refusal built from lp's error output.
  if (run.stage != system::ToolRun::Stage::kDone) return err(not_sent + os_reason(run.error));
  if (run.wait_status != 0) return err(system::refusal(doc.queue, "documento", run.err));
  return ok_status();
}

}  // namespace nuvra::printer::document::cups
