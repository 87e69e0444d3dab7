// The page loop of a build, one page at a time or on worker threads. With workers the bytes
// stay those of one page at a time because everything that numbers objects or writes to the
// file stays on the building thread, in input order: the pictures of a page are opened there
// before the page leaves (when one of them is a new image object, every page before it is
// written first), and the finished pages are written there. Workers gather records, compose,
// and compress.
#include "page_pipeline.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "drawing.hpp"
#include "pdf/document.hpp"
#include "pictures.hpp"
#include "records.hpp"
#include "sheet.hpp"

namespace labelgen {

namespace {

// Pages in flight for each worker (a finished page takes about 2 KB until it is written). A
// worker that loses its processor for a while holds up every page after its own; with 4 pages
// per worker that stalled builds on a busy machine to slower than one thread, with 64 the
// others go on for a few milliseconds meanwhile.
constexpr std::size_t PAGES_PER_WORKER = 64;
// And over all workers, 128 workers' worth: a slot keeps what its last page held, a few
// kilobytes for a product label, and the 65,536 slots of 1024 workers took 240 MB for W1's
// 100,000 pages (155 MB so, in the same time).
constexpr std::size_t MAX_PAGES = 8192;

// The storage a worker or a page's slot keeps from one page for the next; what a long record
// or a large page left beyond it is given back once that page is done, or else every worker
// and every slot would keep the largest it ever held. A product label's content takes a few
// kilobytes.
constexpr std::size_t KEPT_SCRATCH_BYTES = std::size_t{64} << 10;

// What a page takes while in flight for each byte of its record's text, beyond the storage of
// the raw record: a 1 MB line took 8.6 MB more than a short one on one thread (the line as
// read and as cut, its values gathered, and the texts drawn from them).
constexpr std::size_t RECORD_COST = 8;

// How long a thread that finds nothing to do keeps looking before it sleeps: about the time of
// a few pages. Waking a sleeping thread costs the waker tens of microseconds on a virtual
// machine (measured: a quarter of the building thread's time at one wake per page), so that
// threads which sleep between pages make the build slower than one thread.
constexpr int SPINS_BEFORE_SLEEP = 4000;
// Pages waiting untaken before a sleeping worker is woken.
constexpr std::size_t WAKE_BACKLOG = 2;

// The bytes a page is counted from its dispatch until it is written, before it is composed:
// the storage its raw record holds, and RECORD_COST for each byte of the record's text.
std::size_t record_cost(const RawRecord& raw) {
    std::size_t held = raw.text.capacity() + raw.fields.capacity() * sizeof(std::string);
    std::size_t text = raw.text.size();
    for (const std::string& field : raw.fields) {
        held += field.capacity();
        text += field.size();
    }
    return held + RECORD_COST * text;
}

// The same for a record gathered beforehand: the storage of its keys and values, and
// RECORD_COST for each byte of its values.
std::size_t gathered_cost(const Record& record) {
    std::size_t held = record.values.bucket_count() * sizeof(void*);
    std::size_t text = 0;
    for (const auto& [key, value] : record.values) {
        held += key.capacity() + sizeof(RecordValues::value_type) + 2 * sizeof(void*);
        if (value) {
            held += value->capacity();
            text += value->size();
        }
    }
    return held + RECORD_COST * text;
}

// The bytes a table's record takes beyond its values: a key and a map entry for each column.
std::size_t column_bytes(const RecordShape& shape) {
    std::size_t bytes = 0;
    for (const std::string& column : shape.columns) {
        bytes += column.capacity() + sizeof(RecordValues::value_type) + 2 * sizeof(void*);
    }
    return bytes;
}

// Frees the storage `held` owns, leaving it empty. Assigning an empty one would not: a string
// assigned an empty string keeps its buffer.
template <typename T>
void give_back(T& held) {
    const T gone = std::move(held);
    held = T();
}

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Where the finished labels go, in input order: without a sheet, a page each; with one, each a
// form that the sheet's page places at its position, the page written as soon as its last
// position is filled, or after the last label. Either way every object is written when a
// build of one page at a time writes it, so the bytes stay those of one thread. Without
// `sheets`, a page each whatever the layout.
class LabelOutput {
public:
    LabelOutput(pdf::Document& doc, const Layout& layout, bool sheets = true) : doc_(doc) {
        if (layout.sheet && sheets) {
            const PageSizePt label = document_page_size(layout);
            sheet_ = sheet_geometry(*layout.sheet, label.width_pt, label.height_pt);
        }
    }

