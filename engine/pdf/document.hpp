// A PDF document written as it is built: pages stream to a temporary file beside the target,
// which replaces the target only when save() completes. Memory stays flat whatever the page count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "canvas.hpp"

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

class Document {
public:
    // Opens a temporary file in the folder of `target` and writes the header. The page size is
    // in points, finite and > 0 (else std::invalid_argument). Throws std::runtime_error naming
    // the path if the file cannot be created.
    Document(std::filesystem::path target, double width_pt, double height_pt);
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

    // Stores an image once per distinct `key` (a digest of the source bytes); later calls with
    // the same key return the stored object without writing it again.
    ImageId add_image(std::string_view key, const ImageObject& image);
    // The stored image for `key`, if any.
    std::optional<ImageId> find_image(std::string_view key) const;

    // Pages ended so far (after save, the pages in the file).
    std::size_t page_count() const { return page_ids_.size(); }

    // Writes the page tree, info, cross-reference table and trailer, then moves the file onto
    // the target. A document can be saved once. Drawing not yet ended by end_page becomes the
    // last page; a document without pages gets one blank page, as readers refuse none. Throws
    // std::runtime_error naming the path if writing or renaming fails; the target is then
    // untouched and the temporary file gone.
    void save();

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
    std::uint32_t write_page_tree();
    [[noreturn]] void fail(const char* action, int error);
    void discard() noexcept;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    std::FILE* file_ = nullptr;  // null once saved or after a failed write
    libdeflate_compressor* compressor_ = nullptr;
    std::string buffer_;
    std::string deflated_;  // compression output, reused from page to page
    std::uint64_t offset_ = 0;
    std::uint32_t crc_ = 0;       // running digests of everything written, for the document ID
    std::uint32_t adler_ = 1;
    std::vector<std::uint64_t> offsets_;  // by object number - 1
    std::vector<std::uint32_t> page_ids_;
    std::vector<std::uint32_t> leaf_ids_;  // page tree leaves, one per LEAF_SIZE pages
    std::unordered_map<std::string, std::uint32_t> images_;
    std::uint32_t font_ids_[2] = {0, 0};
    double width_pt_;
    double height_pt_;
    std::string title_;
    std::string author_;
    Canvas canvas_;
    bool saved_ = false;
};

// Formats `v` for a PDF content stream: at most 4 decimals, no trailing zeros, no exponent.
std::string format_number(double v);
// Appends the formatted number to `out`.
void append_number(std::string& out, double v);

}  // namespace pdf
