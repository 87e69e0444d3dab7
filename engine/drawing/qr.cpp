// QR codes: encoded with libqrencode and placed as an inline grey raster whose every module is a
// whole number of pixels, so that no resampling blurs module edges.
#include <qrencode.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "drawing.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"
#include "placement.hpp"
#include "qr_symbol.hpp"
#include "run_listener.hpp"

namespace labelgen {

namespace {

constexpr std::size_t MAX_QR_BYTES = MAX_QR_VALUE_BYTES;

// The largest page side bounds the square; the raster has one pixel per point, so this also
// bounds its memory.
constexpr double MAX_QR_SIZE_PT = MAX_PAGE_SIDE_PT;

// On a printer's dots, how far inside the grid the raster's edges are drawn, in dots: an edge
// written to four decimals may fall a hair outside its dot line, and MuPDF then widens the
// image by a dot and resamples it, one column of modules a dot wider. Inside, the centre of
// every dot still lands in its own pixel (a pixel is (n - 0.5) / n dots wide).
constexpr double IMAGE_INSET_DOTS = 0.25;

// The widest symbol, version 40, in modules.
constexpr std::size_t MAX_MODULES = 177;

struct Level {
    QRecLevel ec;
    std::string_view letter;
};

// level_of falls back on the default, which must be a level.
static_assert(std::find(QR_LEVELS.begin(), QR_LEVELS.end(), QR_DEFAULT_LEVEL) != QR_LEVELS.end());

Level level_of(std::string_view letter) {
    static constexpr QRecLevel EC[QR_LEVELS.size()] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q,
                                                      QR_ECLEVEL_H};
    for (std::size_t i = 0; i < QR_LEVELS.size(); ++i) {
        if (letter == QR_LEVELS[i]) return {EC[i], QR_LEVELS[i]};
    }
    return level_of(QR_DEFAULT_LEVEL);
}

[[noreturn]] void too_long(std::size_t bytes, std::string_view letter) {
    throw Error("QR value of " + std::to_string(bytes) +
                " bytes does not fit in a QR code at level " + std::string(letter));
}

qr::Code encode(std::string_view value, Level level) {
    if (value.size() > MAX_QR_BYTES) too_long(value.size(), level.letter);
    errno = 0;
    // libqrencode's own symbol, its mask chosen in a tenth of the time (qr_symbol.cpp). A value
    // holding NUL goes in byte mode: the string interface would stop at the NUL.
    qr::Code code = qr::encode(value, level.ec);
    if (code) return code;
    if (errno == ERANGE) too_long(value.size(), level.letter);
    if (errno == ENOMEM) throw std::bad_alloc();
    throw std::runtime_error(std::string("QR encoder failed: ") + std::strerror(errno));
}

void check_size(double size_pt) {
    if (size_pt > MAX_QR_SIZE_PT) {
        throw Error("QR code of " + pdf::format_number(size_pt) +
                    " pt is larger than the largest PDF page side (" +
                    pdf::format_number(MAX_QR_SIZE_PT) + " pt)");
    }
}

// Where the raster goes and how many pixels each module takes.
struct RasterPlace {
    double x_pt, y_pt, size_pt;
    int px_per_module;
};

// The raster of a symbol `span` modules across (its quiet zone included) in the square of side
// `size_pt` at (x_pt, y_pt).
RasterPlace place_raster(double x_pt, double y_pt, double size_pt, int span,
                         const DotGrid& grid) {
    // One pixel per point would give modules of uneven widths (85 px over 29 modules), which
    // readers fail on; rounding the pixel count up to a whole multiple of the module count keeps
    // every module the same whole number of pixels, and the drawn square keeps its size.
    const int min_px = static_cast<int>(std::floor(size_pt));
    if (!grid.on()) return {x_pt, y_pt, size_pt, (min_px + span - 1) / span};
    // On the printer's dot grid every pixel is one dot: a driver maps it to that dot alone.
    const QrPlacement placed = qr_placement({x_pt, y_pt, size_pt, size_pt}, span, grid);
    check_size(placed.square.width);
    const double inset = IMAGE_INSET_DOTS * grid.dot;
    return {placed.square.x + inset, placed.square.y + inset,
            placed.square.width - 2.0 * inset, placed.module_dots};
}

// The raster's run-length code straight from the modules: `border` modules of white around
// them, each module `per` pixels square. Kept per thread: its rows' storage grew to a symbol's
// size once, not on every page; valid until the thread's next call.
const pdf::GrayRuns& symbol_runs(const QRcode& code, int border, int per) {
    const auto n = static_cast<std::size_t>(code.width);
    const int side_px = per * (code.width + 2 * border);
    const int quiet = border * per;
    thread_local pdf::GrayRuns runs(1);
    runs.reset(side_px);
    if (quiet > 0) {
        runs.add(0xFF, side_px);
        runs.end_row(quiet - 1);
    }
    for (std::size_t my = 0; my < n; ++my) {
        const unsigned char* row = code.data + my * n;
        if (quiet > 0) runs.add(0xFF, quiet);
        // The row as bits (bit 0 of each module byte tells dark from light), its runs found a
        // word at a time: module by module, the colour changes cost a mispredicted branch each.
        // Eight module bytes at a time: their bit 0s, 8 bits apart, gathered by one multiply
        // into the top byte (no two partial products meet, so nothing carries into it).
        std::uint64_t bits[(MAX_MODULES + 63) / 64] = {};
        std::size_t mx0 = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; mx0 + 8 <= n; mx0 += 8) {
                std::uint64_t eight;
                std::memcpy(&eight, row + mx0, 8);
                const std::uint64_t packed =
                    ((eight & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
                bits[mx0 / 64] |= packed << (mx0 % 64);
            }
        }
        for (; mx0 < n; ++mx0) bits[mx0 / 64] |= std::uint64_t{row[mx0] & 1u} << (mx0 % 64);
        // A run ends where a module differs from the next one: those places are the set bits
        // of the row XOR itself shifted by one, taken a word at a time. Runs alternate.
        bool dark = bits[0] & 1;
        std::size_t start = 0;
        const std::size_t words = (n + 63) / 64;
        for (std::size_t word = 0; word < words; ++word) {
            const std::uint64_t next = word + 1 < words ? bits[word + 1] : 0;
            std::uint64_t change = bits[word] ^ ((bits[word] >> 1) | (next << 63));
            // Only between two modules of the row: module i and i + 1 both inside it.
            const std::size_t last = n - 1 - word * 64;  // modules i < last here have a next
            if (last < 64) change &= (std::uint64_t{1} << last) - 1;
            for (; change != 0; change &= change - 1) {
                const std::size_t end =
                    word * 64 + static_cast<std::size_t>(__builtin_ctzll(change)) + 1;
                runs.add(dark ? 0x00 : 0xFF, static_cast<int>(end - start) * per);
                start = end;
                dark = !dark;
            }
        }
        runs.add(dark ? 0x00 : 0xFF, static_cast<int>(n - start) * per);
        if (quiet > 0) runs.add(0xFF, quiet);
        runs.end_row(per - 1);
    }
    if (quiet > 0) {
        runs.add(0xFF, side_px);
        runs.end_row(quiet - 1);
    }
    return runs;
}

// The same raster as pixels, rows top first.
std::vector<std::uint8_t> symbol_pixels(const QRcode& code, int border, int px_per_module) {
    const auto per = static_cast<std::size_t>(px_per_module);
    const auto n = static_cast<std::size_t>(code.width);
    const auto side = per * (n + 2 * static_cast<std::size_t>(border));
    std::vector<std::uint8_t> raster(side * side, 0xFF);
    const auto offset = static_cast<std::size_t>(border) * per;
    for (std::size_t my = 0; my < n; ++my) {
        std::uint8_t* row = raster.data() + (offset + my * per) * side;
        for (std::size_t mx = 0; mx < n; ++mx) {
            if ((code.data[my * n + mx] & 1) == 0) continue;
            std::memset(row + offset + mx * per, 0x00, per);
        }
        for (std::size_t k = 1; k < per; ++k) std::memcpy(row + k * side, row, side);
    }
    return raster;
}

}  // namespace

