// One page's content from the layout and one record, in painting order: background, texts,
// QR codes, barcodes, pictures, footer.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "main.hpp"
#include "pdf/canvas.hpp"

namespace labelgen {

namespace {

std::string to_upper(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    // The root locale keeps the result the same on every machine: under Turkish rules "i" would
    // become a dotted capital. Text can grow, as "ß" becomes "SS".
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

void draw_fields(pdf::Canvas& c, const Layout& layout, const Record& record, double H, double M) {
    for (const FieldConfig& f : layout.fields) {
        // Only the record's value is uppercased; prefix and suffix keep the case the layout gives
        // them.
        std::string text = f.prefix.value;
        if (f.uppercase) {
            text += to_upper(record.get(f.name.value));
        } else {
            text += record.get(f.name.value);
        }
        text += f.suffix.value;

        const double x = mm(f.x_mm.get("FieldConfig 'x_mm'")) + M;
        // The layout measures y down from the top margin, PDF up from the page's bottom edge:
        // height 100, margin 5 and y 10 give 85 mm.
        const double y = H - (mm(f.y_mm.get("FieldConfig 'y_mm'")) + M);
        std::optional<double> limit;
        // Without a truthy width the limit stays empty, which differs from a limit of 0.
        if (f.max_width_mm.truthy()) limit = mm(f.max_width_mm.get("FieldConfig 'max_width_mm'"));
        draw_text(c, text, x, y, f.font_size.get("FieldConfig 'font_size'"), f.bold,
                  f.align.value, limit);
    }
}

}  // namespace

void render_record(pdf::Canvas& c, const Layout& layout, const Record& record) {
    const double W = mm(layout.page.width_mm.get("PageConfig 'width_mm'"));
    const double H = mm(layout.page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(layout.page.margin_mm.get("PageConfig 'margin_mm'"));

    draw_fields(c, layout, record, H, M);

    c.set_font(pdf::Font::Helvetica, 8.0);
    // Drawn last, so it lies over any field it meets; its position ignores the margin.
    draw_text(c, PDF_FOOTER, W / 2.0, mm(5.0), 8.0, false, "center");
}

}  // namespace labelgen
