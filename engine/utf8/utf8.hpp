// UTF-8 text, the one set of rules every part of the program reads it by: which byte sequences
// are well formed, how a code point is decoded, how an ill-formed sequence is stepped over,
// counting and cutting by code points, and the white space that trimming removes.
#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

inline constexpr std::size_t npos = std::string_view::npos;

// Length in bytes (1-4) of the well-formed UTF-8 sequence starting at p[0] (avail >= 1), or 0
// when the bytes there are ill-formed or cut short by `avail`. Overlongs, surrogates and code
// points above U+10FFFF are ill-formed.
std::size_t sequence_length(const unsigned char* p, std::size_t avail);

// Byte offset of the first ill-formed sequence in `s`, or npos when all of it is well formed.
std::size_t find_invalid(std::string_view s);

// Decodes the code point at s[i] (i < s.size()) and advances i past it. An ill-formed sequence
// reads as U+FFFD. next_code_point steps over one byte of it, so that no byte that could start
// a character (an ASCII byte above all) is taken with it: the rule of the record cutters.
// next_code_point_by_subpart steps over its longest start of a well-formed sequence (at least
// one byte; the practice Unicode recommends), so that a cut sequence is one replacement: the
// rule of the PDF writer's text.
char32_t next_code_point(std::string_view s, std::size_t& i);
char32_t next_code_point_by_subpart(std::string_view s, std::size_t& i);

// The number of code points of UTF-8 `s` (each byte that does not continue a sequence counts).
std::size_t code_point_count(std::string_view s);
// The byte length of the first `count` code points of UTF-8 `s` (all of it if it has fewer).
std::size_t prefix_bytes(std::string_view s, std::size_t count);

// True for the white space that trimming removes: Unicode white space and U+001C..U+001F.
bool is_trim_space(char32_t c);
// `s` without leading and trailing trim space.
std::string_view trim(std::string_view s);

}  // namespace utf8
