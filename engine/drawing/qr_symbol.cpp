// The QR mask chosen on bit rows. libqrencode masks the frame eight times, one byte per module,
// and measures each result run by run: 88 % of its encode time in our builds. Here each row and
// each column of the symbol is a line of one to three 64-bit words, a mask is an XOR of those
// lines, and the penalties are counted with shifts and population counts over whole words.
// The rules are libqrencode's own, including where it departs from the QR standard's wording:
// a 1:1:3:1:1 pattern counts once, when the light run before it is four times its unit or
// reaches the symbol's edge, or else the light run after it does; runs of five or more count
// 3 + (length - 5); every 2 x 2 block of one colour counts 3; the dark share counts 10 for each
// full 5 % away from 50 %, with its own rounding.
#include "qr_symbol.hpp"

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

// The differential test in qr_symbol_test.cpp holds the symbol of these steps to
// QRcode_encodeString's, symbol for symbol.
#include "qrencode_internals.hpp"

namespace labelgen::qr {

namespace {

constexpr int MAX_WIDTH = 177;
constexpr int MAX_WORDS = 3;  // 177 modules in 64-bit words
// Codewords of the largest symbol, version 40: all of them, and its error correction alone.
constexpr int MAX_CODEWORDS = 3706;
constexpr int MAX_WORDS_ECC = 2430;

// Penalty weights, as libqrencode names them.
constexpr int N1 = 3;   // a run of five or more, plus one per module past five
constexpr int N2 = 3;   // a 2 x 2 block of one colour
constexpr int N3 = 40;  // a 1:1:3:1:1 pattern
constexpr int N4 = 10;  // each full 5 % of dark share away from 50 %

// Whether mask `m` flips the module in column x, row y.
constexpr bool flips(int m, int x, int y) {
    switch (m) {
        case 0: return ((x + y) & 1) == 0;
        case 1: return (y & 1) == 0;
        case 2: return x % 3 == 0;
        case 3: return (x + y) % 3 == 0;
        case 4: return (((y / 2) + (x / 3)) & 1) == 0;
        case 5: return (((x * y) & 1) + (x * y) % 3) == 0;
        case 6: return ((((x * y) & 1) + (x * y) % 3) & 1) == 0;
        default: return ((((x * y) % 3) + ((x + y) & 1)) & 1) == 0;
    }
}

// Every mask repeats after 12 rows and 12 columns.
constexpr int PERIOD = 12;

struct FlipTable {
    // rows[m][y % 12]: bit x set where mask m flips (x, y); cols[m][x % 12]: bit y likewise.
    std::uint64_t rows[MASK_COUNT][PERIOD][MAX_WORDS] = {};
    std::uint64_t cols[MASK_COUNT][PERIOD][MAX_WORDS] = {};
};

constexpr FlipTable make_flip_table() {
    FlipTable t;
    for (int m = 0; m < MASK_COUNT; ++m) {
        for (int r = 0; r < PERIOD; ++r) {
            for (int i = 0; i < 64 * MAX_WORDS; ++i) {
                const std::uint64_t bit = std::uint64_t{1} << (i & 63);
                if (flips(m, i, r)) t.rows[m][r][i >> 6] |= bit;
                if (flips(m, r, i)) t.cols[m][r][i >> 6] |= bit;
            }
        }
    }
    return t;
}

constexpr FlipTable FLIPS = make_flip_table();

// bytes[b]: bit k of b as bit 0 of byte k.
struct Spread {
    std::uint64_t bytes[256] = {};
};

constexpr Spread make_spread() {
    Spread t;
    for (unsigned b = 0; b < 256; ++b) {
        for (unsigned k = 0; k < 8; ++k) t.bytes[b] |= std::uint64_t{(b >> k) & 1u} << (8 * k);
    }
    return t;
}

constexpr Spread SPREAD = make_spread();

// The 15 format bits of (level, mask): BCH(15,5) code, XOR 0x5412. QRecLevel counts L, M, Q, H;
// the symbol's level bits are 01, 00, 11, 10.
constexpr unsigned format_bits(QRecLevel level, int m) {
    constexpr unsigned LEVEL_BITS[4] = {1, 0, 3, 2};
    const unsigned data = LEVEL_BITS[static_cast<unsigned>(level) & 3] << 3 | static_cast<unsigned>(m);
    unsigned rem = data << 10;
    for (int i = 14; i >= 10; --i) {
        if ((rem >> i) & 1) rem ^= 0x537u << (i - 10);
    }
    return ((data << 10) | rem) ^ 0x5412u;
}

// Where format bit i (least significant first) goes: twice, as (x, y) pairs, in libqrencode's
// placement.
struct FormatPlace {
    int x1, y1, x2, y2;
};

FormatPlace format_place(int width, int i) {
    if (i < 8) return {width - 1 - i, 8, 8, i < 6 ? i : i + 1};
    const int k = i - 8;
    return {8, width - 7 + k, k == 0 ? 7 : 6 - k, 8};
}

// A row or column of the symbol, module i in bit i % 64 of word i / 64; bits past the width 0.
template <int W>
struct Line {
    std::uint64_t w[static_cast<std::size_t>(W)];
};

#define QR_INLINE [[gnu::always_inline]] inline

template <int W>
QR_INLINE Line<W> operator&(Line<W> a, Line<W> b) {
    for (int j = 0; j < W; ++j) a.w[j] &= b.w[j];
    return a;
}
template <int W>
QR_INLINE Line<W> operator|(Line<W> a, Line<W> b) {
    for (int j = 0; j < W; ++j) a.w[j] |= b.w[j];
    return a;
}
template <int W>
QR_INLINE Line<W> operator^(Line<W> a, Line<W> b) {
    for (int j = 0; j < W; ++j) a.w[j] ^= b.w[j];
    return a;
}
template <int W>
QR_INLINE Line<W> operator~(Line<W> a) {
    for (int j = 0; j < W; ++j) a.w[j] = ~a.w[j];
    return a;
}
// Module i + k at i: 0 shifted in past the end.
template <int W>
QR_INLINE Line<W> ahead(Line<W> a, int k) {
    Line<W> r;
    for (int j = 0; j < W; ++j) {
        r.w[j] = a.w[j] >> k;
        if (j + 1 < W) r.w[j] |= a.w[j + 1] << (64 - k);
    }
    return r;
}
// Module i - k at i: 0 shifted in before the start.
template <int W>
QR_INLINE Line<W> behind(Line<W> a, int k) {
    Line<W> r;
    for (int j = W - 1; j >= 0; --j) {
        r.w[j] = a.w[j] << k;
        if (j > 0) r.w[j] |= a.w[j - 1] >> (64 - k);
    }
    return r;
}
template <int W>
QR_INLINE bool any(Line<W> a) {
    std::uint64_t o = 0;
    for (int j = 0; j < W; ++j) o |= a.w[j];
    return o != 0;
}
template <int W>
QR_INLINE int count(Line<W> a) {
    int n = 0;
    for (int j = 0; j < W; ++j) n += __builtin_popcountll(a.w[j]);
    return n;
}
template <int W>
QR_INLINE bool bit(const Line<W>& a, int i) {
    return (a.w[i >> 6] >> (i & 63)) & 1;
}
template <int W>
QR_INLINE void put(Line<W>& a, int i, bool v) {
    const std::uint64_t b = std::uint64_t{1} << (i & 63);
    a.w[i >> 6] = v ? a.w[i >> 6] | b : a.w[i >> 6] & ~b;
}
template <int W>
QR_INLINE Line<W> load(const std::uint64_t (&words)[MAX_WORDS]) {
    Line<W> r;
    for (int j = 0; j < W; ++j) r.w[j] = words[j];
    return r;
}

// Whether any module from a to b (those inside the line) is dark, or with `light`, light.
template <int W>
bool any_in(const Line<W>& l, int n, int a, int b, bool light) {
    a = a < 0 ? 0 : a;
    b = b >= n ? n - 1 : b;
    for (int j = a >> 6; a <= b && j <= b >> 6; ++j) {
        std::uint64_t m = ~std::uint64_t{0};
        if (j == a >> 6) m &= ~std::uint64_t{0} << (a & 63);
        if (j == b >> 6) m &= ~std::uint64_t{0} >> (63 - (b & 63));
        if ((light ? ~l.w[j] : l.w[j]) & m) return true;
    }
    return false;
}
// Modules a to b all light, those outside the line counting as light.
template <int W>
bool light_span(const Line<W>& l, int n, int a, int b) {
    return !any_in(l, n, a, b, false);
}
// Modules a to b all inside the line and dark.
template <int W>
bool dark_span(const Line<W>& l, int n, int a, int b) {
    return a >= 0 && b < n && !any_in(l, n, a, b, true);
}
// The first light module from p on, or n.
template <int W>
int next_light(const Line<W>& l, int n, int p) {
    for (int j = p >> 6; j < W; ++j) {
        std::uint64_t m = ~l.w[j];
        if (j == p >> 6) m &= ~std::uint64_t{0} << (p & 63);
        if (m != 0) return std::min(n, j * 64 + __builtin_ctzll(m));
    }
    return n;
}

// The 1:1:3:1:1 patterns of unit 2 or more. Their dark centre is a run of six or more, which
// rows and columns through finder patterns (runs of seven) and a few others have; each such run
// is measured and, when its length is a multiple of three, its neighbours looked at module by
// module. Unit 1 is counted on whole words in line_penalty.
template <int W>
[[gnu::noinline]] int wide_patterns(const Line<W>& l, int n, Line<W> long_starts) {
    int demerit = 0;
    for (int j = 0; j < W; ++j) {
        for (std::uint64_t s = long_starts.w[j]; s != 0; s &= s - 1) {
            const int p = j * 64 + __builtin_ctzll(s);
            const int len = next_light(l, n, p) - p;
            if (len % 3 != 0) continue;
            const int f = len / 3;
            // Exactly f light, f dark before; exactly f light, f dark after.
            const bool exact = light_span(l, n, p - f, p - 1) && dark_span(l, n, p - 2 * f, p - f - 1) &&
                               light_span(l, n, p - 2 * f - 1, p - 2 * f - 1) &&
                               light_span(l, n, p + len, p + len + f - 1) &&
                               dark_span(l, n, p + len + f, p + len + 2 * f - 1) &&
                               light_span(l, n, p + len + 2 * f, p + len + 2 * f);
            if (!exact) continue;
            // Light for four units, or up to the edge, before the pattern or else after it.
            if (light_span(l, n, p - 6 * f, p - 2 * f - 1) ||
                light_span(l, n, p + len + 2 * f, p + len + 6 * f - 1)) {
                demerit += N3;
            }
        }
    }
    return demerit;
}

// Runs of five or more and 1:1:3:1:1 patterns in one row or column of n modules.
template <int W>
QR_INLINE int line_penalty(Line<W> l, int n, Line<W> valid) {
    // same: module i equals module i + 1 (both inside the line).
    const Line<W> same = ~(l ^ ahead(l, 1)) & ahead(valid, 1);
    const Line<W> same3 = same & ahead(same, 1);
    const Line<W> five = same3 & ahead(same3, 2);  // modules i to i + 4 of one colour
    // A run of length r >= 5 holds r - 4 windows of five and one start: 3 + (r - 5) is
    // (r - 4) + 2.
    int demerit = count(five) + 2 * count(five & ~behind(five, 1));
    static_assert(N1 == 3, "the count above is for N1 = 3");

    // Unit 1: dark, light, three dark, light, dark; light or the edge right before and after.
    const Line<W> lit1 = ~ahead(l, 1);
    const Line<W> pattern = l & lit1 & ahead(l, 2) & ahead(l, 3) & ahead(l, 4) & ~ahead(l, 5) &
                            ahead(l, 6) & ~behind(l, 1) & ~ahead(l, 7);
    if (any(pattern)) {
        const Line<W> before = ~(behind(l, 1) | behind(l, 2) | behind(l, 3) | behind(l, 4));
        const Line<W> after = ~(ahead(l, 7) | ahead(l, 8) | ahead(l, 9) | ahead(l, 10));
        demerit += N3 * count(pattern & (before | after));
    }

    // Wider units: the dark centre runs of six or more.
    const Line<W> dark2 = l & ahead(l, 1);
    const Line<W> dark4 = dark2 & ahead(dark2, 2);
    const Line<W> dark6 = dark4 & ahead(dark2, 4);
    const Line<W> long_starts = dark6 & ~behind(l, 1);
    if (any(long_starts)) demerit += wide_patterns(l, n, long_starts);
    return demerit;
}

template <int W>
struct Unpacked {
    Line<W> row_dark[MAX_WIDTH], row_data[MAX_WIDTH];  // data: modules that masks flip
    Line<W> col_dark[MAX_WIDTH], col_data[MAX_WIDTH];
};

// Transposes a 64 x 64 bit matrix in place: bit i of a[k] goes to bit k of a[i]. Blocks of
// half the size swap across the diagonal, then their halves within them, six times.
QR_INLINE void transpose64(std::uint64_t (&a)[64]) {
    std::uint64_t m = 0x00000000FFFFFFFFULL;
    for (int j = 32; j != 0; j >>= 1, m ^= m << j) {
        for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
            const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & m;
            a[k] ^= t << j;
            a[k | j] ^= t;
        }
    }
}

// Bit 0 of each of eight bytes, packed into eight bits: 8 bits apart, gathered by one multiply
// into the top byte (no two partial products meet, so nothing carries into it).
QR_INLINE std::uint64_t pack8(std::uint64_t eight) {
    return ((eight & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
}

template <int W>
QR_INLINE void unpack(const unsigned char* frame, int n, Unpacked<W>& u) {
    // The rows, eight modules at a time where the byte order allows it.
    for (int y = 0; y < n; ++y) {
        const unsigned char* row = frame + y * n;
        Line<W>& dark = u.row_dark[y];
        Line<W>& data = u.row_data[y];
        dark = data = Line<W>{};
        int x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; x + 8 <= n; x += 8) {
                std::uint64_t eight;
                std::memcpy(&eight, row + x, 8);
                dark.w[x >> 6] |= pack8(eight) << (x & 63);
                data.w[x >> 6] |= pack8(~eight >> 7) << (x & 63);
            }
        }
        for (; x < n; ++x) {
            const unsigned v = row[x];
            dark.w[x >> 6] |= std::uint64_t{v & 1u} << (x & 63);
            data.w[x >> 6] |= std::uint64_t{((v >> 7) & 1u) ^ 1u} << (x & 63);
        }
    }
    // The columns: the rows transposed, a 64 x 64 block at a time.
    for (int yw = 0; yw < W; ++yw) {
        for (int xw = 0; xw < W; ++xw) {
            std::uint64_t dark[64], data[64];
            for (int k = 0; k < 64; ++k) {
                const int y = yw * 64 + k;
                dark[k] = y < n ? u.row_dark[y].w[xw] : 0;
                data[k] = y < n ? u.row_data[y].w[xw] : 0;
            }
            transpose64(dark);
            transpose64(data);
            for (int i = 0; i < 64 && xw * 64 + i < n; ++i) {
                u.col_dark[xw * 64 + i].w[yw] = dark[i];
                u.col_data[xw * 64 + i].w[yw] = data[i];
            }
        }
    }
}

template <int W>
QR_INLINE std::array<int, MASK_COUNT> penalties_of(const unsigned char* frame, int n,
                                                   QRecLevel level) {
    Unpacked<W> u;
    unpack(frame, n, u);
    Line<W> valid{};
    for (int i = 0; i < n; ++i) put(valid, i, true);

    std::array<int, MASK_COUNT> result{};
    Line<W> rows[MAX_WIDTH], cols[MAX_WIDTH];
    for (int m = 0; m < MASK_COUNT; ++m) {
        for (int i = 0; i < n; ++i) {
            rows[i] = u.row_dark[i] ^ (load<W>(FLIPS.rows[m][i % PERIOD]) & u.row_data[i]);
            cols[i] = u.col_dark[i] ^ (load<W>(FLIPS.cols[m][i % PERIOD]) & u.col_data[i]);
        }
        const unsigned format = format_bits(level, m);
        for (int i = 0; i < 15; ++i) {
            const bool on = (format >> i) & 1;
            const FormatPlace f = format_place(n, i);
            put(rows[f.y1], f.x1, on);
            put(cols[f.x1], f.y1, on);
            put(rows[f.y2], f.x2, on);
            put(cols[f.x2], f.y2, on);
        }

        int blacks = 0;
        for (int y = 0; y < n; ++y) blacks += count(rows[y]);
        const int w2 = n * n;
        const int ratio = (200 * blacks + w2) / w2 / 2;
        int demerit = (std::abs(ratio - 50) / 5) * N4;

        int blocks = 0;
        for (int y = 1; y < n; ++y) {
            const Line<W> vertical = ~(rows[y - 1] ^ rows[y]) & valid;
            const Line<W> horizontal = ~(rows[y] ^ ahead(rows[y], 1));
            blocks += count(vertical & ahead(vertical, 1) & horizontal);
        }
        demerit += N2 * blocks;
        for (int i = 0; i < n; ++i) {
            demerit += line_penalty(rows[i], n, valid);
            demerit += line_penalty(cols[i], n, valid);
        }
        result[static_cast<std::size_t>(m)] = demerit;
    }
    return result;
}

// Symbols of up to 64 modules (versions 1 to 11, every label's), two masks at a time: each
// row and column of both masked symbols in the two lanes of one vector, so that every shift and
// logical operation of line_penalty serves both. The same operations as Line<1>'s, lane by
// lane: ahead is a right shift, behind a left shift, as they are on one word.
using Pair = std::uint64_t __attribute__((vector_size(16)));

QR_INLINE int lane_count(Pair a, int k) { return __builtin_popcountll(a[k]); }

QR_INLINE void line_penalty_pair(Pair l, int n, std::uint64_t valid, int (&demerit)[2]) {
    const std::uint64_t next_valid = valid >> 1;
    const Pair same = ~(l ^ (l >> 1)) & Pair{next_valid, next_valid};
    const Pair same3 = same & (same >> 1);
    const Pair five = same3 & (same3 >> 2);
    const Pair five_start = five & ~(five << 1);
    const Pair pattern = l & ~(l >> 1) & (l >> 2) & (l >> 3) & (l >> 4) & ~(l >> 5) & (l >> 6) &
                         ~(l << 1) & ~(l >> 7);
    const Pair dark2 = l & (l >> 1);
    const Pair dark4 = dark2 & (dark2 >> 2);
    const Pair dark6 = dark4 & (dark2 >> 4);
    const Pair long_starts = dark6 & ~(l << 1);
    Pair hit = Pair{0, 0};
    if ((pattern[0] | pattern[1]) != 0) {
        const Pair before = ~((l << 1) | (l << 2) | (l << 3) | (l << 4));
        const Pair after = ~((l >> 7) | (l >> 8) | (l >> 9) | (l >> 10));
        hit = pattern & (before | after);
    }
    for (int k = 0; k < 2; ++k) {
        demerit[k] += lane_count(five, k) + 2 * lane_count(five_start, k) + N3 * lane_count(hit, k);
        if (long_starts[k] != 0) {
            demerit[k] += wide_patterns<1>(Line<1>{{l[k]}}, n, Line<1>{{long_starts[k]}});
        }
    }
}

QR_INLINE std::array<int, MASK_COUNT> penalties_pairs(const unsigned char* frame, int n,
                                                      QRecLevel level) {
    Unpacked<1> u;
    unpack(frame, n, u);
    const std::uint64_t valid = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;

    std::array<int, MASK_COUNT> result{};
    Pair rows[64], cols[64];
    for (int m = 0; m < MASK_COUNT; m += 2) {
        for (int i = 0; i < n; ++i) {
            const std::uint64_t rd = u.row_dark[i].w[0], rm = u.row_data[i].w[0];
            const std::uint64_t cd = u.col_dark[i].w[0], cm = u.col_data[i].w[0];
            rows[i] = Pair{rd ^ (FLIPS.rows[m][i % PERIOD][0] & rm),
                           rd ^ (FLIPS.rows[m + 1][i % PERIOD][0] & rm)};
            cols[i] = Pair{cd ^ (FLIPS.cols[m][i % PERIOD][0] & cm),
                           cd ^ (FLIPS.cols[m + 1][i % PERIOD][0] & cm)};
        }
        for (int k = 0; k < 2; ++k) {
            const unsigned format = format_bits(level, m + k);
            for (int i = 0; i < 15; ++i) {
                const std::uint64_t on = (format >> i) & 1;
                const FormatPlace f = format_place(n, i);
                const auto place = [&](Pair& line, int at) {
                    const std::uint64_t b = std::uint64_t{1} << at;
                    line[k] = (line[k] & ~b) | (b & (std::uint64_t{0} - on));
                };
                place(rows[f.y1], f.x1);
                place(cols[f.x1], f.y1);
                place(rows[f.y2], f.x2);
                place(cols[f.x2], f.y2);
            }
        }

        int demerit[2] = {0, 0};
        int blacks[2] = {0, 0};
        int blocks[2] = {0, 0};
        for (int y = 0; y < n; ++y) {
            for (int k = 0; k < 2; ++k) blacks[k] += lane_count(rows[y], k);
        }
        for (int y = 1; y < n; ++y) {
            const Pair vertical = ~(rows[y - 1] ^ rows[y]) & Pair{valid, valid};
            const Pair horizontal = ~(rows[y] ^ (rows[y] >> 1));
            const Pair block = vertical & (vertical >> 1) & horizontal;
            for (int k = 0; k < 2; ++k) blocks[k] += lane_count(block, k);
        }
        const int w2 = n * n;
        for (int k = 0; k < 2; ++k) {
            const int ratio = (200 * blacks[k] + w2) / w2 / 2;
            demerit[k] = (std::abs(ratio - 50) / 5) * N4 + N2 * blocks[k];
        }
        for (int i = 0; i < n; ++i) {
            line_penalty_pair(rows[i], n, valid, demerit);
            line_penalty_pair(cols[i], n, valid, demerit);
        }
        result[static_cast<std::size_t>(m)] = demerit[0];
        result[static_cast<std::size_t>(m + 1)] = demerit[1];
    }
    return result;
}

#undef QR_INLINE

std::array<int, MASK_COUNT> penalties_portable(const unsigned char* frame, int n,
                                               QRecLevel level) {
    if (n <= 64) return penalties_pairs(frame, n, level);
    if (n <= 128) return penalties_of<2>(frame, n, level);
    return penalties_of<3>(frame, n, level);
}

#if defined(__x86_64__) || defined(__i386__)
#define QR_HAVE_POPCNT_KERNEL 1
// The same code, compiled for processors with POPCNT: the counts above inline into this.
[[gnu::target("popcnt")]] std::array<int, MASK_COUNT> penalties_popcnt(const unsigned char* frame,
                                                                      int n, QRecLevel level) {
    if (n <= 64) return penalties_pairs(frame, n, level);
    if (n <= 128) return penalties_of<2>(frame, n, level);
    return penalties_of<3>(frame, n, level);
}
#else
#define QR_HAVE_POPCNT_KERNEL 0
#endif

}  // namespace

