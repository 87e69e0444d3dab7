// Fuzzes fill_template. The input's first line is the template; each further line is a record
// entry "KEY=value" ("KEY" alone: a key whose value is absent).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "drawing.hpp"
#include "errors.hpp"
#include "fuzz_check.hpp"
#include "record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace labelgen;
    std::string_view text = fuzzcheck::as_text(data, size);
    const std::size_t end = text.find('\n');
    const std::string_view tmpl = text.substr(0, end);
    Record record;
    if (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        while (!text.empty()) {
            const std::size_t stop = text.find('\n');
            const std::string_view entry = text.substr(0, stop);
            const std::size_t eq = entry.find('=');
            std::optional<std::string> value;
            if (eq != std::string_view::npos) value = std::string(entry.substr(eq + 1));
            record.values.insert_or_assign(std::string(entry.substr(0, eq)), std::move(value));
            if (stop == std::string_view::npos) break;
            text.remove_prefix(stop + 1);
        }
    }

    std::string out;
    try {
        out = fill_template(tmpl, record);
    } catch (const Error& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("value template \""));
        return 0;
    }
    // Without braces a template is its own result.
    if (tmpl.find_first_of("{}") == std::string_view::npos) FUZZ_CHECK(out == tmpl);
    return 0;
}
