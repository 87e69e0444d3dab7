// Page content as PDF operators, and the number format every operator argument goes through.
#include "canvas.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <system_error>

#include "document.hpp"
#include "utf16_hex.hpp"

namespace pdf {

namespace {

// Writes the whole number `scaled` / 10^decimals: trailing zeros dropped; 0 for zero.
void append_scaled(std::string& out, std::int64_t scaled, int decimals) {
    char buf[32];
    char* end = buf + sizeof buf;
    char* p = end;
    const bool negative = scaled < 0;
    auto magnitude = static_cast<std::uint64_t>(negative ? -scaled : scaled);
    int digits = 0;
    bool fraction = false;  // a nonzero decimal has been written
    for (; digits < decimals; ++digits) {
        const auto d = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        if (fraction || d != '0') {
            *--p = d;
            fraction = true;
        }
    }
    if (fraction) *--p = '.';
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (negative) *--p = '-';
    out.append(p, end);
}

// Writes `v` with at most `decimals` decimals, trailing zeros dropped; "-0" becomes "0".
void append_decimal(std::string& out, double v, int decimals) {
    if (!std::isfinite(v)) throw std::logic_error("PDF writer: number is not finite");
    // Most numbers take the fast way: scaled to a whole number in double arithmetic, whose
    // error stays below 2^-13 for these magnitudes, so that whenever the scaled value is not
    // within 10^-3 of a rounding tie the rounding agrees with that of the exact binary value,
    // which to_chars (below) performs. Near ties and for large numbers to_chars decides.
    static constexpr double POW10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
    if (decimals >= 0 && decimals <= 6) {
        const double scaled = v * POW10[decimals];
        if (std::fabs(scaled) < 0x1p40) {
            // floor by truncation, exact in this range; std::floor is a call into libm here.
            auto truncated = static_cast<std::int64_t>(scaled);
            if (static_cast<double>(truncated) > scaled) --truncated;
            const auto down = static_cast<double>(truncated);
            const double frac = scaled - down;
            if (std::fabs(frac - 0.5) > 1e-3) {
                const std::int64_t whole = truncated + (frac > 0.5 ? 1 : 0);
                append_scaled(out, whole, decimals);
                return;
            }
        }
    }
    // Fixed notation of the largest double needs 309 integer digits.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc()) throw std::logic_error("PDF writer: cannot format number");
    char* first = buf;
    if (decimals > 0) {
        while (end[-1] == '0') --end;
        if (end[-1] == '.') --end;
    }
    if (end - first == 2 && first[0] == '-' && first[1] == '0') ++first;
    out.append(first, end);
}

// Rotation coefficients get more decimals than coordinates: they multiply lengths, and at
// 4 decimals a point 500 pt from the centre of rotation could be off by 0.025 pt.
constexpr int ROTATION_DECIMALS = 6;

void append_literal_string(std::string& out, std::string_view bytes) {
    out += '(';
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\r') {
            // A raw CR would be read back as a line end, i.e. LF.
            out += "\\r";
        } else if (b < 0x20) {
            out += '\\';
            out += static_cast<char>('0' + (b >> 6));
            out += static_cast<char>('0' + ((b >> 3) & 7));
            out += static_cast<char>('0' + (b & 7));
        } else {
            out += c;
        }
    }
    out += ')';
}

// The data holds no "EI" that a reader scanning for the end of the image could stop at.
bool safe_inline_data(std::string_view data) {
    return data.find("EI") == std::string_view::npos;
}

// The most bytes run_length_row and run_length_runs write for a row of n pixels. A run costs
// two bytes for two or more pixels, a literal one byte more than its pixels. A literal ends at
// 128 pixels, at the row's end, or where a run of two or more starts: so but for the last one,
// a literal shorter than 128 covers three pixels or more with the run after it, and a row of
// single pixels and pairs ("a bb c dd ...") costs four bytes for every three pixels.
std::size_t run_length_bound(std::size_t n) {
    return n + n / 3 + n / 128 + 2;
}

