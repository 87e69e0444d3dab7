// SHA-256 (FIPS 180-4, computed by nettle) of a byte string: the key under which the PDF writer
// finds an image file's content again, so one file used on many pages is stored once.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pdf {

// The 32-byte digest of `bytes` (any length).
std::array<std::uint8_t, 32> sha256(std::string_view bytes);
// The digest as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace pdf