    // The label drawn on the document's own canvas.
    void end_label() {
        if (!sheet_) {
            doc_.end_page();
            return;
        }
        if (!finisher_) finisher_.emplace();
        finisher_->finish(doc_.canvas(), scratch_);
        add(scratch_);
    }

    // A label finished on a worker.
    void add(const pdf::FinishedPage& page) {
        if (!sheet_) {
            doc_.add_page(page);
            return;
        }
        const SheetPlace place = sheet_->place(labels_++);
        on_page_.push_back({doc_.add_form(page, sheet_->label_width_pt, sheet_->label_height_pt),
                            place});
        if (place.position == sheet_->positions()) write_sheet();
    }

    // The last sheet, filled in part.
    void finish() {
        if (!on_page_.empty()) write_sheet();
    }

private:
    void write_sheet() {
        std::vector<std::uint32_t> forms;
        forms.reserve(on_page_.size());
        for (const PlacedForm& placed : on_page_) forms.push_back(placed.form);
        doc_.add_page_of_forms(sheet_page_content(*sheet_, on_page_), forms);
        on_page_.clear();
    }

    pdf::Document& doc_;
    std::optional<SheetGeometry> sheet_;
    std::size_t labels_ = 0;
    std::vector<PlacedForm> on_page_;  // the labels of the sheet being filled
    std::optional<pdf::PageFinisher> finisher_;
    pdf::FinishedPage scratch_;
};

// What drawing a page tells a build: its warnings, passed on to the build's listener. A build
// tells its listener none of the drawing hooks, which a worker thread could not tell it in
// input order.
class WarningRelay final : public RunListener {
public:
    explicit WarningRelay(RunListener& to) : to_(to) {}
    void warning(const Warning& w) override { to_.warning(w); }

private:
    RunListener& to_;
};

// A page's warnings kept, in order, until the page is written.
class WarningList final : public RunListener {
public:
    explicit WarningList(std::vector<Warning>& into) : into_(into) {}
    void warning(const Warning& w) override { into_.push_back(w); }

private:
    std::vector<Warning>& into_;
};

bool tells_progress(const RunListener* listener) {
    return listener != nullptr && listener->wants_progress();
}

// One page for one record; a failure names the input line the record came from.
void compose_page(pdf::Document& doc, LabelOutput& out, const Layout& layout,
                  const Record& record, const Run& run, RunListener* warnings) {
    try {
        render_record(doc.canvas(), layout, record, warnings, nullptr, run.base_folder);
    } catch (...) {
        rethrow_with_context(ErrorPlace{run.input, record.line});
    }
    out.end_label();
}

void one_at_a_time(pdf::Document& doc, const Layout& layout, const Run& run,
                   RunListener* listener) {
    std::optional<WarningRelay> relay;
    if (listener) relay.emplace(*listener);
    const bool progress = tells_progress(listener);
    BuildProgress done{0, 0, 0, run.limit};
    LabelOutput out(doc, layout);
    for_each_record(
        layout, run,
        [&](const Record& record) {
            compose_page(doc, out, layout, record, run, relay ? &*relay : nullptr);
            if (progress) {
                ++done.pages;
                done.line = record.line;
                listener->progress(done);
            }
        },
        progress ? &done.input_lines : nullptr);
    out.finish();
}

// Where threads with nothing to do sleep, and how they are woken. A thread first looks again
// and again for a while; only then does it sleep. With `one_wake_at_a_time`, a thread woken
// and not yet running still counts as asleep, and wake_one does nothing until it runs: waking
// more for each new page meanwhile cost the building thread more than the pages. That can
// leave a sleeper unwoken, so a thread that waits for work from the sleepers calls wake_all.
class Sleepers {
public:
    explicit Sleepers(bool one_wake_at_a_time) : gated_(one_wake_at_a_time) {}

