// Fuzzes decode_text. The first byte picks the encoding (one byte above the list reads the name
// from the input, up to a NUL); the rest is the file's bytes. Whatever decodes is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "fuzz_check.hpp"
#include "input.hpp"

namespace {

// Single-byte, multi-byte, stateful and algorithmic converters, and names ICU does not know.
const std::string ENCODINGS[] = {
    "utf-8", "UTF8", "latin1", "cp1252", "ascii", "utf-16", "utf-16le", "utf-16be",
    "utf-32", "utf-32be", "UTF-7", "SCSU", "BOCU-1", "CESU-8", "shift_jis", "euc-jp",
    "iso-2022-jp", "gb18030", "big5", "euc-kr", "hz-gb-2312", "ibm-037", "koi8-r",
    "ISCII,version=0",
    "", "no-such-encoding", std::string("utf-8\0x", 7),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace labelgen;
    if (size == 0) return -1;
    std::string_view rest = fuzzcheck::as_text(data + 1, size - 1);
    std::string encoding;
    if (data[0] < std::size(ENCODINGS)) {
        encoding = ENCODINGS[data[0]];
    } else if (data[0] == 0xFF) {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) return -1;
        encoding = std::string(rest.substr(0, nul));
        rest.remove_prefix(nul + 1);
    } else {
        return -1;
    }

    std::string text;
    try {
        text = decode_text(rest, encoding, "fuzz.txt");
    } catch (const Error&) {
        return 0;
    }
    // The result is valid UTF-8, which decoding again returns unchanged.
    FUZZ_CHECK(decode_text(text, "utf-8", "decoded") == text);
    if (encoding == "utf-8") FUZZ_CHECK(text == rest);
    return 0;
}