void draw_qr(pdf::Canvas& c, std::string_view value, double x_pt, double y_pt, double size_pt,
             std::string_view level, int border, RunListener* listener, const DotGrid& grid) {
    if (value.empty()) return;
    if (border < 0) throw std::logic_error("draw_qr: negative border");
    const Level lv = level_of(level);
    // Encoded before the size is looked at, so that a value too long fails whatever the size.
    const qr::Code code = encode(value, lv);
    const bool drawn = size_pt >= 1.0;
    if (listener) listener->qr_drawn(code->version, code->width, border, size_pt, drawn);
    if (!drawn) return;
    check_size(size_pt);

    const int span = code->width + 2 * border;
    const RasterPlace at = place_raster(x_pt, y_pt, size_pt, span, grid);
    const int side_px = at.px_per_module * span;
    // The pixels themselves only in the rare case where the run-length code would not be used
    // (one pixel per module, most likely).
    if (c.draw_inline_runs(symbol_runs(*code, border, at.px_per_module), at.x_pt, at.y_pt,
                           at.size_pt, at.size_pt, false)) {
        return;
    }
    const std::vector<std::uint8_t> raster = symbol_pixels(*code, border, at.px_per_module);
    c.draw_inline_gray(raster.data(), side_px, side_px, at.x_pt, at.y_pt, at.size_pt, at.size_pt,
                       false);
}

}  // namespace labelgen
