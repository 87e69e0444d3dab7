// One page's content from the layout and one record, in painting order: background, texts,
// QR codes, barcodes, pictures, footer.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>

#include "drawing.hpp"
#include "input.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"
#include "pdf/images.hpp"
#include "pictures.hpp"
#include "placement.hpp"
#include "symbol.hpp"

namespace labelgen {

namespace {

// Case mapping goes through ICU because it works on code points, not bytes: "é" becomes "É" and
// "ß" becomes "SS", so the result may be longer than the input. The root locale keeps the output
// the same on every machine; under a Turkish locale "i" would become a dotted capital.
std::string to_upper(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The background is stretched over the whole page. It is drawn without a mask: a transparent
// area shows white, as the page beneath it is.
void draw_background(pdf::Canvas& c, const PageConfig& page, double W, double H,
                     RunListener* listener, const PagePictures* pictures,
                     std::string_view base_folder) {
    const std::string& path = page.background_image.value;
    // Tested before the listener is told, so a page without a background reports no background
    // element.
    if (path.empty()) return;
    if (listener) listener->element(ElementKind::Background, 0);
    // Pictures looked up ahead take precedence over loading. An unreadable file leaves this empty
    // after its warning and the page goes on without a background; other failures leave as
    // exceptions, and as this call is not wrapped in draw_element, element_failed is not asked
    // about them.
    const std::optional<pdf::PlacedImage> img =
        pictures ? take_picture(pictures->background, listener)
                 : load_or_warn(c.document(), path, pdf::Alpha::FlattenOnWhite,
                                ElementKind::Background, 0, listener, base_folder);
    if (img) c.draw_image(img->id, 0.0, 0.0, W, H);
}

// Draws element `index` of `kind` with `draw`, telling `listener` of it. A failure is named by
// the element's place ("QR code qrs[1]") unless `listener` takes it and lets the page go on.
template <typename Draw>
void draw_element(RunListener* events, ElementKind kind, std::size_t index, Draw&& draw) {
    // Announced before drawing, so that whatever the listener hears from inside `draw` follows the
    // element it belongs to.
    if (events) events->element(kind, index);
    try {
        draw();
    } catch (...) {
        // Returning here swallows the failure: the caller's loop moves on to the next element, and
        // anything `draw` had already painted stays on the page.
        if (events && events->element_failed(std::current_exception())) return;
        rethrow_with_context(ErrorPlace{"", 0, element_place(kind, index)});
    }
}

// The value of a QR or barcode element: its template filled when it has one, else the record's
// value for its field.
std::string element_value(const Text& value_template, const Text& field, const Record& record,
                          RunListener* events, std::size_t max_bytes = MAX_RECORD_BYTES,
                          const char* reason = "") {
    // Covers plain fields only, and does not stop the element. A key missing from a template is
    // reported by fill_template, which then throws.
    if (value_template.value.empty() && events && !record.values.contains(field.value)) {
        events->key_missing(field.value);
    }
    // `max_bytes` and `reason` bind the template branch alone; a value taken straight from the
    // record is not measured here.
    std::string value = value_template.value.empty()
                            ? std::string(record.get(field.value))
                            : fill_template(value_template.value, record, max_bytes, reason,
                                            events);
    // Reported even when empty, since the callers skip empty values only after this returns.
    if (events) events->value_resolved(value);
    return value;
}

int quiet_zone_modules(const Number& border) {
    const double b = border.get("QRConfig 'border'");
    // The range tests come first so that a value like 1e300 is refused before the cast, as
    // converting it to int is undefined. 2.5 passes the range but casts to 2, differs, and is
    // refused.
    if (b < 0 || b > 1000 || b != static_cast<double>(static_cast<int>(b))) {
        // The shortest text that reads back as the value: the writer's four decimals would
        // show 1000.00001 as 1000 and 1e300 in three hundred digits.
        char written[32];
        // to_chars writes no terminating zero, so the text's end is the returned pointer. The
        // shortest form of a double takes at most 24 characters and fits the buffer.
        const std::string shown(written,
                                std::to_chars(written, written + sizeof written, b).ptr);
        throw Error("QRConfig 'border' must be a whole number of modules from 0 to 1000, got " +
                    shown);
    }
    return static_cast<int>(b);
}

void draw_field(pdf::Canvas& c, const FieldConfig& f, const Record& record, double H, double M,
                RunListener* events) {
    const std::string_view value = record.get(f.name.value);
    if (events) {
        if (!record.values.contains(f.name.value)) events->key_missing(f.name.value);
        // The listener gets the record's own value, without prefix, suffix or upper-casing.
        events->value_resolved(value);
    }
    // Only the value is upper-cased: prefix "No. ", value "ab1" and suffix " kg" give "No. AB1
    // kg". An empty value still leaves prefix and suffix to be drawn, unlike the codes, which are
    // skipped.
    std::string text = f.prefix.value;
    if (f.uppercase) {
        text += to_upper(value);
    } else {
        text += value;
    }
    text += f.suffix.value;

    const auto [x, y] = field_anchor(f, H, M);
    std::optional<double> limit;
    // A width that is not set leaves `limit` empty, which draw_text takes as no truncation.
    if (f.max_width_mm.truthy()) limit = mm(f.max_width_mm.get("FieldConfig 'max_width_mm'"));
    draw_text(c, text, x, y, f.font_size.get("FieldConfig 'font_size'"), f.bold,
              f.align.value, limit, events, f.own_font());
}

// Named with the template's start, which may itself be long.
[[noreturn]] void template_error(std::string_view tmpl, const std::string& what) {
    throw Error("value template \"" + echoed(tmpl) + "\": " + what);
}

// A filled value would pass `max_bytes`.
[[noreturn]] void too_long_error(std::string_view tmpl, std::size_t max_bytes,
                                 const char* reason) {
    // `reason` follows "bytes" directly, so it must bring its own punctuation: ", the most a QR
    // code holds" continues the sentence.
    template_error(tmpl, "the filled value is longer than " + std::to_string(max_bytes) +
                             " bytes" + reason);
}

// Appends `piece` unless `out` would grow past `max_bytes`.
void append_bounded(std::string& out, std::size_t piece_bytes, std::size_t max_bytes,
                    std::string_view tmpl, const char* reason) {
    // Only the check is made here; the caller appends right after it. It must come first, so that
    // an oversized piece is refused before memory is spent on it.
    if (piece_bytes > max_bytes - out.size()) too_long_error(tmpl, max_bytes, reason);
}

// Applies "[[fill]align][0][width][.precision][s]" to a text value; the result's length is
// checked against `max_bytes` before it is appended.
void append_formatted(std::string& out, std::string_view value, std::string_view spec,
                      std::string_view tmpl, std::size_t max_bytes, const char* reason) {
    std::size_t i = 0;
    std::string fill = " ";
    char align = '<';
    auto is_align = [](char ch) { return ch == '<' || ch == '>' || ch == '^'; };
    // A fill character may be any code point, so look one code point ahead for the alignment.
    const std::size_t first = prefix_bytes(spec, 1);
    // A fill with alignment is tried before a bare alignment, so "<>5" means fill '<' aligned
    // right. With "é>5" the fill takes two bytes and the '>' is found at index 2.
    if (first < spec.size() && is_align(spec[first])) {
        fill = std::string(spec.substr(0, first));
        align = spec[first];
        i = first + 1;
    } else if (!spec.empty() && is_align(spec[0])) {
        align = spec[0];
        i = 1;
    }
    if (i < spec.size() && spec[i] == '0') {
        // Zero padding as the common format languages know it for text: fill with '0'.
        if (i == 0 || (i == 1 && is_align(spec[0]))) fill = "0";
        ++i;
    }
    auto read_number = [&](std::size_t& pos) -> std::optional<std::size_t> {
        const std::size_t start = pos;
        std::size_t n = 0;
        while (pos < spec.size() && spec[pos] >= '0' && spec[pos] <= '9') {
            n = n * 10 + static_cast<std::size_t>(spec[pos] - '0');
            // Tested after each digit, so a long run of digits stops with an error well before `n`
            // could overflow; 100000 itself is accepted.
            if (n > 100000) template_error(tmpl, "width or precision too large in '" +
                                                     echoed(spec) + "'");
            ++pos;
        }
        // No digits is told apart from zero: a missing width counts as 0, but a '.' without digits
        // is an error, while ".0" cuts the value to nothing.
        if (pos == start) return std::nullopt;
        return n;
    };
    const std::size_t width = read_number(i).value_or(0);
    std::optional<std::size_t> precision;
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        precision = read_number(i);
        if (!precision) template_error(tmpl, "format spec '" + echoed(spec) +
                                                 "' needs a number after '.'");
    }
    if (i < spec.size() && spec[i] == 's') ++i;
    // Whatever the steps above did not consume is refused, so "5d" or "+5" fails instead of being
    // partly applied.
    if (i != spec.size()) {
        template_error(tmpl, "unsupported format spec '" + echoed(spec) + "'");
    }

    std::string_view v = value;
    // Cut before measuring, so padding fills up the shortened text: "5.3" turns "abcdef" into
    // "abc" and two spaces.
    if (precision) v = v.substr(0, prefix_bytes(v, *precision));
    const std::size_t len = code_point_count(v);
    const std::size_t pad = width > len ? width - len : 0;
    std::size_t before = 0;
    if (align == '>') before = pad;
    // An odd remainder goes to the right: "ab" under "^5" gets one space before and two after.
    if (align == '^') before = pad / 2;
    // Width counts code points but the limit counts bytes: "42" padded to 5 with "é" adds 3 * 2 +
    // 2 = 8 bytes. Checking the sum once, ahead of the loops, leaves `out` untouched on failure.
    append_bounded(out, pad * fill.size() + v.size(), max_bytes, tmpl, reason);
    for (std::size_t k = 0; k < before; ++k) out += fill;
    out += v;
    for (std::size_t k = before; k < pad; ++k) out += fill;
}

}  // namespace

// One pass from left to right. Record values go straight to the output and are not scanned again,
// so braces inside a value stay plain text.
std::string fill_template(std::string_view tmpl, const Record& record, std::size_t max_bytes,
                          const char* reason, RunListener* events) {
    std::string out;
    std::size_t i = 0;
    while (i < tmpl.size()) {
        const char ch = tmpl[i];
        // A '}' that closes a field is consumed with that field, so one met here is either half of
        // "}}" or an error. Positions in messages count bytes from 1.
        if (ch == '}') {
            if (i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            template_error(tmpl, "single '}' at position " + std::to_string(i + 1) +
                                     " (write '}}' for a literal brace)");
        }
        // Copying byte by byte keeps UTF-8 intact, as no byte of a multi-byte character equals a
        // brace.
        if (ch != '{') {
            append_bounded(out, 1, max_bytes, tmpl, reason);
            out += ch;
            ++i;
            continue;
        }
        // Checked before a field is looked for, so "{{{KEY}}}" gives a literal '{', the value of
        // KEY and a literal '}'.
        if (i + 1 < tmpl.size() && tmpl[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        // The first '}' ends the field, even inside a format spec, so '}' cannot serve as a fill
        // character.
        const std::size_t close = tmpl.find('}', i + 1);
        if (close == std::string_view::npos) {
            template_error(tmpl, "'{' at position " + std::to_string(i + 1) + " is never closed");
        }
        const std::string_view field = tmpl.substr(i + 1, close - i - 1);
        if (field.find('{') != std::string_view::npos) {
            template_error(tmpl, "nested '{' in field '{" + echoed(field) + "}'");
        }
        // Only the first colon separates; later ones belong to the spec. "{KEY::>8}" pads KEY on
        // the left with ':', and "{KEY:}" acts like "{KEY}".
        const std::size_t colon = field.find(':');
        const std::string_view key = field.substr(0, colon);
        const std::string_view spec =
            colon == std::string_view::npos ? std::string_view() : field.substr(colon + 1);
        if (key.empty()) template_error(tmpl, "a field needs a key name: '{" + echoed(field) +
                                                  "}'");
        // Refuses the index, attribute and conversion syntax of other format languages, as well as
        // all-digit names like "{0}"; "A1" passes. The digit test would also match an empty key,
        // which is why that is refused first.
        if (key.find_first_of(".[]!") != std::string_view::npos ||
            key.find_first_not_of("0123456789") == std::string_view::npos) {
            template_error(tmpl, "'" + echoed(key) + "' cannot be used as a key name");
        }
        const auto it = record.values.find(key);
        if (it == record.values.end()) {
            if (events) events->key_missing(key);
            template_error(tmpl, "the record has no key '" + echoed(key) + "'");
        }
        // A key present with a null value fills as empty text and is not an error. A spec still
        // applies to it: "{KEY:5}" gives five spaces.
        const std::string_view value = it->second ? std::string_view(*it->second) : "";
        if (spec.empty()) {
            append_bounded(out, value.size(), max_bytes, tmpl, reason);
            out += value;
        } else {
            append_formatted(out, value, spec, tmpl, max_bytes, reason);
        }
        i = close + 1;
    }
    return out;
}

void render_record(pdf::Canvas& c, const Layout& layout, const Record& record,
                   RunListener* events, const PagePictures* pictures,
                   std::string_view base_folder) {
    const double W = mm(layout.page.width_mm.get("PageConfig 'width_mm'"));
    const double H = mm(layout.page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(layout.page.margin_mm.get("PageConfig 'margin_mm'"));
    // Worked out once from the layout and shared by the QR codes and barcodes, which are the
    // elements put on printer dots.
    const DotGrid dots = printer_grid(layout);

    // Painted first, as later drawing covers earlier drawing.
    draw_background(c, layout.page, W, H, events, pictures, base_folder);

    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        draw_element(events, ElementKind::Field, i,
                     [&] { draw_field(c, layout.fields[i], record, H, M, events); });
    }

    for (std::size_t i = 0; i < layout.qrs.size(); ++i) {
        const QRConfig& q = layout.qrs[i];
        draw_element(events, ElementKind::QR, i, [&] {
            const std::string value =
                element_value(q.value_template, q.field, record, events, MAX_QR_VALUE_BYTES,
                              ", the most a QR code holds");
            // An empty value leaves the spot blank. The border is read only after this, so a bad
            // border shows up on the first record that has a value.
            if (value.empty()) return;
            const int border = quiet_zone_modules(q.border);
            const PlacedRect square = qr_square(q, M);
            draw_qr(c, value, square.x, square.y, square.width, q.error_correction.value, border,
                    events, dots);
        });
    }

    if (!layout.barcodes.empty()) {
        // The digits under every barcode follow the weight of the first "VAR1" text field.
        bool hr_bold = false;
        for (const FieldConfig& f : layout.fields) {
            // Only the first match counts; with no such field the digits stay regular.
            if (f.name.is_text && f.name.value == "VAR1") {
                hr_bold = f.bold;
                break;
            }
        }
        for (std::size_t i = 0; i < layout.barcodes.size(); ++i) {
            const BarcodeConfig& b = layout.barcodes[i];
            draw_element(events, ElementKind::Barcode, i, [&] {
                const std::string value = element_value(b.value_template, b.field, record, events);
                if (value.empty()) return;
                const PlacedRect box = barcode_placement(b, M).rect;
                const SymbologyInfo* s = find_symbology(b.symbology);
                // EAN-13 is also the fallback when find_symbology gives nothing. draw_ean13
                // reduces the value to its digits and draws nothing unless 12 or 13 remain.
                if (!s || s->id == Symbology::Ean13) {
                    draw_ean13(c, value, box.x, box.y, box.width, box.height, b.human_readable,
                               b.rotate_deg, hr_bold, 6.0, events, dots);
                } else {
                    draw_symbol(c, s->id, value, box.x, box.y, box.width, box.height,
                                b.human_readable, b.rotate_deg, hr_bold, 6.0, events, dots);
                }
            });
        }
    }

    for (std::size_t i = 0; i < layout.images.size(); ++i) {
        draw_element(events, ElementKind::Picture, i, [&] {
            // `pictures->images` is indexed like `layout.images`, so it must have been filled from
            // this same layout. take_picture rethrows a failure kept from the lookup, and doing so
            // inside draw_element names it as this picture's.
            if (pictures) {
                place_image(c, layout.page, layout.images[i],
                            take_picture(pictures->images[i], events), events);
            } else {
                draw_image(c, layout.page, layout.images[i], i, events, base_folder);
            }
        });
    }
    // Ends the last element, so that nothing after it is put down to a picture or barcode.
    if (events) events->element(ElementKind::None, 0);

    c.set_font(pdf::Font::Helvetica, 8.0);
    // Drawn last, over everything else, and without the listener, so the footer is not reported as
    // a drawn text.
    draw_text(c, PDF_FOOTER, W / 2.0, mm(5.0), 8.0, false, "center");
}

}  // namespace labelgen
