// The build: one input text and one layout to one PDF, with its progress, its warning lines and
// the name of its output.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"

namespace pdf {
class Document;
}

namespace labelgen {

// The program's name and version: the title of the window and of every PDF.
inline constexpr std::string_view APP_TITLE =
    "Quellmar Label Generator Application - Version 1.0 (Orvanta)";
// The maker's web address: author of every PDF and the end of the window's footer line.
// Set at build time (CMake option LABELGEN_MAKER_ADDRESS).
extern const std::string_view MAKER_ADDRESS;

// How far a build has come, handed to a progress callback after every page.
struct BuildProgress {
    long long pages = 0;          // pages composed so far, >= 1
    std::size_t line = 0;         // 1-based input line where the last page's record starts
    // Lines of the whole input text by a quick count of its line feeds: an estimate, which
    // other line ends (VT, FF, NEL...) can leave below `line`.
    std::size_t input_lines = 0;
    std::optional<long long> limit;  // the build's record limit, as passed to build_pdf
};
// Called on the building thread; an exception it throws ends the build like any failure.
using ProgressCallback = std::function<void(const BuildProgress&)>;

// The worker threads a build uses unless told: one for each processor online, at least one.
int default_jobs();

// Turns one input text into one PDF, a page per record. `delimiter`: one character, table mode
// only; `encoding`: an ICU converter name; `limit`: stop after this many records (0 or none: all);
// `progress`: told of every page, if set; `warnings`: receives the warning lines (empty:
// standard output); `jobs`: worker threads composing pages (0 or less: default_jobs(); 1: all
// on the calling thread), which changes nothing in the PDF, the warnings or the errors;
// `printer_dpi`: stands for the layout's page `printer_dpi` when given. Writes
// `output_pdf` only when the whole build succeeds; throws on the first failure in input order.
void build_pdf(const std::string& input_txt, const std::string& layout_path,
               const std::string& output_pdf, const std::string& delimiter = ",",
               const std::string& encoding = "utf-8", std::optional<long long> limit = std::nullopt,
               const ProgressCallback& progress = {}, const WarningSink& warnings = {},
               int jobs = 0, std::optional<double> printer_dpi = std::nullopt);

// Writes a document of `width_pt` x `height_pt` pages to `output_pdf`, titled `title`, its
// author MAKER_ADDRESS, with the pages `write_pages` adds: the one way a build and a proof
// open, fill and save their output. A file that cannot be created or saved is an Error naming
// it; a failure of `write_pages` leaves no file. `before_placing`: as for Document::save, its
// Error passed on as it is.
void write_document(const std::string& output_pdf, double width_pt, double height_pt,
                    std::string_view title, const std::function<void(pdf::Document&)>& write_pages,
                    const std::function<void(const std::string&)>& before_placing = {});

// The timestamped output name: `path` without its extension, then "_" + local time as
// "%d%m%y%H%M" + ".pdf".
std::string timestamped_output_name(const std::string& path);
// The same for a given broken-down local time (for tests).
std::string timestamped_output_name(const std::string& path, const struct tm& local_time);

}  // namespace labelgen
