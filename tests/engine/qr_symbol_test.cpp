// The fast mask choice held to libqrencode's own: the penalty of every mask on frames built to
// hit each rule's edges, and whole symbols of every version and level, module byte for module
// byte, with each kernel this processor runs (the portable one always).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qr_symbol.hpp"
// libqrencode's own steps: its split into segments, its encoder with a mask argument (-2: the
// frame unmasked), and its mask steps Mask_makeMask and Mask_evaluateSymbol.
#include "qrencode_internals.hpp"

namespace {

using labelgen::qr::Kernel;
namespace qr = labelgen::qr;

constexpr QRecLevel LEVELS[] = {QR_ECLEVEL_L, QR_ECLEVEL_M, QR_ECLEVEL_Q, QR_ECLEVEL_H};

std::vector<Kernel> kernels() {
    std::vector<Kernel> ks = {Kernel::portable};
    if (qr::kernel_available(Kernel::popcnt)) ks.push_back(Kernel::popcnt);
    return ks;
}

const char* name(Kernel k) { return k == Kernel::portable ? "portable" : "popcnt"; }

// libqrencode's penalty of mask m: its masking, its run and block count, and its dark share
// term, which it keeps inside its mask loop.
int libqrencode_penalty(std::vector<unsigned char> frame, int width, int m, QRecLevel level) {
    unsigned char* masked = Mask_makeMask(width, frame.data(), m, level);
    int blacks = 0;
    for (int i = 0; i < width * width; ++i) blacks += masked[i] & 1;
    const int w2 = width * width;
    const int ratio = (200 * blacks + w2) / w2 / 2;
    const int demerit = std::abs(ratio - 50) / 5 * 10 + Mask_evaluateSymbol(width, masked);
    std::free(masked);
    return demerit;
}

// Frames of every symbol width made of runs chosen to sit on the rules' edges: 1:1:3:1:1
// patterns of unit 1 to 8 against the edges and amid light runs of 4u - 1, 4u and 4u + 1,
// runs of 4 to 6, long runs, and plain noise. Some modules are marked as function modules
// (bit 7), which masks leave alone, so that patterns survive every mask; the format areas
// are reserved as libqrencode reserves them.
std::vector<unsigned char> edge_frame(int width, std::mt19937& rng, int style) {
    std::vector<unsigned char> f(static_cast<std::size_t>(width * width));
    std::uniform_int_distribution<int> coin(0, 1), die(0, 99), unit(1, 8);
    const int fixed_share = style % 3 == 0 ? 0 : style % 3 == 1 ? 50 : 100;
    for (int y = 0; y < width; ++y) {
        std::vector<int> bits;
        while (static_cast<int>(bits.size()) < width) {
            const int u = unit(rng);
            const int kind = die(rng);
            auto run = [&](int colour, int len) { bits.insert(bits.end(), static_cast<std::size_t>(len), colour); };
            if (kind < 40) {
                // A pattern with light around it of about four units.
                run(0, std::max(1, 4 * u + coin(rng) * 2 - 1 - (die(rng) < 30 ? 1 : 0)));
                run(1, u); run(0, u); run(1, 3 * u); run(0, u); run(1, u);
                run(0, std::max(1, 4 * u - coin(rng)));
            } else if (kind < 55) {
                run(1, u); run(0, u); run(1, 3 * u); run(0, u); run(1, u);  // right after a run
            } else if (kind < 75) {
                run(coin(rng), 4 + die(rng) % 3);
            } else if (kind < 80) {
                run(coin(rng), 10 + die(rng) % 60);
            } else {
                for (int k = 0; k < 8; ++k) run(coin(rng), 1);
            }
        }
        // Rows start anywhere inside the run sequence, so patterns also touch the left edge.
        const int shift = style >= 3 ? 0 : die(rng) % 8;
        for (int x = 0; x < width; ++x) {
            const int b = bits[static_cast<std::size_t>((x + shift) % static_cast<int>(bits.size()))];
            const bool fixed = die(rng) < fixed_share;
            f[static_cast<std::size_t>(y * width + x)] =
                static_cast<unsigned char>((fixed ? 0x80 : 0) | b);
        }
    }
    // Columns get the same treatment by transposing half of the frames.
    if (style % 2 == 1) {
        for (int y = 0; y < width; ++y) {
            for (int x = y + 1; x < width; ++x) {
                std::swap(f[static_cast<std::size_t>(y * width + x)],
                          f[static_cast<std::size_t>(x * width + y)]);
            }
        }
    }
    for (int i = 0; i < 9; ++i) {
        f[static_cast<std::size_t>(8 * width + i)] = 0x84;
        f[static_cast<std::size_t>(i * width + 8)] = 0x84;
        f[static_cast<std::size_t>(8 * width + width - 1 - i)] = 0x84;
        f[static_cast<std::size_t>((width - 1 - i) * width + 8)] = 0x84;
    }
    return f;
}

TEST(QrSymbolTest, PenaltiesAreLibqrencodesOnFramesAtTheRulesEdges) {
    std::mt19937 rng(20261221);
    for (int width = 21; width <= 177; width += 4) {
        // Three of the six styles at each width: every share of function modules, rows and
        // columns by turns.
        for (int j = 0; j < 3; ++j) {
            const int style = (width / 4 + 2 * j) % 6;
            const std::vector<unsigned char> frame = edge_frame(width, rng, style);
            const QRecLevel level = LEVELS[(width / 4 + style) % 4];
            std::array<int, qr::MASK_COUNT> expected{};
            for (int m = 0; m < qr::MASK_COUNT; ++m) {
                expected[static_cast<std::size_t>(m)] = libqrencode_penalty(frame, width, m, level);
            }
            for (Kernel k : kernels()) {
                ASSERT_EQ(qr::mask_penalties(frame.data(), width, level, k), expected)
                    << "width " << width << " style " << style << " kernel " << name(k);
            }
        }
    }
}

// libqrencode's symbol for a value, the way draw_qr asks for it.
qr::Code reference(const std::string& value, QRecLevel level) {
    if (value.find('\0') != std::string::npos) {
        return qr::Code(QRcode_encodeData(static_cast<int>(value.size()),
                                          reinterpret_cast<const unsigned char*>(value.data()), 0,
                                          level));
    }
    return qr::Code(QRcode_encodeString(value.c_str(), 0, level, QR_MODE_8, 1));
}

// Values of one kind: random bytes, digits, upper-case letters and digits, a mix that splits
// into several segments; and the repetitive ones, whose frames are regular and whose masks
// often tie: one digit, one letter, NUL bytes, two bytes over and over.
std::string value_of(int kind, std::size_t length, std::mt19937& rng) {
    static const std::string ALNUM = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
    std::string v(length, ' ');
    std::uniform_int_distribution<int> byte(1, 255), digit(0, 9), alnum(0, 44), die(0, 99);
    for (std::size_t i = 0; i < length; ++i) {
        switch (kind) {
            case 0: v[i] = static_cast<char>(byte(rng)); break;
            case 1: v[i] = static_cast<char>('0' + digit(rng)); break;
            case 2: v[i] = ALNUM[static_cast<std::size_t>(alnum(rng))]; break;
            case 3: {
                // Stretches of each mode, a few characters to a few dozen long.
                const int mode = static_cast<int>((i / 13 + i / 29) % 3);
                v[i] = mode == 0 ? static_cast<char>('0' + digit(rng))
                     : mode == 1 ? ALNUM[static_cast<std::size_t>(alnum(rng))]
                                 : static_cast<char>('a' + die(rng) % 26);
                break;
            }
            case 4: v[i] = '0'; break;
            case 5: v[i] = 'A'; break;
            case 6: v[i] = '\0'; break;
            default: v[i] = i % 2 == 0 ? 'x' : '\xff'; break;
        }
    }
    return v;
}

// libqrencode's unmasked frame of `value`: its data, error correction and placement, which
// qr::frame makes itself from libqrencode's data codewords.
qr::Code reference_frame(const std::string& value, QRecLevel level) {
    QRinput* input = QRinput_new2(0, level);
    if (input == nullptr) return nullptr;
    const int split = value.find('\0') == std::string::npos
                          ? Split_splitStringToQRinput(value.c_str(), input, QR_MODE_8, 1)
                          : QRinput_append(input, QR_MODE_8, static_cast<int>(value.size()),
                                           reinterpret_cast<const unsigned char*>(value.data()));
    qr::Code code(split < 0 ? nullptr : QRcode_encodeMask(input, -2));
    QRinput_free(input);
    return code;
}

int version_of(const std::string& value, QRecLevel level) {
    const qr::Code code = qr::frame(value, level);
    return code ? code->version : 41;
}

TEST(QrSymbolTest, SymbolsAreLibqrencodesAtEveryVersionAndLevel) {
    std::mt19937 rng(4711);
    for (QRecLevel level : LEVELS) {
        std::vector<bool> seen(41, false);
        // Two random kinds and two repetitive ones at each level, every kind at two levels.
        const int l = static_cast<int>(level);
        const int kinds[] = {l % 4, (l + 1) % 4, 4 + l % 4, 4 + (l + 1) % 4};
        for (int i = 0; i < 4; ++i) {
            const int kind = kinds[i];
            // One long value per kind; its prefixes give every version. The last prefix length
            // of each version is found by galloping and bisection on the unmasked frames.
            const std::string longest = value_of(kind, 7089, rng);
            std::size_t lo = 1;  // the first length of the current version
            for (int v = 1; v <= 40; ++v) {
                if (version_of(longest.substr(0, lo), level) > v) continue;
                std::size_t a = lo, step = 1, b = lo + 1;  // version(a) <= v < version(b)
                while (b <= longest.size() && version_of(longest.substr(0, b), level) <= v) {
                    a = b;
                    step *= 2;
                    b = std::min(longest.size() + 1, a + step);
                }
                while (b - a > 1) {
                    const std::size_t mid = a + (b - a) / 2;
                    (version_of(longest.substr(0, mid), level) <= v ? a : b) = mid;
                }
                // Each version gets a random and a repetitive kind, by turns, at its last
                // length, which fills it to the brim, or at one inside.
                if ((v + i) % 2 == 0) {
                    std::uniform_int_distribution<std::size_t> inside(lo, a);
                    const std::size_t length = (v / 2 + l + i / 2) % 2 == 0 ? a : inside(rng);
                    {
                        const std::string value = longest.substr(0, length);
                        const qr::Code want = reference(value, level);
                        ASSERT_TRUE(want) << "libqrencode failed on " << length << " bytes";
                        seen[static_cast<std::size_t>(want->version)] = true;
                        const qr::Code frame = qr::frame(value, level);
                        const qr::Code frame_want = reference_frame(value, level);
                        ASSERT_TRUE(frame && frame_want);
                        ASSERT_EQ(frame->version, frame_want->version);
                        EXPECT_EQ(std::memcmp(frame->data, frame_want->data,
                                              static_cast<std::size_t>(want->width * want->width)),
                                  0)
                            << "unmasked, version " << want->version << " level " << level
                            << " kind " << kind << " length " << length;
                        for (Kernel k : kernels()) {
                            const qr::Code got = qr::encode(value, level, k);
                            ASSERT_TRUE(got);
                            ASSERT_EQ(got->version, want->version);
                            ASSERT_EQ(got->width, want->width);
                            ASSERT_EQ(std::memcmp(got->data, want->data,
                                                  static_cast<std::size_t>(want->width * want->width)),
                                      0)
                                << "version " << want->version << " level " << level << " kind "
                                << kind << " length " << length << " kernel " << name(k);
                        }
                    }
                }
                lo = a + 1;
                if (lo > longest.size()) break;
            }
        }
        for (int v = 1; v <= 40; ++v) EXPECT_TRUE(seen[static_cast<std::size_t>(v)]) << "version " << v << " level " << level;
    }
}

TEST(QrSymbolTest, TooLongFailsAsLibqrencodeFails) {
    for (const std::string& value : {std::string(2332, 'a'), std::string(3000, '\0')}) {
        errno = 0;
        EXPECT_EQ(qr::encode(value, QR_ECLEVEL_M), nullptr);
        EXPECT_EQ(errno, ERANGE);
    }
}

}  // namespace