    // Returns once `ready()` holds.
    template <typename Ready>
    void wait(Ready&& ready) {
        for (int i = 0; i < SPINS_BEFORE_SLEEP; ++i) {
            if (ready()) return;
            spin_pause();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        asleep_.fetch_add(1);
        while (!ready()) {
            cv_.wait(lock);
            waking_.store(false);
        }
        asleep_.fetch_sub(1);
        waking_.store(false);
    }
    // Wakes one sleeping thread; call after making its condition true.
    void wake_one() {
        if (asleep_.load() == 0 || (gated_ && waking_.exchange(true))) return;
        { const std::lock_guard<std::mutex> lock(mutex_); }
        cv_.notify_one();
    }
    // Wakes every sleeping thread.
    void wake_all() {
        if (asleep_.load() == 0) return;
        { const std::lock_guard<std::mutex> lock(mutex_); }
        cv_.notify_all();
    }

private:
    const bool gated_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<int> asleep_{0};
    std::atomic<bool> waking_{false};
};

// What the reading told of the input, kept until the records read with it are handed over, so
// that a follower hears it in the order one thread reading and drawing tells it: each row or
// line just before its record's page. Each is stamped with the records handed out before it.
class DeferredInputEvents final : public InputEvents {
public:
    DeferredInputEvents(InputEvents& to, const std::atomic<std::size_t>& dispatched)
        : to_(to), dispatched_(dispatched) {}

    void first_line(std::string_view text) override {
        push(Event::FirstLine).text = text;
    }
    void header(const std::vector<std::string>& columns, std::size_t line) override {
        Event& e = push(Event::Header);
        e.fields = columns;
        e.line = line;
    }
    void record_line(std::string_view text, std::size_t line) override {
        Event& e = push(Event::RecordLine);
        e.text = text;
        e.line = line;
    }
    void row(const std::vector<std::string>& fields, std::size_t line) override {
        Event& e = push(Event::Row);
        e.fields = fields;
        e.line = line;
    }

    // Tells what was read before record `index` was handed out (all: SIZE_MAX).
    void tell_until(std::size_t index) {
        while (count_ > 0 && ring_[first_].stamp <= index) {
            Event& e = ring_[first_];
            switch (e.type) {
                case Event::FirstLine: to_.first_line(e.text); break;
                case Event::Header: to_.header(e.fields, e.line); break;
                case Event::RecordLine: to_.record_line(e.text, e.line); break;
                case Event::Row: to_.row(e.fields, e.line); break;
            }
            // Its storage is kept for a later event, unless a long record left it large.
            std::size_t held = e.text.capacity();
            for (const std::string& field : e.fields) held += field.capacity();
            if (held > KEPT_SCRATCH_BYTES) {
                give_back(e.text);
                give_back(e.fields);
            }
            first_ = (first_ + 1) % ring_.size();
            --count_;
        }
    }

private:
    struct Event {
        enum Type { FirstLine, Header, RecordLine, Row } type = FirstLine;
        std::size_t stamp = 0;
        std::size_t line = 0;
        std::string text;
        std::vector<std::string> fields;
    };
    Event& push(Event::Type type) {
        if (count_ == ring_.size()) {
            std::vector<Event> larger(std::max<std::size_t>(64, 2 * ring_.size()));
            for (std::size_t i = 0; i < count_; ++i) {
                larger[i] = std::move(ring_[(first_ + i) % ring_.size()]);
            }
            ring_.swap(larger);
            first_ = 0;
        }
        Event& e = ring_[(first_ + count_++) % ring_.size()];
        e.type = type;
        e.stamp = dispatched_.load(std::memory_order_relaxed);
        return e;
    }

    InputEvents& to_;
    const std::atomic<std::size_t>& dispatched_;
    // The events not yet told, in order from first_, in storage reused from event to event:
    // copied into new strings, a U1 row's values cost the reading thread an allocation and a
    // free for each value past a short string's own storage.
    std::vector<Event> ring_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

class PagePipeline {
public:
    PagePipeline(pdf::Document& doc, const Layout& layout, const Run& run, RunListener* listener,
                 BuildProgress& done, int workers, std::size_t bytes_in_flight,
                 PageFollower* follower = nullptr, InputEvents* events = nullptr,
                 const RecordDrawers* drawers = nullptr)
        : doc_(doc),
          out_(doc, layout, drawers == nullptr),
          layout_(layout),
          run_(run),
          listener_(listener),
          progress_(tells_progress(listener)),
          done_(done),
          budget_(bytes_in_flight),
          slots_(std::min(PAGES_PER_WORKER * static_cast<std::size_t>(workers), MAX_PAGES)),
          follower_(follower),
          gathered_(drawers != nullptr) {
        if (events != nullptr) events_.emplace(*events, dispatched_);
        if (follower_ != nullptr) {
            for (Slot& slot : slots_) slot.trace = follower_->make_trace();
        }
        try {
            for (int i = 0; i < workers; ++i) {
                states_.push_back(std::make_unique<WorkerState>());
                if (follower_ == nullptr) states_.back()->finisher.emplace();
                if (drawers != nullptr) states_.back()->drawer = (*drawers)();
            }
            for (int i = 0; i < workers; ++i) {
                threads_.emplace_back([this, state = states_[static_cast<std::size_t>(i)].get()] {
                    work(*state);
                });
            }
        } catch (...) {
            stop();
            throw;
        }
    }

