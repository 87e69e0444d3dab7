// A PDF document written as it is built: pages stream to a temporary file in the target's
// folder, which replaces the target only when save() completes. Memory stays flat whatever the
// page count.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas.hpp"
#include "signal_cleanup.hpp"

struct libdeflate_compressor;

namespace pdf {

// What an image XObject holds. `data` is written as is, under `filter`.
struct ImageObject {
    int width_px = 0;
    int height_px = 0;
    std::string color_space = "/DeviceGray";  // a PDF name or array, e.g. "/DeviceRGB"
    int bits_per_component = 8;
    std::string filter;      // "" (raw), "/FlateDecode" or "/DCTDecode"
    std::string decode;      // optional /Decode array, e.g. "[1 0 1 0 1 0 1 0]"
    std::string data;
    // Optional soft mask: 8-bit grey alpha, width_px x height_px, raw (compressed on writing).
    std::string smask;
    bool interpolate = false;
};

namespace detail {

// Whole numbers below 2^(8 * BYTES), each kept in BYTES bytes, in blocks that never move: the
// table grows without copying itself, and never holds an old and a new copy at once. Memory
// per page is what bounds a long document.
template <std::size_t BYTES>
class PackedNumbers {
public:
    static_assert(BYTES > 0 && BYTES < 8);
    static constexpr std::uint64_t LIMIT = std::uint64_t{1} << (8 * BYTES);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // v < LIMIT; higher bits are lost.
    void push_back(std::uint64_t v) {
        if (size_ == blocks_.size() * BLOCK) {
            blocks_.push_back(std::make_unique<std::uint8_t[]>(BLOCK * BYTES));
        }
        set(size_++, v);
    }
    std::uint64_t operator[](std::size_t i) const {
        const std::uint8_t* p = at(i);
        std::uint64_t v = 0;
        for (std::size_t k = BYTES; k-- > 0;) v = v << 8 | p[k];
        return v;
    }
    void set(std::size_t i, std::uint64_t v) {
        std::uint8_t* p = at(i);
        for (std::size_t k = 0; k < BYTES; ++k, v >>= 8) p[k] = static_cast<std::uint8_t>(v);
    }

private:
    static constexpr std::size_t BLOCK = std::size_t{1} << 16;
    std::uint8_t* at(std::size_t i) const { return blocks_[i / BLOCK].get() + i % BLOCK * BYTES; }

    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::size_t size_ = 0;
};

}  // namespace detail

// A page composed away from its document, on another thread, ready for Document::add_page: its
// content compressed exactly as end_page compresses it, and what its resources need.
struct FinishedPage {
    std::string content;                 // the compressed content stream
    bool fonts_used[2] = {false, false};  // Helvetica, Helvetica-Bold
    std::vector<std::uint32_t> images;    // image objects drawn, ascending
    std::vector<FaceUse> faces;           // embedded faces drawn, in order of use
};

// Finishes pages composed on canvases of their own (see FinishedPage); one for each thread.
class PageFinisher {
public:
    PageFinisher();
    ~PageFinisher();
    PageFinisher(const PageFinisher&) = delete;
    PageFinisher& operator=(const PageFinisher&) = delete;
    // Closes the states left open on `canvas`, compresses its content into `page` and clears
    // the canvas for its next page.
    void finish(Canvas& canvas, FinishedPage& page);

private:
    libdeflate_compressor* compressor_;
    std::string deflated_;
};

// A file as the file system identifies it. While all of it is unchanged the file holds the bytes
// it held when it was read, unless it was rewritten within one tick of the file system's clock.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size_bytes = 0;
    std::int64_t mtime_s = 0;   // modification time: seconds since 1970
    std::int64_t mtime_ns = 0;  // and nanoseconds within that second, 0 .. 999999999
    bool operator==(const FileIdentity&) const = default;
};

// An image file as it was last read for a document, in one alpha mode: what it gave, an image
// or the reason it gave none.
struct ImageFileRecord {
    FileIdentity identity;
    ImageId id;  // object 0: not read yet, or failed
    int width_px = 0;
    int height_px = 0;
    // Modified long enough before it was read that a later change must show in the identity.
    bool settled = false;
    std::string error;  // the failure's message, when reading or decoding failed
};

// The time of day as the file system stamps files: nanoseconds since 1970.
using WallClock = std::function<std::int64_t()>;
// The system's real-time clock.
std::int64_t system_wall_clock();

// Where a document lives until it is saved.
enum class TempFile {
    // A file without a name (O_TMPFILE) where the file system has them, which vanishes with the
    // process however it ends; given a name only when it is complete. Otherwise as Named.
    Unnamed,
    // A hidden file ".<name>.<process id>.<6 characters>.part" beside the target (shortened to
    // fit where the target's name fits), removed on failure and, once the front end has asked
    // for it (remove_temporary_files_on_signals), on a fatal signal; one left by a process
    // killed outright is removed by the next document opened in that folder.
    Named,
};

class Document {
public:
    // Opens a temporary file in the folder of `target` and writes the header. The page size is
    // in points, finite and > 0 (else std::invalid_argument). Throws std::runtime_error naming
    // the path if the file cannot be created or a folder stands at `target`.
    Document(std::filesystem::path target, double width_pt, double height_pt,
             TempFile temp_file = TempFile::Unnamed);
    // A document that writes nowhere: pages are composed and ended as usual, then dropped, so
    // that drawing can be tried out without a file. It cannot be saved (std::logic_error).
    Document(double width_pt, double height_pt);
    // Without save(), removes the temporary file and leaves the target untouched.
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // The document's title and author metadata, UTF-8; empty leaves the entry out.
    void set_title(std::string_view title);
    void set_author(std::string_view author);

