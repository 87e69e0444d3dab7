// Reading the input text: strict decoding to UTF-8 (own validator for UTF-8, ICU for the rest),
// the line walker and the CSV reader.
#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "errors.hpp"

namespace labelgen {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_continuation(unsigned char b) { return (b & 0xC0U) == 0x80U; }

// Length in bytes (1-4) of the well-formed UTF-8 sequence starting at p[0], or 0 when the bytes
// there are ill-formed or cut short by `avail`. Overlongs, surrogates and code points above
// U+10FFFF are ill-formed.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t avail) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80U) return 1;
    if (b0 < 0xC2U) return 0;  // stray continuation byte or overlong two-byte lead
    if (b0 < 0xE0U) return avail >= 2 && is_continuation(p[1]) ? 2 : 0;
    if (b0 < 0xF0U) {
        if (avail < 3) return 0;
        const unsigned char lo = b0 == 0xE0U ? 0xA0U : 0x80U;  // E0 80..9F would be overlong
        const unsigned char hi = b0 == 0xEDU ? 0x9FU : 0xBFU;  // ED A0..BF are surrogates
        return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) ? 3 : 0;
    }
    if (b0 < 0xF5U) {
        if (avail < 4) return 0;
        const unsigned char lo = b0 == 0xF0U ? 0x90U : 0x80U;  // F0 80..8F would be overlong
        const unsigned char hi = b0 == 0xF4U ? 0x8FU : 0xBFU;  // F4 90.. is above U+10FFFF
        return p[1] >= lo && p[1] <= hi && is_continuation(p[2]) && is_continuation(p[3]) ? 4
                                                                                         : 0;
    }
    return 0;
}

// Byte offset of the first ill-formed UTF-8 sequence in `s`, or npos when all of it is valid.
std::size_t find_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Input files are mostly ASCII: skip eight such bytes per step.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, sizeof w);
            if ((w & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80U) {
            ++i;
            continue;
        }
        const std::size_t len = utf8_sequence_length(p + i, n - i);
        if (len == 0) return i;
        i += len;
    }
    return npos;
}

std::string hex_byte(unsigned char b) {
    static constexpr char digits[] = "0123456789abcdef";
    return std::string{'0', 'x', digits[b >> 4], digits[b & 0x0FU]};
}

[[noreturn]] void throw_undecodable(const std::string& source, const std::string& encoding,
                                    std::string_view bytes, std::size_t offset) {
    std::string what = "cannot decode byte ";
    what += offset < bytes.size() ? hex_byte(static_cast<unsigned char>(bytes[offset]))
                                  : std::string("sequence");
    what += " at offset " + std::to_string(offset) + " as " + encoding;
    throw Error(ErrorPlace{source}, what);
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr open_converter(const std::string& encoding, const std::string& source) {
    UErrorCode err = U_ZERO_ERROR;
    // An empty name would give ICU's default converter and an embedded NUL would cut the
    // name short; neither is what the user asked for.
    UConverter* c = nullptr;
    if (!encoding.empty() && encoding.find('\0') == std::string::npos)
        c = ucnv_open(encoding.c_str(), &err);
    if (c == nullptr || U_FAILURE(err)) {
        if (c != nullptr) ucnv_close(c);
        throw Error(ErrorPlace{source}, "unknown encoding '" + encoding + "'");
    }
    return ConverterPtr(c);
}

// Appends the UTF-16 units [u, u + n) to `out` as UTF-8. False if they hold an unpaired
// surrogate.
bool append_utf8(std::string& out, const UChar* u, std::size_t n) {
    if (n == 0) return true;
    const std::size_t old = out.size();
    const std::size_t cap = 3 * n;  // no UTF-16 unit needs more than three UTF-8 bytes
    out.resize(old + cap);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strToUTF8(out.data() + old, static_cast<int32_t>(cap), &len, u, static_cast<int32_t>(n),
                &err);
    if (U_FAILURE(err)) {
        out.resize(old);
        return false;
    }
    out.resize(old + static_cast<std::size_t>(len));
    return true;
}

std::string decode_with_icu(UConverter* cnv, std::string_view bytes, const std::string& encoding,
                            const std::string& source) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) throw std::logic_error("ucnv_setToUCallBack failed");

    std::string out;
    if (bytes.empty()) return out;
    out.reserve(bytes.size() + bytes.size() / 4);

    // Converting through a fixed buffer keeps memory near the size of the result however large
    // the file; the source pointer still runs over the whole input, so error offsets are exact.
    constexpr std::size_t chunk_units = 1U << 14;
    std::vector<UChar> buf(chunk_units);
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* src = begin;
    std::size_t carry = 0;  // a lead surrogate whose trail is still inside the converter
    for (;;) {
        UChar* target = buf.data() + carry;
        err = U_ZERO_ERROR;
        ucnv_toUnicode(cnv, &target, buf.data() + chunk_units, &src, end, nullptr, true, &err);
        const bool more = err == U_BUFFER_OVERFLOW_ERROR;
        if (U_FAILURE(err) && !more) {
            char invalid[32];
            int8_t invalid_len = sizeof invalid;
            UErrorCode e2 = U_ZERO_ERROR;
            ucnv_getInvalidChars(cnv, invalid, &invalid_len, &e2);
            std::size_t consumed = static_cast<std::size_t>(src - begin);
            std::size_t back = U_SUCCESS(e2) && invalid_len > 0
                                   ? static_cast<std::size_t>(invalid_len)
                                   : 0;
            throw_undecodable(source, encoding, bytes, consumed - std::min(back, consumed));
        }
        std::size_t n = static_cast<std::size_t>(target - buf.data());
        carry = more && n > 0 && U16_IS_LEAD(buf[n - 1]) ? 1 : 0;
        if (!append_utf8(out, buf.data(), n - carry))
            throw Error(ErrorPlace{source}, "cannot decode the text as " + encoding +
                        ": it gives an unpaired surrogate");
        if (carry != 0) buf[0] = buf[n - 1];
        if (!more) break;
    }
    return out;
}

