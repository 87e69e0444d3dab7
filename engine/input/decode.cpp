// Decoding the input text to UTF-8, strictly: the own validator for UTF-8, ICU for every other
// encoding, through one conversion loop and one error message, whole or a window at a time.
#include "decode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "errors.hpp"
#include "utf8.hpp"

namespace labelgen {

namespace {

constexpr std::size_t npos = utf8::npos;

std::string hex_byte(unsigned char b) {
    static constexpr char digits[] = "0123456789abcdef";
    return std::string{'0', 'x', digits[b >> 4], digits[b & 0x0FU]};
}

// Counts lines the way InputText::line_count tells them, a piece of text at a time: by line
// feeds, or by CRs in a text without line feeds.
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
    // The line on which the text that follows the counted text begins, as an editor numbers it.
    std::size_t next_line() const { return 1 + (lf > 0 ? lf : cr); }
};

// The line of the byte that follows the decoded `before`, with `tally` counting the text before
// that.
std::size_t line_after(LineTally tally, std::string_view before) {
    tally.add(before);
    return tally.next_line();
}

// The error of the first byte sequence that does not decode, at byte `offset` of the input and
// on line `line`; `byte` is the byte there, none when the sequence runs to the end of the text.
[[noreturn]] void throw_undecodable(const std::string& source, const std::string& encoding,
                                    std::uint64_t offset, std::optional<unsigned char> byte,
                                    std::size_t line) {
    std::string what = "cannot decode byte ";
    what += byte ? hex_byte(*byte) : std::string("sequence");
    what += " at offset " + std::to_string(offset) + " as " + encoding;
    throw Undecodable(ErrorPlace{source, line}, what, offset);
}

// The byte at `offset` of `bytes`, none past their end.
std::optional<unsigned char> byte_at(std::string_view bytes, std::uint64_t offset) {
    if (offset >= bytes.size()) return std::nullopt;
    return static_cast<unsigned char>(bytes[static_cast<std::size_t>(offset)]);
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
        throw Error(ErrorPlace{source}, "unknown encoding '" + echoed(encoding) + "'");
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

// ICU's conversion to UTF-8 of an input given a piece at a time (or whole, as one last piece),
// through a fixed buffer of UTF-16 units: memory stays near the size of the result however large
// the input, and ICU's source pointer runs over every byte, so error offsets are exact.
class IcuToUtf8 {
public:
    static constexpr std::size_t CHUNK_UNITS = 1U << 14;

    IcuToUtf8(UConverter* cnv, const std::string& encoding, const std::string& source)
        : cnv_(cnv), encoding_(encoding), source_(source), units_(CHUNK_UNITS) {
        UErrorCode err = U_ZERO_ERROR;
        ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        if (U_FAILURE(err)) throw std::logic_error("ucnv_setToUCallBack failed");
    }

    void restart() {
        ucnv_resetToUnicode(cnv_);
        carry_ = 0;
    }

    // Appends the UTF-8 of `piece` to `out`; `last`: no bytes follow it. A sequence that does
    // not decode calls `bad(consumed, held, first)`, which must throw: `consumed` bytes of the
    // piece were taken, of which ICU still holds the last `held`, the bad sequence's start
    // (`first` its first byte, none if ICU holds nothing); `out` then ends with what the piece
    // gave before the bad sequence, so that its lines can be counted.
    template <typename Bad>
    void feed(std::string_view piece, bool last, std::string& out, Bad&& bad) {
        const char* const begin = piece.data();
        const char* const end = begin + piece.size();
        const char* src = begin;
        for (;;) {
            UChar* target = units_.data() + carry_;
            UErrorCode err = U_ZERO_ERROR;
            ucnv_toUnicode(cnv_, &target, units_.data() + CHUNK_UNITS, &src, end, nullptr, last,
                           &err);
            const bool more = err == U_BUFFER_OVERFLOW_ERROR;
            if (U_FAILURE(err) && !more) {
                char invalid[32];
                int8_t invalid_len = sizeof invalid;
                UErrorCode e2 = U_ZERO_ERROR;
                ucnv_getInvalidChars(cnv_, invalid, &invalid_len, &e2);
                const std::size_t held =
                    U_SUCCESS(e2) && invalid_len > 0 ? static_cast<std::size_t>(invalid_len) : 0;
                std::optional<unsigned char> first;
                if (held > 0) first = static_cast<unsigned char>(invalid[0]);
                // A lead surrogate that the bad sequence leaves without its trail is dropped.
                const auto n = static_cast<std::size_t>(target - units_.data());
                (void)append_utf8(out, units_.data(),
                                  n > 0 && U16_IS_LEAD(units_[n - 1]) ? n - 1 : n);
                bad(static_cast<std::size_t>(src - begin), held, first);
                throw std::logic_error("IcuToUtf8: the bad sequence was not reported");
            }
            const auto n = static_cast<std::size_t>(target - units_.data());
            // A lead surrogate whose trail is still to come waits at the buffer's start.
            carry_ = (more || !last) && n > 0 && U16_IS_LEAD(units_[n - 1]) ? 1 : 0;
            if (!append_utf8(out, units_.data(), n - carry_)) {
                throw Error(ErrorPlace{source_}, "cannot decode the text as " + encoding_ +
                                                     ": it gives an unpaired surrogate");
            }
            if (carry_ != 0) units_[0] = units_[n - 1];
            if (!more) break;
        }
    }

private:
    UConverter* cnv_;
    const std::string& encoding_;
    const std::string& source_;
    std::vector<UChar> units_;
    std::size_t carry_ = 0;
};

// The whole of `bytes` through ICU.
std::string decode_with_icu(UConverter* cnv, std::string_view bytes, const std::string& encoding,
                            const std::string& source) {
    IcuToUtf8 icu(cnv, encoding, source);
    std::string out;
    if (bytes.empty()) return out;
    out.reserve(bytes.size() + bytes.size() / 4);
    icu.feed(bytes, true, out, [&](std::size_t consumed, std::size_t held, auto) {
        const std::size_t offset = consumed - std::min(held, consumed);
        throw_undecodable(source, encoding, offset, byte_at(bytes, offset),
                          line_after({}, out));
    });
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
        const std::size_t bad = utf8::find_invalid(bytes);
        if (bad != npos) {
            throw_undecodable(source, encoding, bad, byte_at(bytes, bad),
                              line_after({}, std::string_view(bytes).substr(0, bad)));
        }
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

// The byte at `offset` of the file, read back from it: it may lie in a piece decoded before.
std::optional<unsigned char> file_byte_at(int fd, std::uint64_t offset) {
    unsigned char b = 0;
    if (::pread(fd, &b, 1, static_cast<off_t>(offset)) != 1) return std::nullopt;
    return b;
}

}  // namespace

// Decodes the file's bytes piece by piece into the same UTF-8 text, and the same errors at the
// same offsets, as decode_text gives for the whole.
struct InputText::Decoder {
    std::string encoding;
    std::string source;
    int fd;
    ConverterPtr converter;
    bool utf8 = false;
    std::uint64_t offset = 0;  // file offset of the next piece's first byte
    std::string carry;         // UTF-8: the start of a sequence that the last piece cut short
    LineTally decoded;         // the lines of the text handed out so far, for an error's line
    IcuToUtf8 icu;

    Decoder(const std::string& enc, const std::string& src, int file)
        : encoding(enc), source(src), fd(file), converter(open_converter(enc, src)),
          utf8(ucnv_getType(converter.get()) == UCNV_UTF8),
          icu(converter.get(), encoding, source) {}

    void restart() {
        icu.restart();
        offset = 0;
        carry.clear();
        decoded = {};
    }

    void feed(std::string_view piece, bool last, std::string& out) {
        const std::size_t before = out.size();
        if (utf8) {
            feed_utf8(piece, last, out);
        } else {
            feed_icu(piece, last, out, before);
        }
        decoded.add(std::string_view(out).substr(before));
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
        const std::size_t bad = utf8::find_invalid(data.substr(0, keep));
        if (bad != npos) {
            throw_undecodable(source, encoding, base + bad, static_cast<unsigned char>(data[bad]),
                              line_after(decoded, data.substr(0, bad)));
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
        IcuToUtf8 again(fresh.get(), encoding, source);
        const std::uint64_t near = end > BOUNDARY_FREE ? end - BOUNDARY_FREE : 0;
        std::string bytes;
        std::string text;  // thrown away piece by piece, once its lines are counted
        LineTally lines;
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
            const bool at_end = got < piece_end - at;
            text.clear();
            again.feed(bytes, at_end, text,
                       [&](std::size_t consumed_in_piece, std::size_t held,
                           std::optional<unsigned char> first) {
                           const std::uint64_t consumed = at + consumed_in_piece;
                           const std::uint64_t bad =
                               consumed - std::min<std::uint64_t>(held, consumed);
                           throw_undecodable(source, encoding, bad,
                                             first ? first : file_byte_at(fd, bad),
                                             line_after(lines, text));
                       });
            lines.add(text);
            if (at_end || at >= near) return;
            at += got;
        }
    }

    // `before`: the size of `out` before this piece.
    void feed_icu(std::string_view piece, bool last, std::string& out, std::size_t before) {
        icu.feed(piece, last, out,
                 [&](std::size_t consumed_in_piece, std::size_t held,
                     std::optional<unsigned char> first) {
                     const std::uint64_t consumed = offset + consumed_in_piece;
                     // What ICU still holds of the bad sequence may not reach back into the
                     // pieces before, so a file is decoded again without a boundary near here;
                     // a stream, which cannot be read again, is told by what ICU holds.
                     exact_error(consumed);
                     const std::uint64_t bad =
                         consumed - std::min<std::uint64_t>(held, consumed);
                     throw_undecodable(source, encoding, bad,
                                       first ? first : file_byte_at(fd, bad),
                                       line_after(decoded, std::string_view(out).substr(before)));
                 });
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
            std::string piece;
            while (!complete_) {
                piece.clear();
                read_piece(&piece);
            }
            line_count_ = decoder_->decoded.lines();
            first_bytes_ = decoder_->offset;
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
    // Cut short since it was first read, the file would give a last record cut short, as if
    // whole.
    if (end && first_bytes_ && decoder_->offset + got < *first_bytes_) {
        throw Error(ErrorPlace{path_},
                    "input file became shorter while it was read (" +
                        std::to_string(*first_bytes_) + " bytes at first, its end met at " +
                        std::to_string(decoder_->offset + got) + ")");
    }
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

}  // namespace labelgen