    ~PagePipeline() { stop(); }

    PagePipeline(const PagePipeline&) = delete;
    PagePipeline& operator=(const PagePipeline&) = delete;

    // Hands the next record's page to the workers, once its pictures are opened and there is
    // room for it: the oldest pages are written first while the pages in flight fill every
    // slot or would pass the budget with this one. A page larger than the budget goes once
    // nothing else is in flight, and alone.
    void dispatch(const RecordShape& shape, RawRecord& raw) {
        if (!shape_) {
            shape_ = shape;
            column_bytes_ = shape.table ? column_bytes(shape) : 0;
        }
        Slot& slot = next_slot(record_cost(raw) + column_bytes_);
        std::swap(slot.raw, raw);
        slot.line = slot.raw.line;
        hand_out(slot);
    }

    // The same for a record gathered beforehand, for the pipeline's drawers; `record` is left
    // with the storage of an earlier one.
    void dispatch(Record& record) {
        Slot& slot = next_slot(gathered_cost(record));
        std::swap(slot.record, record);
        slot.line = slot.record.line;
        hand_out(slot);
    }

    // Writes every page handed out; throws the first failure among them.
    void finish() {
        while (written_ < dispatched_.load(std::memory_order_relaxed)) write_next();
    }

    // After finish: the last sheet, filled in part.
    void finish_sheet() { out_.finish(); }

    bool failed() const { return failure_ != nullptr; }

    // What the reading tells, deferred to the order of the pages (none without `events`).
    InputEvents* events() { return events_ ? &*events_ : nullptr; }
    // Tells the rest of what was read: after the last page, or before the reading's failure.
    void tell_events() {
        if (events_) events_->tell_until(SIZE_MAX);
    }

private:
    struct Slot {
        std::size_t line = 0;  // the input line of the page's record
        RawRecord raw;
        PagePictures pictures;
        std::vector<Warning> warnings;  // the page's warnings, in order
        pdf::FinishedPage page;
        std::exception_ptr error;
        // Following pages: the record gathered (given, for the drawers), the trace it was drawn
        // with and what ended its drawing.
        Record record;
        std::unique_ptr<PageTrace> trace;
        std::exception_ptr drawing_error;
        std::size_t record_bytes = 0;  // counted from dispatch until written
        std::size_t page_bytes = 0;    // the finished page and its warnings, once ready
        std::atomic<bool> ready{false};  // composed or failed
    };
    struct WorkerState {
        pdf::Canvas canvas;
        // None when following pages, which are not compressed: a finisher's compressor
        // takes 200 KB.
        std::optional<pdf::PageFinisher> finisher;
        Record record;
        std::unique_ptr<RecordDrawer> drawer;  // drawing records gathered beforehand
    };

    // The slot of the next page, once there is room for its `bytes`, made ready for it.
    Slot& next_slot(std::size_t bytes) {
        const std::size_t index = dispatched_.load(std::memory_order_relaxed);
        while (written_ < index &&
               (index - written_ == slots_.size() ||
                record_bytes_ + page_bytes_.load() + bytes > budget_)) {
            write_next();
        }
        Slot& slot = slots_[index % slots_.size()];
        slot.record_bytes = bytes;
        record_bytes_ += bytes;
        slot.warnings.clear();
        slot.error = nullptr;
        slot.drawing_error = nullptr;
        slot.ready.store(false, std::memory_order_relaxed);
        return slot;
    }