// The one decoding routine; takes the bytes by value so that valid UTF-8 is returned without a
// copy.
std::string decode_owned(std::string bytes, const std::string& encoding,
                         const std::string& source) {
    ConverterPtr cnv = open_converter(encoding, source);
    if (ucnv_getType(cnv.get()) == UCNV_UTF8) {
        // ICU's own UTF-8 converter would also keep a byte-order mark; ours is the fast path
        // for large files and hands the bytes back untouched.
        std::size_t bad = find_invalid_utf8(bytes);
        if (bad != npos) throw_undecodable(source, encoding, bytes, bad);
        return bytes;
    }
    return decode_with_icu(cnv.get(), bytes, encoding, source);
}

std::string errno_text(int e) { return std::generic_category().message(e); }

}  // namespace

std::string decode_text(std::string_view bytes, const std::string& encoding,
                        const std::string& source) {
    return decode_owned(std::string(bytes), encoding, source);
}

std::string read_text_file(const std::string& path, const std::string& encoding) {
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) throw Error(ErrorPlace{path}, "cannot open input file (" + errno_text(errno) + ")");

    struct stat st {};
    if (::fstat(::fileno(f.get()), &st) != 0)
        throw Error(ErrorPlace{path}, "cannot open input file (" + errno_text(errno) + ")");
    // fopen accepts a directory on Linux; only the first read would fail, less clearly.
    if (S_ISDIR(st.st_mode))
        throw Error(ErrorPlace{path}, "cannot open input file (" + errno_text(EISDIR) + ")");

    std::string bytes;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f.get()));
    }
    // Whatever the size said (a file that grew, a pipe), read on to the end.
    char buf[1 << 16];
    std::size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) bytes.append(buf, got);
    if (std::ferror(f.get()))
        throw Error(ErrorPlace{path}, "cannot read input file (" + errno_text(errno) + ")");
    f.reset();
    return decode_owned(std::move(bytes), encoding, path);
}

// ---------------------------------------------------------------------------------------------
// Input text a window at a time