bool kernel_available(Kernel k) {
    if (k == Kernel::portable) return true;
#if QR_HAVE_POPCNT_KERNEL
    return __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

Kernel fastest_kernel() {
    static const Kernel k = kernel_available(Kernel::popcnt) ? Kernel::popcnt : Kernel::portable;
    return k;
}

std::array<int, MASK_COUNT> mask_penalties(const unsigned char* frame, int width, QRecLevel level,
                                           Kernel k) {
    if (width < 21 || width > MAX_WIDTH) throw std::logic_error("QR mask: width out of range");
#if QR_HAVE_POPCNT_KERNEL
    if (k == Kernel::popcnt && kernel_available(k)) return penalties_popcnt(frame, width, level);
#endif
    (void)k;
    return penalties_portable(frame, width, level);
}

int apply_best_mask(unsigned char* frame, int width, QRecLevel level, Kernel k) {
    const std::array<int, MASK_COUNT> penalty = mask_penalties(frame, width, level, k);
    int best = 0;
    for (int m = 1; m < MASK_COUNT; ++m) {
        if (penalty[static_cast<std::size_t>(m)] < penalty[static_cast<std::size_t>(best)]) best = m;
    }
    for (int y = 0; y < width; ++y) {
        const std::uint64_t(&flip)[MAX_WORDS] = FLIPS.rows[best][y % PERIOD];
        unsigned char* row = frame + y * width;
        // Eight modules at a time and without a branch (which modules are function modules
        // follows no pattern the processor could learn): the mask's eight flip bits spread to
        // bit 0 of eight bytes, kept where bit 7, a function module's mark, is clear.
        int x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; x + 8 <= width; x += 8) {
                const int word = x >> 6, shift = x & 63;
                std::uint64_t f = flip[word] >> shift;
                if (shift > 56 && word + 1 < MAX_WORDS) f |= flip[word + 1] << (64 - shift);
                std::uint64_t eight;
                std::memcpy(&eight, row + x, 8);
                eight ^= SPREAD.bytes[f & 0xFF] & ~(eight >> 7);
                std::memcpy(row + x, &eight, 8);
            }
        }
        for (; x < width; ++x) {
            const unsigned v = row[x];
            const auto f = static_cast<unsigned>((flip[x >> 6] >> (x & 63)) & 1);
            row[x] = static_cast<unsigned char>(v ^ (f & ~(v >> 7)));
        }
    }
    const unsigned format = format_bits(level, best);
    for (int i = 0; i < 15; ++i) {
        const auto v = static_cast<unsigned char>(0x84 | ((format >> i) & 1));
        const FormatPlace f = format_place(width, i);
        frame[f.y1 * width + f.x1] = v;
        frame[f.y2 * width + f.x2] = v;
    }
    return best;
}

