// Text as PDF writes it in hexadecimal: four hex digits a UTF-16 code unit, big-endian, as text
// strings, actual text and ToUnicode maps take it.
#pragma once

#include <cstdint>
#include <string>

namespace pdf::detail {

// `v` (below 0x10000) as four capital hex digits.
inline void append_hex4(std::string& out, std::uint32_t v) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(v >> shift) & 15];
}

// `cp` as its UTF-16 code units: one, or a surrogate pair beyond U+FFFF.
inline void append_utf16_hex(std::string& out, char32_t cp) {
    if (cp >= 0x10000) {
        append_hex4(out, 0xD800 + ((cp - 0x10000) >> 10));
        append_hex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        append_hex4(out, cp);
    }
}

}  // namespace pdf::detail