namespace {

// `byte`: the bad byte when the caller holds it (-1 if not): else it is read back from the file,
// as it may lie in a piece decoded before.
[[noreturn]] void throw_undecodable_at(const std::string& source, const std::string& encoding,
                                       int fd, std::uint64_t offset, int byte = -1) {
    unsigned char b = static_cast<unsigned char>(byte);
    const bool have = byte >= 0 || ::pread(fd, &b, 1, static_cast<off_t>(offset)) == 1;
    std::string what = "cannot decode byte ";
    what += have ? hex_byte(b) : std::string("sequence");
    what += " at offset " + std::to_string(offset) + " as " + encoding;
    throw Error(ErrorPlace{source}, what);
}

// Counts lines the way InputText::line_count tells them, a piece of text at a time.
struct LineTally {
    std::size_t lf = 0;
    std::size_t cr = 0;
    char last = '\0';
    bool any = false;
    void add(std::string_view text) {
        if (text.empty()) return;
        lf += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        cr += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\r'));
        last = text.back();
        any = true;
    }
    std::size_t lines() const {
        if (!any) return 0;
        if (lf > 0) return lf + (last != '\n' ? 1 : 0);
        return cr + (last != '\r' ? 1 : 0);
    }
};

}  // namespace

// Decodes the file's bytes piece by piece into the same UTF-8 text, and the same errors at the
// same offsets, as decode_text gives for the whole.
struct InputText::Decoder {
    static constexpr std::size_t CHUNK_UNITS = 1U << 14;

    std::string encoding;
    std::string source;
    int fd;
    ConverterPtr converter;
    bool utf8 = false;
    std::uint64_t offset = 0;  // file offset of the next piece's first byte
    std::string carry;         // UTF-8: the start of a sequence that the last piece cut short
    std::vector<UChar> units;
    std::size_t carry_units = 0;  // a lead surrogate whose trail is yet to come