namespace {

// Reed-Solomon error correction over GF(256) with the QR polynomial x^8 + x^4 + x^3 + x^2 + 1,
// the generator's roots alpha^0 .. alpha^(n - 1), as the QR standard and libqrencode have it.
struct Galois {
    std::uint8_t exp[512];
    std::uint8_t log[256];
};

constexpr Galois make_galois() {
    Galois g{};
    unsigned v = 1;
    for (int i = 0; i < 255; ++i) {
        g.exp[i] = static_cast<std::uint8_t>(v);
        g.log[v] = static_cast<std::uint8_t>(i);
        v <<= 1;
        if (v & 0x100) v ^= 0x11D;
    }
    for (int i = 255; i < 512; ++i) g.exp[i] = g.exp[i - 255];
    return g;
}

constexpr Galois GF = make_galois();

// The generator polynomials of 7 to 30 error correction codewords (every length a QR block
// has), as logarithms of their coefficients below the leading 1, highest power first.
constexpr int MAX_ECC = 30;

struct Generators {
    std::uint8_t log_coeff[MAX_ECC + 1][MAX_ECC];
};

constexpr Generators make_generators() {
    Generators t{};
    for (int n = 1; n <= MAX_ECC; ++n) {
        // g(x) = (x - a^0) ... (x - a^(n-1)); coefficients c[0] = 1 (x^n) .. c[n].
        std::uint8_t c[MAX_ECC + 1] = {1};
        for (int r = 0; r < n; ++r) {
            // Multiply by (x + a^r): c'[i] = c[i] + a^r c[i - 1].
            for (int i = r + 1; i >= 1; --i) {
                const std::uint8_t prev = c[i - 1];
                const std::uint8_t term = prev == 0 ? 0 : GF.exp[GF.log[prev] + r];
                c[i] = static_cast<std::uint8_t>(c[i] ^ term);
            }
        }
        for (int i = 0; i < n; ++i) t.log_coeff[n][i] = GF.log[c[i + 1]];
    }
    return t;
}

constexpr Generators GENERATORS = make_generators();

// The n error correction codewords of `data` (its remainder by the generator), into `ecc`.
void reed_solomon(const std::uint8_t* data, int length, int n, std::uint8_t* ecc) {
    const std::uint8_t* g = GENERATORS.log_coeff[n];
    std::uint8_t r[MAX_ECC] = {};
    for (int i = 0; i < length; ++i) {
        // The register moves on by one codeword and takes the feedback times the generator, in
        // one pass.
        const std::uint8_t feedback = static_cast<std::uint8_t>(data[i] ^ r[0]);
        if (feedback == 0) {
            for (int j = 0; j + 1 < n; ++j) r[j] = r[j + 1];
            r[n - 1] = 0;
            continue;
        }
        const std::uint8_t* times = GF.exp + GF.log[feedback];
        for (int j = 0; j + 1 < n; ++j) r[j] = static_cast<std::uint8_t>(r[j + 1] ^ times[g[j]]);
        r[n - 1] = times[g[n - 1]];
    }
    for (int j = 0; j < n; ++j) ecc[j] = r[j];
}

// One version's frame as libqrencode lays out its function patterns (QRspec_newFrame: finder,
// timing and alignment patterns, the places of the format and version information), and the
// order in which the codewords' bits fill the rest: two columns at a time from the right,
// upwards and downwards by turns, around the vertical timing pattern, every module with bit 7
// (a function module) passed over. Made once per version and shared by every thread.
struct VersionFrame {
    std::vector<unsigned char> modules;
    std::vector<std::uint16_t> order;
};

const VersionFrame* version_frame(int version) {
    static std::once_flag once[41];
    static VersionFrame frames[41];
    const auto v = static_cast<std::size_t>(version);
    std::call_once(once[v], [&] {
        VersionFrame f;
        const int width = QRspec_getWidth(version);
        const std::unique_ptr<unsigned char, decltype(&std::free)> made(QRspec_newFrame(version),
                                                                       &std::free);
        // Thrown, the frame is made again on the next call rather than missing for good.
        if (!made) throw std::bad_alloc();
        f.modules.assign(made.get(), made.get() + width * width);
        for (int right = width - 1; right > 0; right -= 2) {
            if (right == 6) right = 5;
            const bool upwards = ((width - 1 - right) / 2) % 2 == 0;
            for (int k = 0; k < width; ++k) {
                const int y = upwards ? width - 1 - k : k;
                for (int x = right; x >= right - 1; --x) {
                    if ((f.modules[static_cast<std::size_t>(y * width + x)] & 0x80) == 0) {
                        f.order.push_back(static_cast<std::uint16_t>(y * width + x));
                    }
                }
            }
        }
        frames[v] = std::move(f);
    });
    return &frames[v];
}

}  // namespace

