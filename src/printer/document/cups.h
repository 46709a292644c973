#pragma once
// Hands a checked PDF document to the spooler's /usr/bin/lp by path.
#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "printer/document/document.h"

namespace nuvra::printer::document::cups {

// Writes the PDF to "nuvra-documento-{pid}-{nanos}.pdf" in the system's
// temporary directory, runs lp on it and removes it on every path.
Status send(const Document& doc);

// The same with the file path given.
Status send_via(const Document& doc, const std::filesystem::path& file);

// Creates the file exclusively (never through an existing name or a
// symbolic link), mode 0600, and writes the PDF decoded from its strict
// Base64 text piece by piece; removed again when that fails.
// "No se pudo preparar el documento: {}" on failure.
Status write_job_file(const std::filesystem::path& file, std::string_view pdf_base64);

// The job file's name for this process at this instant.
std::filesystem::path job_file_name();

}  // namespace nuvra::printer::document::cups