    Decoder(const std::string& enc, const std::string& src, int file)
        : encoding(enc), source(src), fd(file), converter(open_converter(enc, src)),
          utf8(ucnv_getType(converter.get()) == UCNV_UTF8) {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &err);
        if (U_FAILURE(err)) throw std::logic_error("ucnv_setToUCallBack failed");
        if (!utf8) units.resize(CHUNK_UNITS);
    }

    void restart() {
        ucnv_resetToUnicode(converter.get());
        offset = 0;
        carry.clear();
        carry_units = 0;
    }

    void feed(std::string_view piece, bool last, std::string& out) {
        if (utf8) {
            feed_utf8(piece, last, out);
        } else {
            feed_icu(piece, last, out);
        }
        offset += piece.size();
    }

    void feed_utf8(std::string_view piece, bool last, std::string& out) {
        std::string joined;
        std::string_view data = piece;
        if (!carry.empty()) {
            joined = carry + std::string(piece);
            data = joined;
        }
        const std::uint64_t base = offset - carry.size();
        std::size_t keep = data.size();
        if (!last) {
            // A lead byte among the last three whose sequence runs past the piece waits for the
            // next one.
            for (std::size_t k = data.size(); k > 0 && data.size() - k < 3;) {
                const auto b = static_cast<unsigned char>(data[--k]);
                if (b < 0x80U) break;
                if (b < 0xC0U) continue;
                const std::size_t need = b >= 0xF0U ? 4 : b >= 0xE0U ? 3 : 2;
                if (data.size() - k < need) keep = k;
                break;
            }
        }
        const std::size_t bad = find_invalid_utf8(data.substr(0, keep));
        if (bad != npos) {
            throw_undecodable_at(source, encoding, fd, base + bad,
                                 static_cast<unsigned char>(data[bad]));
        }
        out.append(data.substr(0, keep));
        carry = std::string(data.substr(keep));
    }

    // Throws the error that decoding the file as one whole gives, as decode_text does, when
    // its first error lies near `end`; returns if there is none. The file is decoded again from
    // its start by a fresh converter, but with no piece boundary within BOUNDARY_FREE bytes of
    // `end`, so that the bad sequence is seen in one call as in the whole text, while memory
    // stays at a piece.
    void exact_error(std::uint64_t end) const {
        constexpr std::uint64_t BOUNDARY_FREE = 4096;
        const ConverterPtr fresh = open_converter(encoding, source);
        UErrorCode err = U_ZERO_ERROR;
        ucnv_setToUCallBack(fresh.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &err);
        const std::uint64_t near = end > BOUNDARY_FREE ? end - BOUNDARY_FREE : 0;
        std::vector<UChar> scratch(CHUNK_UNITS);
        std::string bytes;
        std::uint64_t at = 0;
        while (true) {
            // Pieces of a mebibyte up to `near`, then one from `near` to BOUNDARY_FREE past `end`.
            const std::uint64_t piece_end =
                at < near ? std::min(near, at + (std::uint64_t{1} << 20)) : end + BOUNDARY_FREE;
            bytes.resize(static_cast<std::size_t>(piece_end - at));
            std::size_t got = 0;
            while (got < bytes.size()) {
                const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got,
                                          static_cast<off_t>(at + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            bytes.resize(got);
            const bool last = got < piece_end - at || at >= near;
            const char* src = bytes.data();
            const char* const stop = bytes.data() + bytes.size();
            for (;;) {
                UChar* target = scratch.data();
                err = U_ZERO_ERROR;
                ucnv_toUnicode(fresh.get(), &target, scratch.data() + CHUNK_UNITS, &src, stop,
                               nullptr, last && got < piece_end - at, &err);
                if (err == U_BUFFER_OVERFLOW_ERROR) continue;
                if (U_FAILURE(err)) {
                    char invalid[32];
                    int8_t invalid_len = sizeof invalid;
                    UErrorCode e2 = U_ZERO_ERROR;
                    ucnv_getInvalidChars(fresh.get(), invalid, &invalid_len, &e2);
                    const std::uint64_t consumed =
                        at + static_cast<std::uint64_t>(src - bytes.data());
                    const std::uint64_t back = U_SUCCESS(e2) && invalid_len > 0
                                                   ? static_cast<std::uint64_t>(invalid_len)
                                                   : 0;
                    throw_undecodable_at(source, encoding, fd, consumed - std::min(back, consumed),
                                         back > 0 ? static_cast<unsigned char>(invalid[0]) : -1);
                }
                break;
            }
            if (last) return;
            at += got;
        }
    }

    void feed_icu(std::string_view piece, bool last, std::string& out) {
        const char* const begin = piece.data();
        const char* const end = begin + piece.size();
        const char* src = begin;
        for (;;) {
            UChar* target = units.data() + carry_units;
            UErrorCode err = U_ZERO_ERROR;
            ucnv_toUnicode(converter.get(), &target, units.data() + CHUNK_UNITS, &src, end,
                           nullptr, last, &err);
            const bool more = err == U_BUFFER_OVERFLOW_ERROR;
            if (U_FAILURE(err) && !more) {
                char invalid[32];
                int8_t invalid_len = sizeof invalid;
                UErrorCode e2 = U_ZERO_ERROR;
                ucnv_getInvalidChars(converter.get(), invalid, &invalid_len, &e2);
                const std::uint64_t consumed = offset + static_cast<std::uint64_t>(src - begin);
                // What ICU still holds of the bad sequence may not reach back into the pieces
                // before, so a file is decoded again without a boundary near here; a stream,
                // which cannot be read again, is told by what ICU holds.
                exact_error(consumed);
                const std::uint64_t back =
                    U_SUCCESS(e2) && invalid_len > 0 ? static_cast<std::uint64_t>(invalid_len) : 0;
                throw_undecodable_at(source, encoding, fd, consumed - std::min(back, consumed),
                                     back > 0 ? static_cast<unsigned char>(invalid[0]) : -1);
            }
            const auto n = static_cast<std::size_t>(target - units.data());
            carry_units = (more || !last) && n > 0 && U16_IS_LEAD(units[n - 1]) ? 1 : 0;
            if (!append_utf8(out, units.data(), n - carry_units))
                throw Error(ErrorPlace{source}, "cannot decode the text as " + encoding +
                            ": it gives an unpaired surrogate");
            if (carry_units != 0) units[0] = units[n - 1];
            if (!more) break;
        }
    }
};

InputText::InputText(const std::string& path, const std::string& encoding,
                     std::size_t whole_below_bytes, std::size_t piece_bytes)
    : path_(path), piece_bytes_(std::max<std::size_t>(piece_bytes, 1)) {
    struct stat st {};
    const bool known = ::stat(path.c_str(), &st) == 0;
    // A pipe, a FIFO or a device: read as it comes, once.
    const bool stream = known && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
    const bool large = known && S_ISREG(st.st_mode) && st.st_size > 0 &&
                       static_cast<std::uint64_t>(st.st_size) >= whole_below_bytes;
    if (!stream && !large) {
        text_ = read_text_file(path, encoding);
        LineTally tally;
        tally.add(text_);
        line_count_ = tally.lines();
        return;
    }
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw Error(ErrorPlace{path}, "cannot open input file (" + errno_text(errno) + ")");
    }
    try {
        decoder_ = std::make_unique<Decoder>(encoding, path, fd_);
        complete_ = false;
        if (!stream) {
            // The first pass: every byte decoded, nothing kept but the count of lines.
            LineTally tally;
            std::string piece;
            while (!complete_) {
                piece.clear();
                read_piece(&piece);
                tally.add(piece);
            }
            line_count_ = tally.lines();
            if (::lseek(fd_, 0, SEEK_SET) != 0)
                throw Error(ErrorPlace{path}, "cannot read input file (" + errno_text(errno) + ")");
            decoder_->restart();
            complete_ = false;
        }
        slide(0);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

InputText::~InputText() {
    if (fd_ >= 0) ::close(fd_);
}

void InputText::read_piece(std::string* out) {
    std::string raw(piece_bytes_, '\0');
    std::size_t got = 0;
    bool end = false;
    while (got < raw.size()) {
        const ssize_t n = ::read(fd_, raw.data() + got, raw.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(ErrorPlace{path_}, "cannot read input file (" + errno_text(errno) + ")");
        }
        if (n == 0) {
            end = true;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    raw.resize(got);
    decoder_->feed(raw, end, *out);
    if (end) complete_ = true;
}

void InputText::slide(std::size_t consumed_bytes) {
    start_ += std::min(consumed_bytes, text_.size() - start_);
    // The text before the window goes once it is as large as what the window holds.
    if (start_ > 0 && start_ * 2 >= text_.size()) {
        text_.erase(0, start_);
        start_ = 0;
    }
    const std::size_t target = std::max(piece_bytes_, 2 * (text_.size() - start_));
    while (!complete_ && text_.size() - start_ < target) read_piece(&text_);
}

// ---------------------------------------------------------------------------------------------
// Lines

namespace {

// Bytes that may begin a line terminator: the single-byte ones, and the lead bytes of NEL
// (C2 85) and of LS and PS (E2 80 A8, E2 80 A9).
constexpr std::array<bool, 256> make_line_stops() {
    std::array<bool, 256> t{};
    for (std::size_t c : {0x0AU, 0x0DU, 0x0BU, 0x0CU, 0x1CU, 0x1DU, 0x1EU}) t[c] = true;
    t[0xC2] = true;
    t[0xE2] = true;
    return t;
}
constexpr std::array<bool, 256> line_stops = make_line_stops();

}  // namespace

LineReader::LineReader(std::string_view text, std::size_t first_number)
    : text_(text), number_(first_number) {}

bool LineReader::next(Line& out) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t i = pos_;
    std::size_t term = 0;
    for (; i < n; ++i) {
        if (!line_stops[p[i]]) continue;
        const unsigned char c = p[i];
        if (c == '\r') {
            term = i + 1 < n && p[i + 1] == '\n' ? 2 : 1;
        } else if (c < 0x80U) {
            term = 1;
        } else if (c == 0xC2U) {
            if (i + 1 < n && p[i + 1] == 0x85U) term = 2;
        } else if (i + 2 < n && p[i + 1] == 0x80U && (p[i + 2] == 0xA8U || p[i + 2] == 0xA9U)) {
            term = 3;
        }
        if (term != 0) break;
    }
    out.text = text_.substr(pos_, i - pos_);
    out.terminator = text_.substr(i, term);
    out.number = number_++;
    pos_ = i + term;
    return true;
}

// ---------------------------------------------------------------------------------------------
// CSV

CsvReader::CsvReader(std::string_view text, std::string_view delimiter, std::string source,
                     std::size_t first_line, std::size_t max_row_bytes)
    : text_(text), delimiter_(delimiter), source_(std::move(source)), line_(first_line),
      max_row_bytes_(max_row_bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(delimiter.data());
    if (delimiter.empty() || utf8_sequence_length(p, delimiter.size()) != delimiter.size())
        throw Error("delimiter must be exactly one character, got '" + std::string(delimiter) +
                    "'");
    if (delimiter == "\"")
        throw Error("delimiter must not be the quote character '\"'");
    if (delimiter == "\n" || delimiter == "\r")
        throw Error("delimiter must not be a line break (CR or LF)");
}

bool CsvReader::next(CsvRow& row, const char* what) {
    const std::size_t n = text_.size();
    if (pos_ >= n) return false;
    const char* const p = text_.data();
    const char d0 = delimiter_[0];
    const std::size_t dlen = delimiter_.size();
    row.line = line_;
    // Committed to line_ only once the row is whole, so that a failed row leaves no trace.
    std::size_t line = line_;

    // Reuses the strings already in the row so that their buffers serve the next row too.
    std::size_t count = 0;
    std::size_t bytes = 0;  // the row's size so far: its values' bytes and one for each
    // Adds `more` bytes to the row's size, refusing the row once it passes the limit: before
    // the bytes are copied, and whether the row would end within the text or not.
    auto grow = [&](std::size_t more) {
        if (more > max_row_bytes_ - std::min(bytes, max_row_bytes_)) {
            throw RecordTooLong(ErrorPlace{source_, row.line},
                                std::string(what) + " is longer than the limit of " +
                                    std::to_string(max_row_bytes_) + " bytes");
        }
        bytes += more;
    };
    auto new_field = [&]() -> std::string& {
        grow(1);
        if (count < row.fields.size()) {
            row.fields[count].clear();
        } else {
            row.fields.emplace_back();
        }
        return row.fields[count++];
    };
    // Length of the row terminator at i (LF, CR LF, or a CR that ends the text), else 0.
    auto terminator_at = [&](std::size_t i) -> std::size_t {
        if (p[i] == '\n') return 1;
        if (p[i] == '\r') {
            if (i + 1 == n) return 1;
            if (p[i + 1] == '\n') return 2;
        }
        return 0;
    };
    auto delimiter_at = [&](std::size_t i) {
        return p[i] == d0 && (dlen == 1 || text_.compare(i, dlen, delimiter_) == 0);
    };

    std::size_t i = pos_;
    if (std::size_t t = terminator_at(i); t != 0) {  // an empty line: a row of no fields
        pos_ = i + t;
        line_ = line + 1;
        row.fields.clear();
        return true;
    }

    for (;;) {
        std::string& field = new_field();
        if (i < n && p[i] == '"') {
            const std::size_t opened_line = line;
            ++i;
            for (;;) {
                const void* q = std::memchr(p + i, '"', n - i);
                if (q == nullptr) {
                    grow(n - i);  // all of the rest would be the field's
                    throw Error(ErrorPlace{source_, opened_line}, "quoted field never closed");
                }
                const std::size_t j = static_cast<std::size_t>(static_cast<const char*>(q) - p);
                line += static_cast<std::size_t>(std::count(p + i, p + j, '\n'));
                grow(j - i);
                field.append(p + i, j - i);
                i = j + 1;
                if (i < n && p[i] == '"') {  // a doubled quote stands for one
                    grow(1);
                    field += '"';
                    ++i;
                    continue;
                }
                break;
            }
        }
        // Unquoted text, or text after a closing quote, which joins the field as it stands.
        const std::size_t start = i;
        std::size_t t = 0;
        while (i < n && !delimiter_at(i) && (t = terminator_at(i)) == 0) ++i;
        grow(i - start);
        field.append(p + start, i - start);
        if (i >= n) {
            pos_ = n;
            break;
        }
        if (t != 0) {
            pos_ = i + t;
            ++line;
            break;
        }
        i += dlen;  // past the delimiter; a field follows, empty if the row ends here
    }
    line_ = line;
    row.fields.resize(count);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Lines and rows through the window of an InputText

LineCursor::LineCursor(InputText& in, std::size_t offset, std::size_t first_number,
                       std::size_t max_line_bytes, std::string source)
    : in_(in), reader_(in.window().substr(offset), first_number), number_(first_number),
      max_line_bytes_(max_line_bytes), source_(std::move(source)) {}

bool LineCursor::next(Line& line) {
    for (;;) {
        const std::string_view rest = reader_.rest();
        const bool got = reader_.next(line);
        // Too long already, whether it ends within the window or not.
        if (got && line.text.size() > max_line_bytes_) {
            throw RecordTooLong(ErrorPlace{source_, line.number},
                                "line is longer than the limit of " +
                                    std::to_string(max_line_bytes_) + " bytes");
        }
        if (got && (in_.complete() || !reader_.rest().empty())) {
            number_ = line.number + 1;
            return true;
        }
        if (in_.complete()) return false;
        in_.slide(static_cast<std::size_t>(rest.data() - in_.window().data()));
        reader_ = LineReader(in_.window(), number_);
    }
}

std::size_t LineCursor::offset() const {
    return static_cast<std::size_t>(reader_.rest().data() - in_.window().data());
}

CsvCursor::CsvCursor(InputText& in, std::size_t offset, std::string_view delimiter,
                     std::string source, std::size_t first_line, std::size_t max_row_bytes)
    : in_(in), delimiter_(delimiter), source_(std::move(source)), max_row_bytes_(max_row_bytes),
      reader_(in.window().substr(offset), delimiter, source_, first_line, max_row_bytes) {}

bool CsvCursor::next(CsvRow& row, const char* what) {
    for (;;) {
        const std::string_view rest = reader_.rest();
        const std::size_t line = reader_.line();
        bool got = false;
        try {
            got = reader_.next(row, what);
        } catch (const RecordTooLong&) {
            throw;
        } catch (const Error&) {
            if (in_.complete()) throw;
        }
        if (got && (in_.complete() || !reader_.rest().empty())) return true;
        if (!got && in_.complete()) return false;
        in_.slide(static_cast<std::size_t>(rest.data() - in_.window().data()));
        reader_ = CsvReader(in_.window(), delimiter_, source_, line, max_row_bytes_);
    }
}

// ---------------------------------------------------------------------------------------------
// Characters

bool is_trim_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
    if (i >= s.size()) throw std::logic_error("next_code_point: position past the end");
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const std::size_t len = utf8_sequence_length(p, s.size() - i);
    char32_t c;
    switch (len) {
        case 1: c = p[0]; break;
        case 2: c = (char32_t{p[0] & 0x1FU} << 6) | (p[1] & 0x3FU); break;
        case 3:
            c = (char32_t{p[0] & 0x0FU} << 12) | (char32_t{p[1] & 0x3FU} << 6) | (p[2] & 0x3FU);
            break;
        case 4:
            c = (char32_t{p[0] & 0x07U} << 18) | (char32_t{p[1] & 0x3FU} << 12) |
                (char32_t{p[2] & 0x3FU} << 6) | (p[3] & 0x3FU);
            break;
        default: ++i; return 0xFFFD;
    }
    i += len;
    return c;
}

std::string_view trim(std::string_view s) {
    // Fields are mostly ASCII: test those bytes directly and decode only the others.
    auto ascii_space = [](unsigned char b) {
        return b == 0x20U || (b >= 0x09U && b <= 0x0DU) || (b >= 0x1CU && b <= 0x1FU);
    };
    std::size_t b = 0;
    while (b < s.size()) {
        const auto u = static_cast<unsigned char>(s[b]);
        if (u < 0x80U) {
            if (!ascii_space(u)) break;
            ++b;
            continue;
        }
        std::size_t j = b;
        if (!is_trim_space(next_code_point(s, j))) break;
        b = j;
    }
    std::size_t e = s.size();
    while (e > b) {
        const auto u = static_cast<unsigned char>(s[e - 1]);
        if (u < 0x80U) {
            if (!ascii_space(u)) break;
            --e;
            continue;
        }
        // Back up to the start of the last code point: at most three continuation bytes.
        std::size_t k = e - 1;
        while (k > b && e - k < 4 && is_continuation(static_cast<unsigned char>(s[k]))) --k;
        std::size_t j = k;
        const char32_t c = next_code_point(s, j);
        if (j != e || !is_trim_space(c)) break;  // j != e: ill-formed bytes, never space
        e = k;
    }
    return s.substr(b, e - b);
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
    return n;
}

std::size_t prefix_bytes(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    while (i < s.size() && count > 0) {
        ++i;
        while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return i;
}

}  // namespace labelgen