    // Hands the next page, its record in `slot`, to the workers once its pictures are opened.
    void hand_out(Slot& slot) {
        const std::size_t index = dispatched_.load(std::memory_order_relaxed);
        open_pictures(slot.pictures);
        dispatched_.store(index + 1);
        // A worker that is still looking takes a single page; a sleeping one is woken only
        // for a backlog. Otherwise, with the building thread the slower side, workers fell
        // asleep after every page and the wakes took half its time.
        if (index + 1 - taken_.load() >= WAKE_BACKLOG) idle_workers_.wake_one();
    }

    void work(WorkerState& state) {
        for (;;) {
            // The next page handed out and not yet taken, or stop.
            std::size_t index = taken_.load();
            const auto take = [&] {
                if (stopping_.load()) return true;
                index = taken_.load();
                while (index < dispatched_.load()) {
                    if (taken_.compare_exchange_weak(index, index + 1)) return true;
                }
                return false;
            };
            idle_workers_.wait(take);
            if (stopping_.load()) return;
            // Pages left behind: the next sleeper is woken by this worker rather than by the
            // building thread, so that after a pause the workers wake one another.
            if (index + WAKE_BACKLOG <= dispatched_.load()) idle_workers_.wake_one();
            Slot& slot = slots_[index % slots_.size()];
            const std::size_t content_bytes = compose(state, slot);
            if (content_bytes > KEPT_SCRATCH_BYTES) {
                give_back(state.canvas);
                if (follower_ == nullptr) state.finisher.emplace();
                return_to_system(content_bytes);
            }
            if (slot.record_bytes > KEPT_SCRATCH_BYTES) {
                give_back(state.record);
                return_to_system(slot.record_bytes);
            }
            std::size_t page_bytes = slot.page.content.capacity();
            if (slot.trace) page_bytes += slot.trace->bytes();
            page_bytes += slot.warnings.capacity() * sizeof(Warning);
            for (const Warning& w : slot.warnings) {
                page_bytes += w.path.capacity() + w.reason.capacity();
            }
            slot.page_bytes = page_bytes;
            page_bytes_.fetch_add(page_bytes);
            slot.ready.store(true);
            writer_.wake_one();
        }
    }

    // A page as one_at_a_time composes it: the record gathered (its failures as they are),
    // then drawn (its failures naming the record's line), then compressed. Returns the bytes
    // of the page's content before compression.
    std::size_t compose(WorkerState& state, Slot& slot) {
        if (follower_ != nullptr) return follow(state, slot);
        WarningList warnings(slot.warnings);
        try {
            if (state.drawer) {
                state.drawer->draw(state.canvas, slot.record, &warnings, &slot.pictures);
            } else {
                make_record(*shape_, slot.raw, state.record);
                try {
                    render_record(state.canvas, layout_, state.record, &warnings,
                                  &slot.pictures);
                } catch (...) {
                    rethrow_with_context(ErrorPlace{run_.input, state.record.line});
                }
            }
            const std::size_t content_bytes = state.canvas.content().size();
            state.finisher->finish(state.canvas, slot.page);
            return content_bytes;
        } catch (...) {
            slot.error = std::current_exception();
            give_back(state.canvas);
            return 0;
        }
    }

    // A followed page: the record gathered into its slot (its failures as they are), then
    // drawn with the slot's trace, what ends the drawing kept for the follower, and the
    // drawing thrown away. Returns the bytes of the page's content.
    std::size_t follow(WorkerState& state, Slot& slot) {
        try {
            make_record(*shape_, slot.raw, slot.record);
        } catch (...) {
            slot.error = std::current_exception();
            return 0;
        }
        std::size_t content_bytes = 0;
        try {
            slot.trace->begin_page(slot.record);
            render_record(state.canvas, layout_, slot.record, slot.trace.get(), &slot.pictures);
        } catch (...) {
            slot.drawing_error = std::current_exception();
        }
        try {
            slot.trace->end_page();
        } catch (...) {
            slot.error = std::current_exception();
        }
        content_bytes = state.canvas.content().size();
        state.canvas = pdf::Canvas();
        return content_bytes;
    }

