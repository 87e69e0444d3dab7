// What the drawing functions tell a listener that follows a page as it is drawn (the pre-flight
// check): the element being drawn, the value it resolved to and what was drawn for it. A build
// passes no listener, and each hook then costs one null test.
#pragma once

#include <cstddef>
#include <exception>
#include <span>
#include <string_view>

#include "placement.hpp"

namespace labelgen {

// The layout element being drawn: the page background, or one of fields, qrs, barcodes, images.
enum class ElementKind { None, Background, Field, QR, Barcode, Picture };

// Where one code point of a text drawn from embedded fonts lies on its line, from the line's
// start, in 1/1000 of the font size: the glyphs of a cluster count for its first code point,
// the others of the cluster have width 0.
struct CharExtent {
    long start = 0;
    long width = 0;
};

class DrawEvents {
public:
    virtual ~DrawEvents() = default;
    // The composer starts on element `index` (0-based, within its kind's list) of `kind`; None
    // once it has left the layout's elements (the footer).
    virtual void element(ElementKind kind, std::size_t index) = 0;
    // The current element's value in this record as the composer resolved it: a text field's
    // record value (before prefix, suffix and case), a QR code's or barcode's filled template
    // or field value. Not told when the template cannot be filled.
    virtual void value_resolved(std::string_view value) = 0;
    // The current element names `key` (its field, or a key of its template), which the record
    // does not hold: a text field or a field lookup goes on with empty text, a template fails.
    virtual void key_missing(std::string_view key) { static_cast<void>(key); }
    // The current element failed with `error`. True: recorded, go on with the next element;
    // false: let the error end the page as in a build.
    virtual bool element_failed(std::exception_ptr error) = 0;
    // draw_text was given UTF-8 `text` and showed the WinAnsi bytes `drawn`, one per code point
    // of its start ('?' for one no font can show, 0x81 for one an embedded font shows beyond
    // WinAnsi); the last `chars_lost` code points were cut off by the width limit.
    virtual void text_drawn(std::string_view text, std::string_view drawn,
                            std::size_t chars_lost) = 0;
    // Told after text_drawn for a text drawn from embedded fonts: each code point's extent on
    // the line (the standard fonts' follow from `drawn` and their widths).
    virtual void text_extents(std::span<const CharExtent> extents) {
        static_cast<void>(extents);
    }
    // draw_text placed what it drew with its baseline starting at (x_pt, y_pt), `width_pt`
    // wide, in `font_size` points.
    virtual void text_placed(double x_pt, double y_pt, double width_pt, double font_size) {
        static_cast<void>(x_pt), static_cast<void>(y_pt), static_cast<void>(width_pt),
            static_cast<void>(font_size);
    }
    // draw_image drew its picture into `rect` (after the anchor and the picture's aspect), in
    // page points.
    virtual void picture_placed(const PlacedRect& rect) { static_cast<void>(rect); }
    // draw_ean13 was given `value`, of which it kept the ASCII `digits`, and prints `full_code`
    // (13 digits), or nothing when `full_code` is empty.
    virtual void barcode_drawn(std::string_view value, std::string_view digits,
                               std::string_view full_code) = 0;
    // draw_qr encoded a symbol of `version` (1..40), `modules` wide, with a quiet zone of
    // `border` modules, for a square of side `size_pt` points; `drawn` is false when the square
    // is too small for anything to be drawn.
    virtual void qr_drawn(int version, int modules, int border, double size_pt, bool drawn) = 0;
};

}  // namespace labelgen
