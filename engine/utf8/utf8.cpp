// UTF-8 rules: the well-formed sequences, decoding, and the code point helpers built on them.
#include "utf8.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace utf8 {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0U) == 0x80U; }

// What a lead byte starts: the sequence's length (0: no sequence) and the range its second byte
// must lie in (narrower than 80..BF where the sequence would be overlong, a surrogate or above
// U+10FFFF).
struct Lead {
    std::size_t length;
    unsigned lo;
    unsigned hi;
};

Lead lead_of(unsigned char b0) {
    if (b0 < 0x80U) return {1, 0, 0};
    if (b0 < 0xC2U) return {0, 0, 0};  // stray continuation byte or overlong two-byte lead
    if (b0 < 0xE0U) return {2, 0x80U, 0xBFU};
    if (b0 < 0xF0U) {
        return {3, b0 == 0xE0U ? 0xA0U : 0x80U,  // E0 80..9F would be overlong
                b0 == 0xEDU ? 0x9FU : 0xBFU};    // ED A0..BF are surrogates
    }
    if (b0 < 0xF5U) {
        return {4, b0 == 0xF0U ? 0x90U : 0x80U,  // F0 80..8F would be overlong
                b0 == 0xF4U ? 0x8FU : 0xBFU};    // F4 90.. is above U+10FFFF
    }
    return {0, 0, 0};
}

// The bytes at p that start a well-formed sequence (0 for a byte that starts none), and whether
// they are the whole sequence.
std::size_t well_formed_start(const unsigned char* p, std::size_t avail, bool& whole) {
    const Lead lead = lead_of(p[0]);
    if (lead.length == 0) {
        whole = false;
        return 0;
    }
    std::size_t k = 1;
    for (; k < lead.length && k < avail; ++k) {
        const unsigned lo = k == 1 ? lead.lo : 0x80U;
        const unsigned hi = k == 1 ? lead.hi : 0xBFU;
        if (p[k] < lo || p[k] > hi) break;
    }
    whole = k == lead.length;
    return k;
}

char32_t value_of(const unsigned char* p, std::size_t len) {
    switch (len) {
        case 1: return p[0];
        case 2: return (char32_t{p[0] & 0x1FU} << 6) | (p[1] & 0x3FU);
        case 3:
            return (char32_t{p[0] & 0x0FU} << 12) | (char32_t{p[1] & 0x3FU} << 6) |
                   (p[2] & 0x3FU);
        default:
            return (char32_t{p[0] & 0x07U} << 18) | (char32_t{p[1] & 0x3FU} << 12) |
                   (char32_t{p[2] & 0x3FU} << 6) | (p[3] & 0x3FU);
    }
}

const unsigned char* at(std::string_view s, std::size_t i) {
    if (i >= s.size()) throw std::logic_error("utf8: position past the end");
    return reinterpret_cast<const unsigned char*>(s.data()) + i;
}

}  // namespace

std::size_t sequence_length(const unsigned char* p, std::size_t avail) {
    bool whole = false;
    const std::size_t k = well_formed_start(p, avail, whole);
    return whole ? k : 0;
}

std::size_t find_invalid(std::string_view s) {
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
        const std::size_t len = sequence_length(p + i, n - i);
        if (len == 0) return i;
        i += len;
    }
    return npos;
}

char32_t next_code_point(std::string_view s, std::size_t& i) {
    const unsigned char* p = at(s, i);
    const std::size_t len = sequence_length(p, s.size() - i);
    if (len == 0) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return value_of(p, len);
}

char32_t next_code_point_by_subpart(std::string_view s, std::size_t& i) {
    const unsigned char* p = at(s, i);
    bool whole = false;
    const std::size_t k = well_formed_start(p, s.size() - i, whole);
    if (!whole) {
        i += k > 0 ? k : 1;
        return 0xFFFD;
    }
    i += k;
    return value_of(p, k);
}

std::size_t code_point_count(std::string_view s) {
    std::size_t n = 0;
    for (char ch : s) n += !is_continuation(static_cast<unsigned char>(ch));
    return n;
}

std::size_t prefix_bytes(std::string_view s, std::size_t count) {
    std::size_t i = 0;
    while (i < s.size() && count > 0) {
        ++i;
        while (i < s.size() && is_continuation(static_cast<unsigned char>(s[i]))) ++i;
        --count;
    }
    return i;
}

bool is_trim_space(char32_t c) {
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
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

}  // namespace utf8