    // Has the allocator return what it keeps of the storage given back, once that passes the
    // budget. glibc keeps the small blocks a thread frees in that thread's arena: 100 rows of
    // 100,000 values (each gathered into a map of 100,000 entries) took 525 MB on 64 workers,
    // 121 MB so.
    void return_to_system(std::size_t bytes) {
#ifdef __GLIBC__
        std::size_t given = given_back_.fetch_add(bytes) + bytes;
        if (given >= budget_ && given_back_.compare_exchange_strong(given, 0)) ::malloc_trim(0);
#else
        (void)bytes;
#endif
    }

    // Writes the oldest page in flight, after its warnings; throws its failure. Once a
    // page has failed, nothing more is written and every call throws that failure.
    void write_next() {
        if (failure_) std::rethrow_exception(failure_);
        try {
            Slot& slot = slots_[written_ % slots_.size()];
            if (!slot.ready.load()) {
                // Pages no worker has taken may have nobody awake to take them.
                if (taken_.load() < dispatched_.load()) idle_workers_.wake_all();
                writer_.wait([&] { return slot.ready.load(); });
            }
            if (listener_) {
                for (const Warning& w : slot.warnings) listener_->warning(w);
            }
            if (events_) events_->tell_until(written_);
            if (slot.error) std::rethrow_exception(slot.error);
            if (follower_ != nullptr) {
                follower_->page_drawn(slot.record, *slot.trace, slot.drawing_error);
            } else {
                out_.add(slot.page);
            }
            ++written_;
            record_bytes_ -= slot.record_bytes;
            page_bytes_.fetch_sub(slot.page_bytes);
            if (progress_) {
                ++done_.pages;
                done_.line = slot.line;
                listener_->progress(done_);
            }
            if (slot.record_bytes > KEPT_SCRATCH_BYTES) {
                give_back(slot.raw);
                if (follower_ != nullptr || gathered_) give_back(slot.record);
            }
            if (slot.page_bytes > KEPT_SCRATCH_BYTES) {
                give_back(slot.page);
                give_back(slot.warnings);
                // A trace keeps what it heard (a long record's values) for its next page:
                // 400 lines of 1 MB took 421 MB on 2 workers (22 MB on one thread), 51 MB so.
                if (follower_ != nullptr) slot.trace = follower_->make_trace();
            }
        } catch (...) {
            failure_ = std::current_exception();
            throw;
        }
    }

    // Opens the pictures of the page being handed out. A picture new to the document becomes
    // an image object, numbered and placed in the file after every page before it, as one page
    // at a time places it: those pages are written first. A failure among them is thrown
    // before anything more is written.
    void open_pictures(PagePictures& pictures) {
        read_page_pictures(doc_.images(), layout_, pictures, run_.base_folder);
        if (holds_unstored_picture(pictures)) finish();
        store_page_pictures(doc_, layout_, pictures);
    }

