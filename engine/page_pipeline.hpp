// A build's pages: composed one after another on the building thread, or on worker threads and
// written in input order; the same bytes, warning lines and errors either way.
#pragma once

#include <optional>
#include <string>

#include "build.hpp"
#include "errors.hpp"
#include "layout.hpp"

namespace pdf {
class Document;
}

namespace labelgen {

// Writes one page per record of `input_txt` into `doc`, as build_pdf does between opening the
// document and saving it. `jobs`: the worker threads that compose and compress pages (1: every
// page on this thread, one at a time; 0 or less: default_jobs()). With workers, this thread
// reads and cuts the input, opens each page's pictures before the page leaves it, and writes
// the finished pages in input order; at most a fixed number of pages per worker are in
// flight. Throws the first failure in input order, after every page before it was written and
// its warning lines sent.
void build_pages(pdf::Document& doc, const Layout& layout, const std::string& input_txt,
                 const std::string& delimiter, const std::string& encoding,
                 std::optional<long long> limit, const ProgressCallback& progress,
                 const WarningSink& warnings, int jobs);

}  // namespace labelgen