Code frame(std::string_view value, QRecLevel level) {
    struct InputFree {
        void operator()(QRinput* in) const { QRinput_free(in); }
    };
    const std::unique_ptr<QRinput, InputFree> input(QRinput_new2(0, level));
    if (!input) return nullptr;
    if (value.find('\0') == std::string_view::npos) {
        const std::string text(value);
        if (Split_splitStringToQRinput(text.c_str(), input.get(), QR_MODE_8, 1) < 0) {
            return nullptr;
        }
    } else if (QRinput_append(input.get(), QR_MODE_8, static_cast<int>(value.size()),
                              reinterpret_cast<const unsigned char*>(value.data())) < 0) {
        return nullptr;
    }
    // libqrencode's data codewords: its segments, the version they need, the padding. The error
    // correction and the frame are made here: libqrencode's own took a fifth of a page.
    const std::unique_ptr<unsigned char, decltype(&std::free)> data(
        QRinput_getByteStream(input.get()), &std::free);
    if (!data) return nullptr;
    const int version = QRinput_getVersion(input.get());
    const VersionFrame* vf = nullptr;
    try {
        if (version >= 1 && version <= 40) vf = version_frame(version);
    } catch (const std::bad_alloc&) {
    }
    if (vf == nullptr) {
        errno = version >= 1 && version <= 40 ? ENOMEM : EINVAL;
        return nullptr;
    }
    // The Reed-Solomon blocks: rs[0] of rs[1] data codewords, then rs[3] of rs[4], each with
    // rs[2] error correction codewords.
    int rs[5];
    QRspec_getEccSpec(version, level, rs);
    const int blocks = rs[0] + rs[3];
    const int ecc_length = rs[2];
    const int data_length = rs[0] * rs[1] + rs[3] * rs[4];

    // The codewords in the symbol's order: the data of the blocks interleaved, a codeword of each
    // block in turn (the shorter blocks come first and end first), then their error correction.
    std::uint8_t ecc[MAX_WORDS_ECC];
    std::uint8_t words[MAX_CODEWORDS];
    const std::uint8_t* d = data.get();
    for (int b = 0, start = 0; b < blocks; ++b) {
        const int length = b < rs[0] ? rs[1] : rs[4];
        reed_solomon(d + start, length, ecc_length, ecc + b * ecc_length);
        for (int i = 0; i < length; ++i) {
            words[i * blocks + b - (i >= rs[1] ? rs[0] : 0)] = d[start + i];
        }
        start += length;
    }
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < ecc_length; ++i) {
            words[data_length + i * blocks + b] = ecc[b * ecc_length + i];
        }
    }

    const int width = QRspec_getWidth(version);
    const auto size = static_cast<std::size_t>(width * width);
    auto* modules = static_cast<unsigned char*>(std::malloc(size));
    if (modules == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    std::memcpy(modules, vf->modules.data(), size);
    const int total = data_length + blocks * ecc_length;
    const std::uint16_t* place = vf->order.data();
    // Error correction modules carry bit 1, as libqrencode marks them; data modules do not.
    for (int i = 0; i < total; ++i) {
        const unsigned w = words[i];
        const unsigned mark = i < data_length ? 0u : 0x02u;
        for (int bit = 7; bit >= 0; --bit) {
            modules[*place++] = static_cast<unsigned char>(mark | ((w >> bit) & 1u));
        }
    }
    // The remainder bits: light.
    for (const std::uint16_t* end = vf->order.data() + vf->order.size(); place < end; ++place) {
        modules[*place] = 0x02;
    }
    QRcode* code = QRcode_new(version, width, modules);
    if (code == nullptr) {
        std::free(modules);
        errno = ENOMEM;
    }
    return Code(code);
}

Code encode(std::string_view value, QRecLevel level, Kernel k) {
    Code code = frame(value, level);
    if (code) apply_best_mask(code->data, code->width, level, k);
    return code;
}

}  // namespace labelgen::qr
