// Fuzzes the proof's fitting of text: elide_middle, which shortens an element's name, and wrap,
// which breaks a finding into the lines of the band. The input's first byte is the width in
// points to fit; the rest is the WinAnsi text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elide_model.hpp"
#include "fuzz_check.hpp"
#include "pdf/fonts.hpp"
#include "proof.hpp"

namespace {

constexpr double SIZE_PT = 3.5;
constexpr char ELLIPSIS = '\x85';

double width(std::string_view s) { return pdf::text_width(pdf::Font::Helvetica, s, SIZE_PT); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const double max_pt = data[0];
    const std::string text(fuzzcheck::as_text(data + 1, size - 1));

    std::size_t measured = 0;
    const std::string shown =
        labelgen::proof_detail::elide_middle(text, max_pt, SIZE_PT, &measured);
    FUZZ_CHECK(measured <= text.size() + 1);
    // The reference is quadratic: short names only.
    if (text.size() <= 300) FUZZ_CHECK(shown == testmodel::elide_middle_by_steps(text, max_pt, SIZE_PT));
    FUZZ_CHECK(shown == text || width(shown) <= max_pt || shown == std::string(1, ELLIPSIS));

    // A line fits, or holds one character wider than the line; between the lines of the text,
    // in order, nothing but the spaces of the breaks.
    const double rest_pt = max_pt / 2.0;
    const std::vector<std::string> lines =
        labelgen::proof_detail::wrap(text, max_pt, rest_pt, SIZE_PT);
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(width(line) <= (i == 0 ? max_pt : rest_pt) || line.size() == 1);
        if (i > 0) {
            while (at < text.size() && text[at] == ' ') ++at;
        }
        FUZZ_CHECK(text.compare(at, line.size(), line) == 0);
        at += line.size();
    }
    while (at < text.size() && text[at] == ' ') ++at;
    FUZZ_CHECK(at == text.size());
    return 0;
}
