// Fuzzes the layout loader on JSON text, as load_layout_file parses a file: it either gives a
// layout or fails with Error naming the source; every number field then answers or fails so.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "fuzz_check.hpp"
#include "layout.hpp"

namespace {

// Reads a number field as the composer does; it may only ever fail with Error.
void use(const labelgen::Number& n) {
    try {
        (void)n.get("fuzz");
    } catch (const labelgen::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace labelgen;
    Layout layout;
    try {
        layout = layout_from_json_text(fuzzcheck::as_text(data, size), "fuzz.json");
    } catch (const Error& e) {
        FUZZ_CHECK(std::string_view(e.what()).starts_with("fuzz.json: "));
        return 0;
    }
    use(layout.page.width_mm);
    use(layout.page.height_mm);
    use(layout.page.margin_mm);
    for (const FieldConfig& f : layout.fields) {
        for (const Number* n : {&f.x_mm, &f.y_mm, &f.font_size, &f.max_width_mm}) use(*n);
    }
    for (const QRConfig& q : layout.qrs) {
        for (const Number* n : {&q.x_mm, &q.y_mm, &q.size_mm, &q.border}) use(*n);
    }
    for (const BarcodeConfig& b : layout.barcodes) {
        for (const Number* n : {&b.x_mm, &b.y_mm, &b.width_mm, &b.height_mm, &b.rotate_deg}) {
            use(*n);
        }
    }
    for (const ImageConfig& i : layout.images) {
        for (const Number* n : {&i.x_mm, &i.y_mm, &i.width_mm, &i.height_mm}) use(*n);
    }
    return 0;
}