// Run-length encodes one row of `in` onto `o` as the RunLengthDecode filter reads it: a length
// byte 0..127 before that many + 1 literal bytes, 257 - n before one byte repeated n = 2..128
// times. Returns the end of what it wrote, at most run_length_bound(n) bytes.
unsigned char* run_length_row(const unsigned char* in, std::size_t n, unsigned char* o) {
    std::size_t i = 0;
    while (i < n) {
        // The run at i, eight bytes at a time while they last.
        const std::size_t limit = std::min<std::size_t>(n - i, 128);
        const unsigned char b = in[i];
        const std::uint64_t eight = 0x0101010101010101ULL * b;
        std::size_t run = 1;
        for (std::uint64_t w = 0; run + 8 <= limit; run += 8) {
            std::memcpy(&w, in + i + run, sizeof w);
            if (w != eight) break;
        }
        while (run < limit && in[i + run] == b) ++run;
        if (run >= 2) {
            *o++ = static_cast<unsigned char>(257 - run);
            *o++ = b;
            i += run;
            continue;
        }
        const std::size_t start = i++;
        while (i < n && i - start < 128 && !(i + 1 < n && in[i + 1] == in[i])) ++i;
        *o++ = static_cast<unsigned char>(i - start - 1);
        std::memcpy(o, in + start, i - start);
        o += i - start;
    }
    return o;
}

// The code run_length_row writes for a row given as runs (neighbours differing in value): a
// run of two or more goes in pieces of up to 128, a single byte (a run of one, or what is left
// of a longer run after its pieces) starts a literal that takes in the single bytes after it.
// Returns the end of what it wrote at `o`, at most run_length_bound(pixels) bytes.
unsigned char* run_length_runs(const std::vector<GrayRuns::Run>& runs, unsigned char* o) {
    std::size_t k = 0;
    int rest = runs.empty() ? 0 : runs[0].length;
    while (k < runs.size()) {
        if (rest >= 2) {
            const int piece = std::min(rest, 128);
            *o++ = static_cast<unsigned char>(257 - piece);
            *o++ = runs[k].value;
            rest -= piece;
            if (rest == 0 && ++k < runs.size()) rest = runs[k].length;
            continue;
        }
        unsigned char* const length_at = o++;
        int literal = 0;
        do {
            *o++ = runs[k].value;
            ++literal;
            if (++k < runs.size()) rest = runs[k].length;
        } while (k < runs.size() && literal < 128 && rest == 1);
        *length_at = static_cast<unsigned char>(literal - 1);
    }
    return o;
}

// Run-length encodes a raster row by row, ending with the end-of-data byte 128. Rasters such
// as QR codes repeat each row several times: a row equal to the one before copies its code.
void run_length_encode(const unsigned char* pixels, std::size_t width, std::size_t height,
                       std::string& out) {
    out.resize(height * run_length_bound(width) + 1);
    auto* const begin = reinterpret_cast<unsigned char*>(out.data());
    unsigned char* o = begin;
    unsigned char* previous = nullptr;  // where the code of the row before starts
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* row = pixels + y * width;
        unsigned char* start = o;
        if (previous != nullptr && std::memcmp(row, row - width, width) == 0) {
            const auto length = static_cast<std::size_t>(start - previous);
            std::memcpy(o, previous, length);
            o += length;
        } else {
            o = run_length_row(row, width, o);
        }
        previous = start;
    }
    *o++ = 128;
    out.resize(static_cast<std::size_t>(o - begin));
}

// The inline image's dictionary, up to its filter.
void append_inline_head(std::string& out, int width_px, int height_px, bool interpolate) {
    out += "\nBI /W ";
    out += std::to_string(width_px);
    out += " /H ";
    out += std::to_string(height_px);
    out += " /CS /G /BPC 8";
    // Stated even when false, the default: a viewer must not smooth the edges of QR modules.
    out += interpolate ? " /I true" : " /I false";
}

// The inline image's data and its end: `data` as it is when `raw` (safe_inline_data), else in
// hexadecimal, which can hold no "EI" (the dictionary then names the /AHx filter).
void append_inline_data(std::string& out, std::string_view data, bool raw) {
    out += " ID ";
    if (raw) {
        out += data;
    } else {
        static constexpr char HEX[] = "0123456789ABCDEF";
        for (char c : data) {
            const auto b = static_cast<unsigned char>(c);
            out += HEX[b >> 4];
            out += HEX[b & 15];
        }
        out += '>';
    }
    out += "\nEI Q\n";
}

}  // namespace

GrayRuns::GrayRuns(int width_px) : width_px_(width_px) {
    if (width_px <= 0) throw std::logic_error("PDF writer: raster of no width");
}

void GrayRuns::reset(int width_px) {
    if (width_px <= 0) throw std::logic_error("PDF writer: raster of no width");
    width_px_ = width_px;
    height_px_ = 0;
    row_px_ = 0;
    row_.clear();
    code_.clear();
}

