// Fuzzes the line walker and the CSV reader. The first byte picks the delimiter; the rest is
// the text. Lines must give back the text exactly; the reader must end and fail only with Error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "fuzz_check.hpp"
#include "input.hpp"

namespace {

// Common delimiters, multi-byte characters and the refused ones.
constexpr std::string_view DELIMITERS[] = {",", ";", "\t", "|", " ", "\xC2\xA7", "\xE2\x80\xA8",
                                           "\xF0\x9F\x98\x80", "\x0B", ";;", "", "\"", "\n",
                                           "\r", "\xC2", "\x85"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace labelgen;
    if (size == 0) return -1;
    const std::string_view delimiter = DELIMITERS[data[0] % std::size(DELIMITERS)];
    const std::string_view text = fuzzcheck::as_text(data + 1, size - 1);

    LineReader lines(text, 7);
    Line line;
    std::string joined;
    std::size_t expected_number = 7;
    while (lines.next(line)) {
        FUZZ_CHECK(line.number == expected_number++);
        FUZZ_CHECK(!line.text.empty() || !line.terminator.empty());
        joined.append(line.text);
        joined.append(line.terminator);
        // A line holds no terminator: walking it alone gives the line itself.
        LineReader inner(line.text);
        Line again;
        if (!line.text.empty()) {
            FUZZ_CHECK(inner.next(again) && again.text == line.text && again.terminator.empty());
        }
        FUZZ_CHECK(!inner.next(again));
    }
    FUZZ_CHECK(joined == text);
    FUZZ_CHECK(lines.rest().empty());

    try {
        CsvReader reader(text, delimiter, "fuzz.csv", 3);
        CsvRow row;
        std::size_t rows = 0;
        std::size_t last_line = 3;
        while (reader.next(row)) {
            // Every row consumes at least one byte, and rows never go back in the text.
            FUZZ_CHECK(++rows <= text.size());
            FUZZ_CHECK(row.line >= last_line);
            last_line = row.line;
            std::size_t field_bytes = 0;
            for (const std::string& f : row.fields) field_bytes += f.size();
            FUZZ_CHECK(field_bytes <= text.size());
        }
    } catch (const Error&) {
        // An unclosed quote or a refused delimiter.
    }
    return 0;
}
