#pragma once
// Hands a checked PDF document to the spooler's /usr/bin/lp by path.
#include <filesystem>

#include "common/result.h"
#include "printer/document/document.h"

namespace nuvra::printer::document::cups {

// Writes the PDF to "nuvra-documento-{pid}-{nanos}.pdf" in the system's
// temporary directory, runs lp on it and removes it on every path.
Status send(const Document& doc);

// The same with the file path given: created exclusively (never through an
// existing name or a symbolic link), mode 0600, removed after lp.
Status send_via(const Document& doc, const std::filesystem::path& file);

// The job file's name for this process at this instant.
std::filesystem::path job_file_name();

}  // namespace nuvra::printer::document::cups
