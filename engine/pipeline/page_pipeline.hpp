// A build's pages: composed one after another on the building thread, or on worker threads and
// written in input order; the same bytes, warnings and errors either way.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "build.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "run.hpp"

namespace pdf {
class Document;
}

namespace labelgen {

class RunListener;

// The bytes of records and finished pages that the workers of a build hold at once, whatever
// their number. With a fixed number of pages per worker alone, 3,000 lines of 1 MB took 1.0 GB
// on 15 workers and 3.2 GB on 64 (20 MB on one thread).
inline constexpr std::size_t BYTES_IN_FLIGHT = std::size_t{64} << 20;

// Writes one page per record of the run's input into `doc`, as build_pdf does between opening the
// document and saving it; with a sheet in the layout, one form per record, placed on the
// sheets' pages (see sheet.hpp). `jobs`: the worker threads that compose and compress pages
// (1: every page on this thread, one at a time; 0 or less: default_jobs()). With workers, this
// thread reads and cuts the input, opens each page's pictures before the page leaves it, and
// writes the finished pages in input order. In flight are at most a fixed number of pages for
// each worker (and in all), holding together at most `bytes_in_flight` bytes of records and
// finished pages, except for a single page larger than that, which then is the only one.
// `listener` (none: null) is told the progress after every page written and each page's
// warnings before it, on this thread and in input order, at any number of workers.
// Throws the first failure in input order, after every page before it was written and its
// warnings told.
void build_pages(pdf::Document& doc, const Layout& layout, const Run& run, RunListener* listener,
                 int jobs, std::size_t bytes_in_flight = BYTES_IN_FLIGHT);

}  // namespace labelgen
