// The content of one page: text, filled rectangles, images and the graphics state, written as
// PDF content-stream operators. Coordinates in points, origin at the lower left, y upwards.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_font.hpp"
#include "fonts.hpp"

namespace pdf {

class Document;

// An image object stored in the document (see Document::add_image).
struct ImageId {
    std::uint32_t object = 0;
};

// A grey raster described row by row as runs of one value, for Canvas::draw_inline_runs. It
// holds the run-length code that draw_inline_gray would write for those pixels, never the
// pixels: a QR code's raster is its modules, each repeated over a square of pixels.
class GrayRuns {
public:
    explicit GrayRuns(int width_px);
    // Starts again with no rows, `width_px` wide, keeping the storage of the rows before.
    void reset(int width_px);
    // Appends `length` (> 0) pixels of `value` to the row being described.
    void add(std::uint8_t value, int length) {
        if (length <= 0 || length > width_px_ - row_px_) too_long();
        if (!row_.empty() && row_.back().value == value) {
            row_.back().length += length;
        } else {
            row_.push_back({value, length});
        }
        row_px_ += length;
    }
    // Ends the row, which must then be width_px pixels long, and repeats it `repeats` more
    // times; std::logic_error otherwise.
    void end_row(int repeats = 0);
    int width_px() const { return width_px_; }
    int height_px() const { return height_px_; }

    struct Run {
        std::uint8_t value;
        int length;
    };

private:
    friend class Canvas;
    [[noreturn]] void too_long() const;
    int width_px_;
    int height_px_ = 0;
    int row_px_ = 0;
    std::vector<Run> row_;
    std::string code_;  // the rows so far, without the end-of-data mark
};

// Glyphs of one embedded face laid out for Canvas::show_glyphs: code points [start, end) of the
// text, shaped in visual order.
struct GlyphRun {
    const FontFace* face = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    bool rtl = false;
    std::vector<ShapedGlyph> glyphs;
};

class Canvas {
public:
    // Selects a font and size for the next show_text.
    void set_font(Font f, double size_pt);
    // Draws WinAnsi `text` in the current font with its baseline starting at (x_pt, y_pt).
    void show_text(double x_pt, double y_pt, std::string_view winansi);
    // Draws `runs` of embedded faces, one after the other from (x_pt, y_pt) on the baseline,
    // each glyph where the shaper put it, at `size_pt`. `text` is what the runs' clusters index:
    // the first glyph of a cluster stands for its code points when the text is copied. The
    // faces must outlive the document, which subsets them when it is saved.
    void show_glyphs(double x_pt, double y_pt, double size_pt, const std::vector<GlyphRun>& runs,
                     const std::u32string& text);

    void save_state();     // q
    // Q; throws std::logic_error without a matching save_state.
    void restore_state();
    void translate(double dx_pt, double dy_pt);
    void rotate(double angle_deg);  // counter-clockwise, any angle
    // Fill colour as grey 0 (black) .. 1 (white).
    void set_fill_gray(double gray);
    // Fills the rectangle with lower-left (x_pt, y_pt), w_pt wide and h_pt high.
    void fill_rect(double x_pt, double y_pt, double w_pt, double h_pt);

    // Fill and stroke colours in DeviceRGB, each component 0..1 (else std::logic_error). The
    // fill colour is also the colour of text.
    void set_fill_rgb(double r, double g, double b);
    void set_stroke_rgb(double r, double g, double b);
    // Stroke width in points, >= 0 (0: the thinnest line the device can draw).
    void set_line_width(double width_pt);
    // Dashed strokes: `on_pt` drawn, `off_pt` left out, repeated from the start of each path,
    // both >= 0; on_pt 0 or off_pt 0 gives solid strokes again.
    void set_dash(double on_pt, double off_pt);
    // Strokes the straight line from (x1_pt, y1_pt) to (x2_pt, y2_pt).
    void stroke_line(double x1_pt, double y1_pt, double x2_pt, double y2_pt);
    // Strokes the outline of the rectangle with lower-left (x_pt, y_pt), w_pt wide and h_pt high.
    void stroke_rect(double x_pt, double y_pt, double w_pt, double h_pt);

    // A rectangle by its lower-left corner, width and height, in points.
    struct Rect {
        double x_pt = 0.0;
        double y_pt = 0.0;
        double w_pt = 0.0;
        double h_pt = 0.0;
    };
    // Narrows the clipping region, until the enclosing restore_state, to the points inside an
    // odd number of `rects`: a rectangle with holes cut by rectangles inside it. Nothing for
    // no rectangles.
    void clip_even_odd(const std::vector<Rect>& rects);

    // Draws a stored image stretched over the rectangle with lower-left (x_pt, y_pt).
    void draw_image(ImageId image, double x_pt, double y_pt, double w_pt, double h_pt);
    // Places an 8-bit grey raster inline in the content (BI ... ID ... EI), rows top first,
    // stretched over the rectangle with lower-left (x_pt, y_pt). Data that run-length encodes
    // to half its size or less goes under /F /RL.
    void draw_inline_gray(const std::uint8_t* pixels, int width_px, int height_px, double x_pt,
                          double y_pt, double w_pt, double h_pt, bool interpolate = false);

    // Places an image mask inline, stretched over the rectangle with lower-left (x_pt, y_pt):
    // `bits`, rows top first, each (width_px + 7) / 8 bytes with its first pixel in the high
    // bit of its first byte, a 0 bit painted in the fill colour and a 1 bit left as it is.
    void draw_inline_mask(const std::uint8_t* bits, int width_px, int height_px, double x_pt,
                          double y_pt, double w_pt, double h_pt);

    // Places the raster of `runs` exactly as draw_inline_gray would place the same pixels, when
    // those would go run-length encoded, and returns true; returns false and writes nothing
    // when they would not (the caller then draws the pixels).
    bool draw_inline_runs(const GrayRuns& runs, double x_pt, double y_pt, double w_pt,
                          double h_pt, bool interpolate = false);

    // Appends what `drawn`, a canvas of no document with every state it saved restored, holds
    // (else std::logic_error), as if it were drawn here: for a part that many pages share,
    // drawn once. The font the next show_text uses stays this canvas's.
    void append(const Canvas& drawn);

    // The content-stream operators written so far on this page.
    const std::string& content() const { return ops_; }

    // The document this canvas belongs to, for storing images to draw; std::logic_error for a
    // canvas made on its own.
    Document& document();

private:
    friend class Document;
    friend class PageFinisher;
    void reset();
    void close_states();
    void ensure_font();

    Document* document_ = nullptr;  // set by the owning document
    std::string ops_;
    std::string scratch_;  // an inline image's encoded bytes, reused from image to image
    std::set<std::uint32_t> images_;  // image objects used on this page
    Font font_ = Font::Helvetica;
    double font_size_pt_ = 10.0;
    int open_states_ = 0;  // save_state calls not yet restored
    bool fonts_used_[2] = {false, false};
    std::vector<FaceUse> faces_used_;  // embedded faces drawn on this page, in order of use
};

// The largest magnitude of a number in a document: that of a 32-bit integer, the range
// every reader takes.
inline constexpr double MAX_NUMBER = 2147483647.0;

// Formats `v` as the document writes numbers: at most 4 decimals, no trailing zeros, no
// exponent. For messages too: any finite value.
std::string format_number(double v);
// Appends the formatted number to `out`, as every operand of the page content and the page
// size are written. Throws std::range_error for a number beyond MAX_NUMBER in magnitude.
void append_number(std::string& out, double v);

}  // namespace pdf