void GrayRuns::too_long() const {
    throw std::logic_error("PDF writer: raster row longer than its width");
}

void GrayRuns::end_row(int repeats) {
    if (row_px_ != width_px_ || repeats < 0) {
        throw std::logic_error("PDF writer: raster row shorter than its width");
    }
    // A row's code depends on the row alone: a repeated row repeats it.
    const std::size_t start = code_.size();
    const auto w = static_cast<std::size_t>(width_px_);
    code_.resize(start + run_length_bound(w));
    auto* const begin = reinterpret_cast<unsigned char*>(code_.data());
    const auto length =
        static_cast<std::size_t>(run_length_runs(row_, begin + start) - (begin + start));
    code_.resize(start + length);
    for (int i = 0; i < repeats; ++i) code_.append(code_, start, length);
    height_px_ += 1 + repeats;
    row_.clear();
    row_px_ = 0;
}

std::string format_number(double v) {
    std::string s;
    append_decimal(s, v, 4);
    return s;
}

void append_number(std::string& out, double v) {
    // A number past the range of a 32-bit integer is rejected by some readers and, written
    // without a fraction, overflows the integers of others: the page would be damaged.
    if (!(std::fabs(v) <= MAX_NUMBER)) {
        if (!std::isfinite(v)) throw std::logic_error("PDF writer: number is not finite");
        char written[32];
        std::snprintf(written, sizeof written, "%g", v);
        throw std::range_error("PDF writer: number " + std::string(written) +
                               " is beyond the numbers a PDF can hold (from -" +
                               std::to_string(static_cast<long long>(MAX_NUMBER)) + " to " +
                               std::to_string(static_cast<long long>(MAX_NUMBER)) + ")");
    }
    append_decimal(out, v, 4);
}

Document& Canvas::document() {
    if (document_ == nullptr) throw std::logic_error("PDF writer: canvas belongs to no document");
    return *document_;
}

void Canvas::set_font(Font f, double size_pt) {
    font_ = f;
    font_size_pt_ = size_pt;
}

void Canvas::ensure_font() {
    fonts_used_[font_ == Font::HelveticaBold ? 1 : 0] = true;
    ops_ += font_ == Font::HelveticaBold ? "/F2 " : "/F1 ";
    append_number(ops_, font_size_pt_);
    ops_ += " Tf ";
}

void Canvas::show_text(double x_pt, double y_pt, std::string_view winansi) {
    // An empty text is still written: the font it selects is part of the page's record of what
    // was drawn where, and it costs a dozen bytes before compression.
    // Each text object sets its own font: text state survives BT/ET but not Q, and restating
    // it costs a few bytes before compression.
    ops_ += "BT ";
    ensure_font();
    append_number(ops_, x_pt);
    ops_ += ' ';
    append_number(ops_, y_pt);
    ops_ += " Td ";
    append_literal_string(ops_, winansi);
    ops_ += " Tj ET\n";
}

