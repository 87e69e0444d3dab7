// The one listener that hears what a run does: its progress, its warnings as data, and, for a
// run that follows its pages as they are drawn (the check, the proof), every element drawn.
// Whoever only passes a listener on needs no more than `class RunListener;`.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "element_kinds.hpp"
#include "placement.hpp"

namespace labelgen {

// How far a run has come, told after every page (a check: every record checked).
struct BuildProgress {
    long long pages = 0;          // pages composed so far, >= 1
    std::size_t line = 0;         // 1-based input line where the last page's record starts
    // Lines of the whole input text by a quick count of its line feeds: an estimate, which
    // other line ends (VT, FF, NEL...) can leave below `line`.
    std::size_t input_lines = 0;
    std::optional<long long> limit;  // the run's record limit
};

// What a run warns of and goes on past.
enum class WarningKind {
    // A picture or the background could not be opened or read: the page goes without it.
    PictureUnreadable,
};

// One warning, as data: the front ends word it (warning_line), the check makes it a finding.
struct Warning {
    WarningKind kind = WarningKind::PictureUnreadable;
    ElementKind element = ElementKind::None;  // Background or Picture
    std::size_t index = 0;  // within the layout's images; 0 for the background
    std::string path;       // the file as the layout names it
    // The reader's reason, naming the file as the layout does (echoed: its first
    // ECHOED_PATH_CHARS characters), e.g. "logo.png: cannot open image (No such file or
    // directory)".
    std::string reason;
};

// The warning in words, as shown_text shows it: "Image not found: <path> (<reason>)" (for the
// background "Background not found: ...").
std::string warning_text(const Warning& w);
// The line the front ends show for it: "[WARN] " + warning_text(w).
std::string warning_line(const Warning& w);

// Where one code point of a text drawn from embedded fonts lies on its line, from the line's
// start, in 1/1000 of the font size: the glyphs of a cluster count for its first code point,
// the others of the cluster have width 0.
struct CharExtent {
    long start = 0;
    long width = 0;
};

// A barcode of a symbology other than EAN-13 as draw_symbol drew it: the layout's key for its
// symbology, the text printed under it (empty for a matrix symbol, or with human_readable
// false), its size in modules (rows 1 for a linear symbol) and where it went on the page.
struct DrawnSymbol {
    std::string_view symbology;
    std::string_view text;
    int modules = 0;
    int rows = 0;
    BarcodePlacement placed;
};

// Hears one run. Every hook does nothing unless overridden, and a run given no listener (null)
// tells nothing, each hook then costing one null test. The hooks are called on the thread that
// runs the run (the one that called build_pdf, check_build, build_proof), in input order, so
// that what a listener hears is the same at any number of worker threads.
//
// A build and a proof tell progress() after every page and warning() for what a page went
// without; a check tells progress() after every record and makes its warnings findings. The
// drawing hooks below are told while a page is drawn for a run that follows its elements (the
// check, the proof); a build tells none of them.
class RunListener {
public:
    virtual ~RunListener() = default;

    // progress() is told only when this is true, so that a run whose listener shows no
    // progress need not count the input's lines for it.
    virtual bool wants_progress() const { return false; }
    // After every page (record); an exception it throws ends the run like any failure.
    virtual void progress(const BuildProgress& done) { static_cast<void>(done); }
    // A page went without something (a picture that cannot be read), and the run goes on.
    virtual void warning(const Warning& w) { static_cast<void>(w); }

    // The composer starts on element `index` (0-based, within its kind's list) of `kind`; None
    // once it has left the layout's elements (the footer).
    virtual void element(ElementKind kind, std::size_t index) {
        static_cast<void>(kind), static_cast<void>(index);
    }
    // The current element's value in this record as the composer resolved it: a text field's
    // record value (before prefix, suffix and case), a QR code's or barcode's filled template
    // or field value. Not told when the template cannot be filled.
    virtual void value_resolved(std::string_view value) { static_cast<void>(value); }
    // The current element names `key` (its field, or a key of its template), which the record
    // does not hold: a text field or a field lookup goes on with empty text, a template fails.
    virtual void key_missing(std::string_view key) { static_cast<void>(key); }
    // The current element failed with `error`. True: recorded, go on with the next element;
    // false (the default): let the error end the page as in a build.
    virtual bool element_failed(std::exception_ptr error) {
        static_cast<void>(error);
        return false;
    }
    // draw_text was given UTF-8 `text` and showed the WinAnsi bytes `drawn`, one per code point
    // of its start ('?' for one no font can show, 0x81 for one an embedded font shows beyond
    // WinAnsi); the last `chars_lost` code points were cut off by the width limit.
    virtual void text_drawn(std::string_view text, std::string_view drawn,
                            std::size_t chars_lost) {
        static_cast<void>(text), static_cast<void>(drawn), static_cast<void>(chars_lost);
    }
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
                               std::string_view full_code) {
        static_cast<void>(value), static_cast<void>(digits), static_cast<void>(full_code);
    }
    // draw_symbol drew `symbol`; draw_ean13 tells barcode_drawn instead.
    virtual void symbol_drawn(const DrawnSymbol& symbol) { static_cast<void>(symbol); }
    // draw_qr encoded a symbol of `version` (1..40), `modules` wide, with a quiet zone of
    // `border` modules, for a square of side `size_pt` points; `drawn` is false when the square
    // is too small for anything to be drawn.
    virtual void qr_drawn(int version, int modules, int border, double size_pt, bool drawn) {
        static_cast<void>(version), static_cast<void>(modules), static_cast<void>(border),
            static_cast<void>(size_pt), static_cast<void>(drawn);
    }
};

}  // namespace labelgen
