// The QR symbol of a value: libqrencode encodes the data and lays out the unmasked frame; the
// mask it would choose is chosen here, about ten times faster, by the same penalty rules.
#pragma once

#include <qrencode.h>

#include <array>
#include <memory>
#include <string_view>

namespace labelgen::qr {

struct CodeFree {
    void operator()(QRcode* q) const { QRcode_free(q); }
};
using Code = std::unique_ptr<QRcode, CodeFree>;

// How the penalties are counted: with the processor's population-count instruction, or with
// plain operations that every processor has. Both give the same numbers.
enum class Kernel { portable, popcnt };

inline constexpr int MASK_COUNT = 8;

// Whether this processor runs `k`; `portable` runs everywhere.
bool kernel_available(Kernel k);
// The fastest kernel this processor runs, found once.
Kernel fastest_kernel();

// The penalty libqrencode gives each of the eight masks (runs of five or more, 2 x 2 blocks,
// finder-like 1:1:3:1:1 runs, the share of dark modules) on `frame`: width x width module
// bytes, row by row, as QRcode_encodeMask(input, -2) lays them out (bit 7: a function module,
// left alone by masks; bit 0: dark). Format information included. width is 21 to 177.
std::array<int, MASK_COUNT> mask_penalties(const unsigned char* frame, int width, QRecLevel level,
                                           Kernel k);

// Masks `frame` in place with the mask of lowest penalty (the first of equals) and writes its
// format information, byte for byte as libqrencode would; returns the mask's number, 0 to 7.
int apply_best_mask(unsigned char* frame, int width, QRecLevel level, Kernel k);

// The unmasked frame of that symbol (format information not yet written), as
// QRcode_encodeMask(input, -2) gives it; nullptr with errno set as for encode.
Code frame(std::string_view value, QRecLevel level);

// The symbol that QRcode_encodeString(value, 0, level, QR_MODE_8, 1) gives (for a value that
// holds NUL, QRcode_encodeData's, which keeps every byte), identical in every module byte.
// nullptr with errno set as libqrencode sets it (ERANGE: too long for version 40).
Code encode(std::string_view value, QRecLevel level, Kernel k = fastest_kernel());

}  // namespace labelgen::qr