    // The canvas of the current page (a page begins with the first call after end_page).
    Canvas& canvas() { return canvas_; }
    // Finishes the current page and writes it out; the next drawing starts a new page.
    void end_page();

    // Writes a page finished elsewhere, byte for byte as end_page would have written the same
    // drawing on this document's canvas. Its images must be stored in this document already.
    void add_page(const FinishedPage& page);

    // Called by add_image before a new image object is made: a build that composes pages ahead
    // writes the pages before it there, so that objects keep the numbers and the places in the
    // file that a build of one page at a time gives them.
    void set_before_new_image(std::function<void()> hook) { before_new_image_ = std::move(hook); }

    // Stores an image once per distinct `key` (a digest of the source bytes); later calls with
    // the same key return the stored object without writing it again.
    ImageId add_image(std::string_view key, const ImageObject& image);
    // The stored image for `key`, if any.
    std::optional<ImageId> find_image(std::string_view key) const;

    // The image file at `path` as it was last read for this document in alpha mode `mode`
    // (load_image's index, 0 or 1), or null when it has not been.
    const ImageFileRecord* image_file(const std::string& path, std::size_t mode) const;
    // Remembers what reading the image file at `path` in alpha mode `mode` gave.
    void remember_image_file(const std::string& path, std::size_t mode, ImageFileRecord record);

    // The clock the image file cache compares modification times with (the system's unless
    // set): a test that controls it cannot be upset by a pause of the machine.
    void set_clock(WallClock clock) { clock_ = std::move(clock); }
    std::int64_t now_ns() const { return clock_(); }

    // Pages ended so far (after save, the pages in the file).
    std::size_t page_count() const { return page_ids_.size(); }

    // True while the document is written to a file without a name.
    bool writes_unnamed_file() const { return unnamed_; }

    // Writes the page tree, info, cross-reference table and trailer, then moves the file onto
    // the target and syncs the folder, so that the new name survives a power cut. A target
    // replaced keeps its permission bits; a new one gets 0666 less the umask. A document can
    // be saved once. Drawing not yet ended by end_page becomes the last page; a document
    // without pages gets one blank page, as readers refuse none. Throws std::runtime_error
    // naming the path if writing or renaming fails; the target is then untouched and the
    // temporary file gone. `before_placing`, if set, is given a path that reads the complete
    // file before it takes the target's name: what is made of it (pictures of its pages) can
    // fail the save, which then leaves no file, as any failure does.
    void save(const std::function<void(const std::string& complete_file)>& before_placing = {});

private:
    std::uint32_t new_object();
    void begin_object(std::uint32_t id);
    void end_object();
    void write(std::string_view bytes);
    void write_stream_object(std::uint32_t id, std::string_view dict_entries,
                             std::string_view data);
    void flush();
    void put(std::string_view bytes);
    std::string_view deflate(std::string_view data);
    void write_page(std::string_view content, const bool (&fonts_used)[2],
                    const std::uint32_t* images, std::size_t image_count,
                    const std::vector<FaceUse>& faces);
    void write_embedded_fonts();
    std::uint32_t write_page_tree();
    [[noreturn]] void fail(const char* action, int error);
    void discard() noexcept;
    void open_temp_file(TempFile kind);
    void keep_target_mode(int fd);
    void link_into_folder();

    std::filesystem::path target_;
    std::string name_;              // the target's file name
    int folder_fd_ = -1;            // the target's folder
    std::size_t name_max_ = 255;    // the longest file name the folder takes
    std::string temp_name_;         // the temporary file's name in the folder; empty: none
    bool unnamed_ = false;          // the file has no name yet (O_TMPFILE)
    detail::SignalCleanup cleanup_;  // temp_name_ registered for removal on a fatal signal
    std::FILE* file_ = nullptr;  // null once saved or after a failed write
    libdeflate_compressor* compressor_ = nullptr;
    std::string buffer_;
    std::string deflated_;  // compression output, reused from page to page
    std::uint64_t offset_ = 0;
    std::uint32_t crc_ = 0;       // running digests of everything written, for the document ID
    std::uint32_t adler_ = 1;
    detail::PackedNumbers<5> offsets_;  // by object number - 1; files up to 1 TiB
    detail::PackedNumbers<4> page_ids_;
    std::vector<std::uint32_t> leaf_ids_;  // page tree leaves, one per LEAF_SIZE pages
    std::unordered_map<std::string, std::uint32_t> images_;
    std::unordered_map<std::string, std::array<ImageFileRecord, 2>> image_files_;
    WallClock clock_ = system_wall_clock;
    std::function<void()> before_new_image_;
    std::uint32_t font_ids_[2] = {0, 0};
    // The embedded faces the pages drew, in order of first use, with the glyphs of all pages,
    // and the first of each one's five objects. Written by save(), once the subsets are known.
    std::vector<FaceUse> embedded_;
    std::vector<std::uint32_t> embedded_ids_;
    double width_pt_;
    double height_pt_;
    std::string title_;
    std::string author_;
    Canvas canvas_;
    bool saved_ = false;
    bool discarding_ = false;  // made without a target: everything written is dropped
};

}  // namespace pdf