    void stop() noexcept {
        stopping_.store(true);
        idle_workers_.wake_all();
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

    pdf::Document& doc_;
    LabelOutput out_;
    const Layout& layout_;
    const Run& run_;
    RunListener* const listener_;
    const bool progress_;
    BuildProgress& done_;
    const std::size_t budget_;
    std::optional<RecordShape> shape_;
    std::size_t column_bytes_ = 0;

    std::vector<Slot> slots_;  // page i in slot i % size
    std::vector<std::unique_ptr<WorkerState>> states_;
    std::vector<std::thread> threads_;
    std::exception_ptr failure_;  // the first failure written; building thread only
    PageFollower* const follower_;  // following pages rather than building them
    const bool gathered_;           // drawing records gathered beforehand
    std::optional<DeferredInputEvents> events_;

    Sleepers idle_workers_{true};  // woken when pages wait to be taken, or to stop
    Sleepers writer_{false};       // the building thread, woken when a page is composed
    std::atomic<std::size_t> dispatched_{0};  // pages handed out; stored by the building thread
    std::atomic<std::size_t> taken_{0};       // pages taken by workers
    std::size_t written_ = 0;                 // building thread only
    // The bytes of the pages handed out and not yet written: their records (building thread
    // only) and, as they are finished, the pages (added by the workers).
    std::size_t record_bytes_ = 0;
    alignas(64) std::atomic<std::size_t> page_bytes_{0};
    std::atomic<std::size_t> given_back_{0};  // by the workers since the last return_to_system
    std::atomic<bool> stopping_{false};
};

// Fixes glibc's thresholds for the rest of the process: a block of twice the longest record or
// more gets a mapping of its own, and a heap gives back a free top of 128 KiB or more. Left to
// itself glibc raises the first to the largest such block freed (up to 32 MiB) and the second
// to twice that, and then every worker's arena keeps megabytes free after long records: 300
// lines of 1 MB took 174 MB on 64 workers and 331 MB on 1024, 67 MB and 114 MB so, in about
// the same time (with the first at 128 KiB too, 47 MB on 64 workers in 1.7 times the time).
// Product labels take the same time either way.
void fix_allocator_thresholds() {
#ifdef __GLIBC__
    constexpr int OWN_MAPPING = static_cast<int>(2 * MAX_RECORD_BYTES);
    static const bool once = ::mallopt(M_MMAP_THRESHOLD, OWN_MAPPING) != 0 &&
                             ::mallopt(M_TRIM_THRESHOLD, 128 << 10) != 0;
    (void)once;
#endif
}

}  // namespace

void build_pages(pdf::Document& doc, const Layout& layout, const Run& run, RunListener* listener,
                 int jobs, std::size_t bytes_in_flight) {
    if (jobs <= 0) jobs = default_jobs();
    if (jobs == 1) {
        one_at_a_time(doc, layout, run, listener);
        return;
    }
    fix_allocator_thresholds();
    BuildProgress done{0, 0, 0, run.limit};
    PagePipeline pipeline(doc, layout, run, listener, done, jobs, bytes_in_flight);
    try {
        for_each_raw_record(
            layout, run,
            [&](const RecordShape& shape, RawRecord& raw) { pipeline.dispatch(shape, raw); },
            tells_progress(listener) ? &done.input_lines : nullptr);
    } catch (...) {
        // The input failed at a record: the pages before it, and their failures, come first.
        if (!pipeline.failed()) pipeline.finish();
        throw;
    }
    pipeline.finish();
    pipeline.finish_sheet();
}

void follow_pages(pdf::Document& doc, const Layout& layout, const Run& run,
                  RunListener* listener, PageFollower& follower, int jobs, InputEvents* events,
                  std::size_t bytes_in_flight) {
    if (jobs <= 0) jobs = default_jobs();
    fix_allocator_thresholds();
    BuildProgress done{0, 0, 0, run.limit};
    PagePipeline pipeline(doc, layout, run, listener, done, jobs, bytes_in_flight, &follower,
                          events);
    try {
        for_each_raw_record(
            layout, run,
            [&](const RecordShape& shape, RawRecord& raw) { pipeline.dispatch(shape, raw); },
            tells_progress(listener) ? &done.input_lines : nullptr, pipeline.events());
    } catch (...) {
        // The input failed at a record: the pages before it, and their failures, come first,
        // then what was read up to the failure.
        if (!pipeline.failed()) {
            pipeline.finish();
            pipeline.tell_events();
        }
        throw;
    }
    pipeline.finish();
    pipeline.tell_events();
}

void compose_pages(pdf::Document& doc, const Layout& layout, const Run& run,
                   RunListener* listener, const RecordSource& next,
                   const RecordDrawers& make_drawer, int jobs, BuildProgress done,
                   std::size_t bytes_in_flight) {
    if (jobs <= 0) jobs = default_jobs();
    if (jobs == 1) {
        std::optional<WarningRelay> relay;
        if (listener) relay.emplace(*listener);
        const bool progress = tells_progress(listener);
        const std::unique_ptr<RecordDrawer> drawer = make_drawer();
        Record record;
        while (next(record)) {
            drawer->draw(doc.canvas(), record, relay ? &*relay : nullptr, nullptr);
            doc.end_page();
            if (progress) {
                ++done.pages;
                done.line = record.line;
                listener->progress(done);
            }
        }
        return;
    }
    fix_allocator_thresholds();
    PagePipeline pipeline(doc, layout, run, listener, done, jobs, bytes_in_flight, nullptr,
                          nullptr, &make_drawer);
    Record record;
    try {
        while (next(record)) pipeline.dispatch(record);
    } catch (...) {
        // The records failed: the pages before, and their failures, come first.
        if (!pipeline.failed()) pipeline.finish();
        throw;
    }
    pipeline.finish();
}

}  // namespace labelgen