void Canvas::show_glyphs(double x_pt, double y_pt, double size_pt,
                         const std::vector<GlyphRun>& runs, const std::u32string& text) {
    // A glyph's ToUnicode entry is one for the whole document: it cannot give back a cluster
    // of several glyphs, which the shaper may have reordered (a Devanagari vowel sign drawn
    // before its consonant). Such a text carries itself as its actual text. Not a text with a
    // right-to-left run: poppler lays an actual text out from left to right and so reverses
    // it, while such runs' glyphs, one a cluster, give the text back in reading order.
    bool several = false, rtl = false;
    for (const GlyphRun& run : runs) {
        rtl = rtl || run.rtl;
        for (std::size_t i = 1; i < run.glyphs.size(); ++i) {
            several = several || run.glyphs[i].cluster == run.glyphs[i - 1].cluster;
        }
    }
    const bool actual = several && !rtl;
    if (actual) {
        ops_ += "/Span << /ActualText <FEFF";
        for (char32_t cp : text) detail::append_utf16_hex(ops_, cp);
        ops_ += "> >> BDC ";
    }
    ops_ += "BT ";
    // The standard font stays the current one for a show_text that follows, as after any text.
    bool placed = false;
    long pen = 0;     // where the shaper puts the next glyph's origin, in 1/1000 of the size
    long reader = 0;  // where the reader's text position is, after the widths it has added
    std::int32_t rise = 0;
    for (const GlyphRun& run : runs) {
        if (run.face == nullptr || run.glyphs.empty()) continue;
        auto use = std::find_if(faces_used_.begin(), faces_used_.end(),
                                [&](const FaceUse& u) { return u.face == run.face; });
        if (use == faces_used_.end()) {
            faces_used_.push_back({run.face, {}});
            use = faces_used_.end() - 1;
        }
        // The text a glyph stands for: its cluster's code points, up to the next cluster of the
        // run, for the first glyph of the cluster in reading order; none for the others.
        std::vector<std::uint32_t> clusters;
        for (const ShapedGlyph& g : run.glyphs) clusters.push_back(g.cluster);
        std::sort(clusters.begin(), clusters.end());
        clusters.erase(std::unique(clusters.begin(), clusters.end()), clusters.end());
        std::vector<bool> told(clusters.size(), false);
        std::vector<std::u32string> texts(run.glyphs.size());
        for (std::size_t k = 0; k < run.glyphs.size(); ++k) {
            const std::size_t i = run.rtl ? run.glyphs.size() - 1 - k : k;
            const auto c = static_cast<std::size_t>(
                std::lower_bound(clusters.begin(), clusters.end(), run.glyphs[i].cluster) -
                clusters.begin());
            if (told[c]) continue;
            told[c] = true;
            const std::size_t from = clusters[c];
            const std::size_t to = c + 1 < clusters.size() ? clusters[c + 1] : run.end;
            if (from < to && to <= text.size()) texts[i] = text.substr(from, to - from);
        }

        ops_ += '/';
        ops_ += run.face->resource_name();
        ops_ += ' ';
        append_number(ops_, size_pt);
        ops_ += " Tf ";
        if (!placed) {
            append_number(ops_, x_pt);
            ops_ += ' ';
            append_number(ops_, y_pt);
            ops_ += " Td ";
            placed = true;
        }
        bool open = false;  // a TJ array is open
        bool in_string = false;
        for (std::size_t i = 0; i < run.glyphs.size(); ++i) {
            const ShapedGlyph& g = run.glyphs[i];
            auto [it, fresh] = use->glyphs.emplace(g.glyph, texts[i]);
            if (!fresh && it->second.empty()) it->second = texts[i];
            if (g.y_offset != rise) {
                if (open) ops_ += in_string ? ">] TJ " : "] TJ ";
                open = in_string = false;
                rise = g.y_offset;
                append_number(ops_, static_cast<double>(rise) * size_pt / 1000.0);
                ops_ += " Ts ";
            }
            if (!open) {
                ops_ += '[';
                open = true;
            }
            const long target = pen + g.x_offset;
            if (target != reader) {
                if (in_string) ops_ += '>';
                in_string = false;
                ops_ += ' ';
                ops_ += std::to_string(reader - target);
                ops_ += ' ';
                reader = target;
            }
            if (!in_string) {
                ops_ += '<';
                in_string = true;
            }
            detail::append_hex4(ops_, g.glyph);
            reader += run.face->advance(g.glyph);
            pen += g.advance;
        }
        if (open) ops_ += in_string ? ">] TJ " : "] TJ ";
    }
    if (rise != 0) ops_ += "0 Ts ";
    ops_ += actual ? "ET EMC\n" : "ET\n";
}

void Canvas::save_state() {
    ops_ += "q\n";
    ++open_states_;
}

void Canvas::restore_state() {
    if (open_states_ == 0) throw std::logic_error("PDF writer: restore_state without save_state");
    ops_ += "Q\n";
    --open_states_;
}

void Canvas::translate(double dx_pt, double dy_pt) {
    ops_ += "1 0 0 1 ";
    append_number(ops_, dx_pt);
    ops_ += ' ';
    append_number(ops_, dy_pt);
    ops_ += " cm\n";
}

void Canvas::rotate(double angle_deg) {
    double c = 0, s = 0;
    const double turn = std::fmod(angle_deg, 360.0);
    if (std::fmod(turn, 90.0) == 0.0) {
        // Right angles exactly, without the 6e-17 of cos(pi/2).
        static constexpr double COS[4] = {1, 0, -1, 0}, SIN[4] = {0, 1, 0, -1};
        const auto quarter = static_cast<std::size_t>((static_cast<int>(turn / 90.0) + 4) % 4);
        c = COS[quarter];
        s = SIN[quarter];
    } else {
        const double rad = turn * (std::acos(-1.0) / 180.0);
        c = std::cos(rad);
        s = std::sin(rad);
    }
    append_decimal(ops_, c, ROTATION_DECIMALS);
    ops_ += ' ';
    append_decimal(ops_, s, ROTATION_DECIMALS);
    ops_ += ' ';
    append_decimal(ops_, -s, ROTATION_DECIMALS);
    ops_ += ' ';
    append_decimal(ops_, c, ROTATION_DECIMALS);
    ops_ += " 0 0 cm\n";
}

