// Decoding the input text: from its encoding to UTF-8, strictly, whole or a window at a time;
// and the length limit the line and row readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors.hpp"

namespace labelgen {

// A line or row that passed its length limit: found while it is read, before it is held whole,
// and never mended by reading on.
class RecordTooLong : public Error {
public:
    using Error::Error;
};

// A byte sequence that does not decode in the input's encoding, at byte `offset` of the input.
class Undecodable : public Error {
public:
    Undecodable(ErrorPlace place, const std::string& detail, std::uint64_t offset)
        : Error(std::move(place), detail), offset_(offset) {}
    std::uint64_t offset() const { return offset_; }

private:
    std::uint64_t offset_;
};

// No length limit.
inline constexpr std::size_t NO_LIMIT = std::numeric_limits<std::size_t>::max();

// Decodes `bytes` from the ICU converter `encoding` ("utf-8", "latin1", "cp1252", ...) to UTF-8,
// strictly. Throws Error naming `source` and the encoding for an unknown encoding name, and
// `source`, the encoding and the byte offset for the first byte sequence that does not decode.
std::string decode_text(std::string_view bytes, const std::string& encoding,
                        const std::string& source);

// Reads the whole file at `path` (no line-ending translation) and decodes it as above.
// Throws Error naming the path if it cannot be opened or read.
std::string read_text_file(const std::string& path, const std::string& encoding);

// The decoded text of an input file, as read_text_file gives it, held a window at a time. A
// regular file of at least `whole_below_bytes` is decoded twice: first all of it, so that an
// undecodable byte fails the build before any record is read, as with the whole text; then
// piece by piece as the records are read, the window sliding on past them. Memory then follows
// the longest record rather than the file. Smaller regular files are read whole. Anything that
// is not a regular file (a pipe, a FIFO, a device) may never end: it is decoded once, piece by
// piece as it is read, so that an undecodable byte fails the build only where it is reached,
// and its line count is unknown (0). The file stays open for the life of the object.
class InputText {
public:
    static constexpr std::size_t WHOLE_BELOW_BYTES = std::size_t{8} << 20;
    static constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

    // Errors as read_text_file, all thrown here, before any text is handed out.
    InputText(const std::string& path, const std::string& encoding,
              std::size_t whole_below_bytes = WHOLE_BELOW_BYTES,
              std::size_t piece_bytes = PIECE_BYTES);
    ~InputText();
    InputText(const InputText&) = delete;
    InputText& operator=(const InputText&) = delete;

    // Lines of the whole text by its line feeds (by its CRs when it has no LF), a last line
    // without terminator included: a quick estimate of the records, for progress displays.
    std::size_t line_count() const { return line_count_; }

    // The text from the window's start as far as it has been read. Views into it stay valid
    // until the next slide().
    std::string_view window() const { return std::string_view(text_).substr(start_); }
    // True when the window reaches the end of the text.
    bool complete() const { return complete_; }
    // Moves the window's start `consumed_bytes` on (at most window().size()), then reads on
    // until the window holds twice what it held after the move, and at least one piece, or the
    // text ends. Throws Error for a read failure or an undecodable byte (a file changed since
    // it was first decoded, or one that ends before it ended then).
    void slide(std::size_t consumed_bytes);

private:
    struct Decoder;
    void read_piece(std::string* out);

    std::string path_;
    int fd_ = -1;
    std::size_t piece_bytes_;
    std::unique_ptr<Decoder> decoder_;
    std::string text_;
    std::size_t start_ = 0;
    std::size_t line_count_ = 0;
    bool complete_ = true;
    // A file decoded twice: the bytes it held the first time.
    std::optional<std::uint64_t> first_bytes_;
};

}  // namespace labelgen
