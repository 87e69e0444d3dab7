// A build's pages: composed one after another on the building thread, or on worker threads and
// written in input order; the same bytes, warnings and errors either way.
// The check's records are drawn on the same workers and handed over in input order.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "build.hpp"
#include "errors.hpp"
#include "layout.hpp"
#include "record.hpp"
#include "records.hpp"
#include "run.hpp"
#include "run_listener.hpp"

namespace pdf {
class Canvas;
class Document;
}

namespace labelgen {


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

struct PagePictures;

// Draws the pages of compose_pages: one for each thread that draws, reused page after page.
class RecordDrawer {
public:
    virtual ~RecordDrawer() = default;
    // Draws the page of `record` on `canvas` as render_record does, with the page's pictures
    // looked up ahead (`pictures`; none: opened on the canvas's document), telling `warnings`
    // (none: null) the page's warnings in order. What it throws fails the page as it is: a
    // failure of the record names its line itself.
    virtual void draw(pdf::Canvas& canvas, const Record& record, RunListener* warnings,
                      const PagePictures* pictures) = 0;
};

// Records gathered beforehand, one at a time into `record`: false once there are no more.
// `record` holds what it held after the last call, or another record's storage.
using RecordSource = std::function<bool(Record& record)>;
using RecordDrawers = std::function<std::unique_ptr<RecordDrawer>()>;

// Writes a page of `doc`'s own size for each record of `next`, drawn by a drawer of
// `make_drawer` (one for each thread that draws), as build_pages writes a build's pages: on
// `jobs` worker threads (1: every page on this thread; 0 or less: default_jobs()), each page's
// pictures opened ahead on this thread, the pages written in input order, the same bytes at
// any number. A layout's sheet is left aside: every record gets a page. `listener` (none:
// null) is told each page's warnings before it and the progress after it, counted on from
// `done`, on this thread and in input order. Throws the first failure in input order (a page's,
// or what `next` throws), after every page before it was written.
void compose_pages(pdf::Document& doc, const Layout& layout, const Run& run,
                   RunListener* listener, const RecordSource& next,
                   const RecordDrawers& make_drawer, int jobs, BuildProgress done,
                   std::size_t bytes_in_flight = BYTES_IN_FLIGHT);

// What a page drawn on a worker, for a run that follows its pages as they are drawn (the
// check), is drawn with: a listener that keeps what it hears until the page is handed over.
class PageTrace : public RunListener {
public:
    // Before the page of `record` is drawn with it; what it kept of its last page is handed
    // over by then.
    virtual void begin_page(const Record& record) { static_cast<void>(record); }
    // Once the page is drawn, or its drawing failed; what it throws ends the run.
    virtual void end_page() {}
    // The bytes it holds for its page, counted with the page's while it is in flight.
    virtual std::size_t bytes() const { return 0; }
};

// Follows the pages that follow_pages draws on its workers.
class PageFollower {
public:
    virtual ~PageFollower() = default;
    // A trace for one page in flight at a time, reused for page after page.
    virtual std::unique_ptr<PageTrace> make_trace() = 0;
    // On the calling thread, in input order: the page of `record`, drawn with `trace`;
    // `error` is what ended its drawing (null: nothing). What it throws ends the run.
    virtual void page_drawn(const Record& record, PageTrace& trace, std::exception_ptr error) = 0;
};

// Draws one page per record of the run's input on `jobs` worker threads (0 or less:
// default_jobs()), as build_pages does, for `follower` rather than for `doc`'s pages: each page
// drawn with a trace of its own, its pictures opened in `doc` beforehand as a build opens them,
// and handed to the follower in input order, after which `listener` is told the progress.
// `events` (none: null) is told what the reading read, each record's rows or lines just
// before its page is handed over, as when one thread reads and draws. Throws the first failure
// in input order (a record that cannot be gathered, the input that cannot be read on, what
// page_drawn throws), after every page before it was handed over.
void follow_pages(pdf::Document& doc, const Layout& layout, const Run& run,
                  RunListener* listener, PageFollower& follower, int jobs,
                  InputEvents* events = nullptr, std::size_t bytes_in_flight = BYTES_IN_FLIGHT);

}  // namespace labelgen