void Canvas::set_fill_gray(double gray) {
    append_number(ops_, gray);
    ops_ += " g\n";
}

void Canvas::fill_rect(double x_pt, double y_pt, double w_pt, double h_pt) {
    append_number(ops_, x_pt);
    ops_ += ' ';
    append_number(ops_, y_pt);
    ops_ += ' ';
    append_number(ops_, w_pt);
    ops_ += ' ';
    append_number(ops_, h_pt);
    ops_ += " re f\n";
}

namespace {

// The operators below draw the few strokes of an overlay, not the bulk of a page: each writes
// its operands aside first, so that a bad one leaves the page as it was.
void append_color(std::string& out, double r, double g, double b, const char* op) {
    for (double v : {r, g, b}) {
        if (!(v >= 0.0 && v <= 1.0)) {
            throw std::logic_error("PDF writer: colour component outside 0..1");
        }
    }
    std::string s;
    for (double v : {r, g, b}) {
        append_number(s, v);
        s += ' ';
    }
    out += s;
    out += op;
    out += '\n';
}

std::string points(std::initializer_list<double> values) {
    std::string s;
    for (double v : values) {
        if (!s.empty()) s += ' ';
        append_number(s, v);
    }
    return s;
}

}  // namespace

void Canvas::set_fill_rgb(double r, double g, double b) { append_color(ops_, r, g, b, "rg"); }

void Canvas::set_stroke_rgb(double r, double g, double b) { append_color(ops_, r, g, b, "RG"); }

void Canvas::set_line_width(double width_pt) {
    if (!(width_pt >= 0.0)) throw std::logic_error("PDF writer: negative line width");
    ops_ += points({width_pt}) + " w\n";
}

void Canvas::set_dash(double on_pt, double off_pt) {
    if (!(on_pt >= 0.0 && off_pt >= 0.0)) throw std::logic_error("PDF writer: negative dash");
    // A dash array of zeros only is an error for readers; solid is the empty array.
    if (on_pt == 0.0 || off_pt == 0.0) {
        ops_ += "[] 0 d\n";
        return;
    }
    ops_ += "[" + points({on_pt, off_pt}) + "] 0 d\n";
}

void Canvas::stroke_line(double x1_pt, double y1_pt, double x2_pt, double y2_pt) {
    const std::string from = points({x1_pt, y1_pt});
    ops_ += from + " m " + points({x2_pt, y2_pt}) + " l S\n";
}

void Canvas::stroke_rect(double x_pt, double y_pt, double w_pt, double h_pt) {
    ops_ += points({x_pt, y_pt, w_pt, h_pt}) + " re S\n";
}

void Canvas::clip_even_odd(const std::vector<Rect>& rects) {
    if (rects.empty()) return;
    std::string path;
    for (const Rect& r : rects) path += points({r.x_pt, r.y_pt, r.w_pt, r.h_pt}) + " re ";
    ops_ += path + "W* n\n";
}

namespace {

// "q w 0 0 h x y cm": maps the unit square onto the rectangle.
void append_image_matrix(std::string& out, double x_pt, double y_pt, double w_pt, double h_pt) {
    out += "q ";
    append_number(out, w_pt);
    out += " 0 0 ";
    append_number(out, h_pt);
    out += ' ';
    append_number(out, x_pt);
    out += ' ';
    append_number(out, y_pt);
    out += " cm";
}

}  // namespace

void Canvas::draw_image(ImageId image, double x_pt, double y_pt, double w_pt, double h_pt) {
    if (image.object == 0) throw std::logic_error("PDF writer: draw_image of an unset image");
    images_.insert(image.object);
    append_image_matrix(ops_, x_pt, y_pt, w_pt, h_pt);
    ops_ += " /Im";
    ops_ += std::to_string(image.object);
    ops_ += " Do Q\n";
}

