// The build: one run's input text and layout to one PDF, told to the run's listener as it goes,
// and the name of its output.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "run.hpp"

namespace pdf {
class Document;
}

namespace labelgen {

class RunListener;

// The program's name and version: the title of the window and of every PDF.
inline constexpr std::string_view APP_TITLE =
    "Quellmar Label Generator Application - Version 1.0 (Orvanta)";
// The maker's web address: author of every PDF and the end of the window's footer line.
// Set at build time (CMake option LABELGEN_MAKER_ADDRESS).
extern const std::string_view MAKER_ADDRESS;

// The worker threads a build uses unless told: one for each processor online, at least one.
int default_jobs();

// Turns the run's input into one PDF, a page per record. `listener` (none: null) is told the
// progress after every page and the pages' warnings, on the calling thread, in input order;
// `jobs`: worker threads composing pages (0 or less: default_jobs(); 1: all on the calling
// thread), which changes nothing in the PDF, the warnings or the errors. With a sheet in the
// layout (or the run's sheet options), the labels fill sheets (see sheet.hpp). Writes `output_pdf`
// only when the whole build succeeds; throws on the first failure in input order.
void build_pdf(const Run& run, const std::string& output_pdf, RunListener* listener = nullptr,
               int jobs = 0);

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
