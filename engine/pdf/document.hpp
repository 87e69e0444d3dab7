// The object writer: a PDF document written as it is built, its objects numbered and streamed
// into an output file (output_file.hpp) as they are finished, their places kept for the
// cross-reference table, and the page tree, info and trailer written by save(). Memory stays
// flat whatever the page count. It calls nothing but its file: what needs writing when is for
// its caller to order (a build that composes pages ahead writes the pages before a new image
// object first, see page_pipeline.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.hpp"
#include "deflate.hpp"
#include "image_store.hpp"
#include "output_file.hpp"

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
    PageFinisher() = default;
    PageFinisher(const PageFinisher&) = delete;
    PageFinisher& operator=(const PageFinisher&) = delete;
    // Closes the states left open on `canvas`, compresses its content into `page` and clears
    // the canvas for its next page.
    void finish(Canvas& canvas, FinishedPage& page);

private:
    Deflater deflater_{PAGE_COMPRESSION_LEVEL};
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
    // The same for a page of `width_pt` x `height_pt` (finite, > 0), not the document's size.
    void end_page(double width_pt, double height_pt);

    // Writes a page finished elsewhere, byte for byte as end_page would have written the same
    // drawing on this document's canvas. Its images must be stored in this document already.
    void add_page(const FinishedPage& page);

    // Writes a label finished elsewhere as a form XObject of `width_pt` x `height_pt` (its
    // bounding box, as a page's media box would be), drawn wherever a page places it; returns
    // its object number. Its images must be stored in this document already.
    std::uint32_t add_form(const FinishedPage& label, double width_pt, double height_pt);
    // Writes a page whose content `content` (uncompressed) places the forms `forms`, each
    // under the name /L<object number>: a sheet of labels.
    void add_page_of_forms(std::string_view content, const std::vector<std::uint32_t>& forms);

    // Writes `image` as a new image object (with its soft mask, if any, as a second one).
    // Storing each image once is the image store's part (images()).
    ImageId add_image(const ImageObject& image);

    // The images stored in this document and the files they came from, for load_image; kept
    // here so that whatever draws on the canvas finds them (Canvas::document). The document
    // itself never looks at them.
    ImageStore& images() { return images_; }

    // Pages ended so far (after save, the pages in the file).
    std::size_t page_count() const { return page_ids_.size(); }

    // True while the document is written to a file without a name.
    bool writes_unnamed_file() const { return file_ && file_->writes_unnamed_file(); }

    // Writes the page tree, info, cross-reference table and trailer, then places the file on
    // the target (OutputFile::place): synced, renamed, the folder synced, so that the new name
    // survives a power cut. A target replaced keeps its permission bits; a new one gets 0666
    // less the umask. A document can be saved once. Drawing not yet ended by end_page becomes the last page; a document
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
    void write_page(std::string_view content, const bool (&fonts_used)[2],
                    const std::uint32_t* images, std::size_t image_count,
                    const std::vector<FaceUse>& faces);
    std::string resources_of(const bool (&fonts_used)[2], const std::uint32_t* images,
                             std::size_t image_count, const std::vector<FaceUse>& faces);
    void write_page_object(std::string_view content, const std::string& resources,
                           double width_pt, double height_pt);
    void write_embedded_fonts();
    std::uint32_t write_page_tree();
    std::uint32_t write_catalog(std::uint32_t page_tree_root);
    std::uint32_t write_info();
    void write_cross_reference(std::uint32_t catalog, std::uint32_t info);
    bool writable() const { return discarding_ || (file_ && file_->is_open()); }
    [[noreturn]] void fail(const char* action, int error);

    std::unique_ptr<OutputFile> file_;  // none when made without a target
    Deflater deflater_{PAGE_COMPRESSION_LEVEL};  // its output reused from page to page
    std::string buffer_;
    std::uint64_t offset_ = 0;
    std::uint32_t crc_ = 0;       // running digests of everything written, for the document ID
    std::uint32_t adler_ = 1;
    detail::PackedNumbers<5> offsets_;  // by object number - 1; files up to 1 TiB
    detail::PackedNumbers<4> page_ids_;
    std::vector<std::uint32_t> leaf_ids_;  // page tree leaves, one per LEAF_SIZE pages
    ImageStore images_;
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
