// Reading the input text: decoding, lines and CSV rows, and the UTF-8 helpers they share (named
// here in the engine's namespace as well).
#pragma once

#include "csv.hpp"
#include "decode.hpp"
#include "lines.hpp"
#include "utf8.hpp"

namespace labelgen {

using utf8::code_point_count;
using utf8::is_trim_space;
using utf8::next_code_point;
using utf8::prefix_bytes;
using utf8::trim;

}  // namespace labelgen