void Canvas::draw_inline_gray(const std::uint8_t* pixels, int width_px, int height_px,
                              double x_pt, double y_pt, double w_pt, double h_pt,
                              bool interpolate) {
    if (width_px <= 0 || height_px <= 0 || pixels == nullptr) {
        throw std::logic_error("PDF writer: inline image without pixels");
    }
    std::string_view data(reinterpret_cast<const char*>(pixels),
                          static_cast<std::size_t>(width_px) * static_cast<std::size_t>(height_px));
    append_image_matrix(ops_, x_pt, y_pt, w_pt, h_pt);
    append_inline_head(ops_, width_px, height_px, interpolate);
    // The bytes are compressed with the rest of the page. A raster of long runs (a QR code)
    // goes run-length encoded first: the page's deflate then has a fraction of the bytes to
    // work through, and the bytes it writes are fewer too. Data that holds "EI" goes as hex,
    // which cannot, so that no reader takes it for the end of the image.
    run_length_encode(pixels, static_cast<std::size_t>(width_px),
                      static_cast<std::size_t>(height_px), scratch_);
    const bool runs = scratch_.size() <= data.size() / 2 && safe_inline_data(scratch_);
    const bool raw = runs || safe_inline_data(data);
    if (runs) {
        ops_ += " /F /RL";
        data = scratch_;
    } else if (!raw) {
        ops_ += " /F /AHx";
    }
    append_inline_data(ops_, data, raw);
}

void Canvas::draw_inline_mask(const std::uint8_t* bits, int width_px, int height_px,
                              double x_pt, double y_pt, double w_pt, double h_pt) {
    if (width_px <= 0 || height_px <= 0 || bits == nullptr) {
        throw std::logic_error("PDF writer: inline image without pixels");
    }
    const std::string_view data(reinterpret_cast<const char*>(bits),
                                (static_cast<std::size_t>(width_px) + 7) / 8 *
                                    static_cast<std::size_t>(height_px));
    append_image_matrix(ops_, x_pt, y_pt, w_pt, h_pt);
    ops_ += "\nBI /W ";
    ops_ += std::to_string(width_px);
    ops_ += " /H ";
    ops_ += std::to_string(height_px);
    // Never smoothed: a module's edges are where the pixels say.
    ops_ += " /IM true /I false";
    const bool raw = safe_inline_data(data);
    if (!raw) ops_ += " /F /AHx";
    append_inline_data(ops_, data, raw);
}

bool Canvas::draw_inline_runs(const GrayRuns& runs, double x_pt, double y_pt, double w_pt,
                              double h_pt, bool interpolate) {
    if (runs.height_px_ == 0 || runs.row_px_ != 0) {
        throw std::logic_error("PDF writer: inline image without pixels");
    }
    // draw_inline_gray's choice, with the end-of-data mark counted; that mark cannot make "EI".
    const std::size_t pixels =
        static_cast<std::size_t>(runs.width_px_) * static_cast<std::size_t>(runs.height_px_);
    if (runs.code_.size() + 1 > pixels / 2 || !safe_inline_data(runs.code_)) return false;
    append_image_matrix(ops_, x_pt, y_pt, w_pt, h_pt);
    append_inline_head(ops_, runs.width_px_, runs.height_px_, interpolate);
    ops_ += " /F /RL ID ";
    ops_ += runs.code_;
    ops_ += '\x80';
    ops_ += "\nEI Q\n";
    return true;
}

void Canvas::close_states() {
    // A state left open would leak into nothing, but readers expect q and Q to pair up.
    for (; open_states_ > 0; --open_states_) ops_ += "Q\n";
}

void Canvas::append(const Canvas& drawn) {
    if (drawn.document_ != nullptr || drawn.open_states_ != 0) {
        throw std::logic_error("PDF writer: append of a document's canvas or of open states");
    }
    ops_ += drawn.ops_;
    images_.insert(drawn.images_.begin(), drawn.images_.end());
    fonts_used_[0] = fonts_used_[0] || drawn.fonts_used_[0];
    fonts_used_[1] = fonts_used_[1] || drawn.fonts_used_[1];
    for (const FaceUse& use : drawn.faces_used_) merge_use(faces_used_, use);
}

void Canvas::reset() {
    ops_.clear();
    images_.clear();
    font_ = Font::Helvetica;
    font_size_pt_ = 10.0;
    open_states_ = 0;
    fonts_used_[0] = fonts_used_[1] = false;
    faces_used_.clear();
}

}  // namespace pdf
