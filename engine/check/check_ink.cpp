// The pre-flight check of what one record's page hides: every element judged by the ink it puts
// on paper (a text's glyphs, a QR code's square and modules, a barcode's bars and digits, a
// picture's box) against what the composer paints over it later, and every barcode's quiet
// zone against the ink of the others.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "check_detail.hpp"
#include "input.hpp"
#include "pdf/fonts.hpp"
#include "run_listener.hpp"

namespace labelgen::check_detail {

namespace {

// About one dot of a 203 dpi label printer: ink that only touches another element's box, or
// reaches into it by less, is not told of. The old showcase's care text reached 0.03 mm into
// the white right of the bars, which no printer shows.
constexpr double TOLERANCE_PT = 0.125 * MM_TO_PT;

// The digits under a barcode: 6 points, as the composer draws them.
constexpr double DIGITS_FONT_SIZE = 6.0;

struct Point {
    double x, y;
};
using Shape = std::array<Point, 4>;  // a rectangle, its corners in order round it

Shape shape_of(const BoxPt& b) {
    return {{{b.x0, b.y0}, {b.x1, b.y0}, {b.x1, b.y1}, {b.x0, b.y1}}};
}

Shape shape_of(const BarcodeFrame& f, const BoxPt& local) {
    Shape s;
    const std::array<std::pair<double, double>, 4> corners = {
        {{local.x0, local.y0}, {local.x1, local.y0}, {local.x1, local.y1}, {local.x0, local.y1}}};
    for (std::size_t i = 0; i < 4; ++i) {
        const auto [x, y] = f.at(corners[i].first, corners[i].second);
        s[i] = {x, y};
    }
    return s;
}

// How far two rectangles reach into each other, turned or not: the least overlap of their
// shadows on the sides' directions (none or negative when a side separates them).
double overlap_depth(const Shape& a, const Shape& b) {
    double depth = 1e300;
    for (const Shape* s : {&a, &b}) {
        for (std::size_t e = 0; e < 2; ++e) {
            const double dx = (*s)[e + 1].x - (*s)[e].x;
            const double dy = (*s)[e + 1].y - (*s)[e].y;
            const double len = std::hypot(dx, dy);
            if (len < 1e-9) return 0.0;  // a rectangle without area holds no ink
            const double ax = dx / len, ay = dy / len;
            double a0 = 1e300, a1 = -1e300, b0 = 1e300, b1 = -1e300;
            for (const Point& p : a) {
                const double t = p.x * ax + p.y * ay;
                a0 = std::min(a0, t), a1 = std::max(a1, t);
            }
            for (const Point& p : b) {
                const double t = p.x * ax + p.y * ay;
                b0 = std::min(b0, t), b1 = std::max(b1, t);
            }
            depth = std::min(depth, std::min(a1, b1) - std::max(a0, b0));
        }
    }
    return depth;
}

// The box, upright, that holds a shape.
struct Bounds {
    double x0, y0, x1, y1;
};

Bounds bounds_of(const Shape& s) {
    Bounds b{s[0].x, s[0].y, s[0].x, s[0].y};
    for (const Point& p : s) {
        b.x0 = std::min(b.x0, p.x), b.x1 = std::max(b.x1, p.x);
        b.y0 = std::min(b.y0, p.y), b.y1 = std::max(b.y1, p.y);
    }
    return b;
}

// A rectangle that is not turned: its sides are across and up, and project on those
// directions exactly as its bounds.
bool upright(const Shape& s) {
    return s[0].y == s[1].y && s[1].x == s[2].x && s[2].y == s[3].y && s[3].x == s[0].x;
}

// What the rounding of a projection onto a side's direction may add to an overlap, on pages of
// some metres: far below the tolerance.
constexpr double PROJECTION_SLACK_PT = 1e-6;

// Whether `a` and `b` reach into each other by more than the tolerance. Most pairs on a page lie
// apart, and their bounds tell it without the projections, which took a sixth of the check's
// processor time on U1 (a hundred glyphs a page against three elements over them and two
// quiet zones): bounds apart are shapes apart, which a side's direction separates; and an
// upright rectangle's sides are the bounds' directions, so that its overlap on them is the
// bounds' overlap.
bool apart_by_bounds(const Bounds& p, bool p_upright, const Bounds& q, bool q_upright) {
    const double across = std::min(p.x1, q.x1) - std::max(p.x0, q.x0);
    const double up = std::min(p.y1, q.y1) - std::max(p.y0, q.y0);
    if (across < 0.0 || up < 0.0) return true;
    return (p_upright || q_upright) && std::min(across, up) < TOLERANCE_PT - PROJECTION_SLACK_PT;
}

bool inked_over(const Shape& a, const Shape& b) {
    if (apart_by_bounds(bounds_of(a), upright(a), bounds_of(b), upright(b))) return false;
    return overlap_depth(a, b) > TOLERANCE_PT;
}

// The painting order of the composer: texts, QR codes, barcodes, pictures.
int layer(ElementKind kind) {
    switch (kind) {
        case ElementKind::Field: return 0;
        case ElementKind::QR: return 1;
        case ElementKind::Barcode: return 2;
        case ElementKind::Picture: return 3;
        default: return -1;
    }
}

}  // namespace

struct InkChecker::Piece {
    ElementKind kind = ElementKind::None;
    std::size_t index = 0;
    std::optional<std::string> value;
    // A text: one box per code point drawn, empty for a blank; the code points as UTF-8.
    std::vector<std::optional<Shape>> glyphs;
    std::vector<std::string> chars;
    // A QR code: its square, its modules within the quiet zone and its three finder patterns.
    // A picture: its box as `square`.
    Shape square{};
    Shape modules{};
    std::array<Shape, 3> finders{};
    // A barcode: its bars, its digits (when printed) and its quiet zones left and right, and
    // whether each zone lies on the page (one off it has been told of with the layout).
    Shape bars{};
    std::optional<Shape> digits;
    std::array<Shape, 2> quiet{};
    std::array<bool, 2> quiet_on_page{};

    bool painted_after(const Piece& other) const {
        return layer(kind) != layer(other.kind) ? layer(kind) > layer(other.kind)
                                                : index > other.index;
    }
};

InkChecker::InkChecker(const Layout& layout, const LayoutFindings& layout_findings)
    : layout_(layout), layout_findings_(layout_findings) {
    try {
        margin_pt_ = mm(layout.page.margin_mm.get("PageConfig 'margin_mm'"));
    } catch (const Error&) {
        margin_pt_ = 0.0;  // no page is drawn, so nothing is told
    }
}

InkChecker::~InkChecker() = default;

void InkChecker::begin_record() { pieces_.clear(); }

void InkChecker::release() { std::vector<Piece>().swap(pieces_); }

void InkChecker::text(std::size_t field, std::string_view shown, std::string_view drawn,
                      const std::vector<CharExtent>& extents, double x_pt, double y_pt, double font_size,
                      const std::optional<std::string>& value) {
    if (field >= layout_.fields.size() || drawn.empty()) return;
    Piece p;
    p.kind = ElementKind::Field;
    p.index = field;
    p.value = value;
    const pdf::Font font = layout_.fields[field].bold ? pdf::Font::HelveticaBold
                                                      : pdf::Font::Helvetica;
    // Summed in whole units, as draw_text measures the line it places.
    long units = 0;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const std::size_t start = pos;
        if (pos < shown.size()) next_code_point(shown, pos);
        p.chars.emplace_back(shown.substr(start, pos - start));
        const auto code = static_cast<unsigned char>(drawn[i]);
        // From the font that drew it: an embedded face's shaped extent, else the standard
        // font's width.
        const bool placed = i < extents.size();
        const long width = placed ? extents[i].width : pdf::glyph_width(font, code);
        const long from = placed ? extents[i].start : units;
        const double x0 = x_pt + static_cast<double>(from) * font_size / 1000.0;
        const double x1 = x_pt + static_cast<double>(from + width) * font_size / 1000.0;
        units += width;
        // A blank (and a no-break space) puts no ink on the paper.
        if (code == 0x20 || code == 0xA0) {
            p.glyphs.emplace_back();
        } else {
            p.glyphs.emplace_back(shape_of(text_box(x0, y_pt, x1 - x0, font_size)));
        }
    }
    pieces_.push_back(std::move(p));
}

void InkChecker::qr(std::size_t index, int modules, int border,
                    const std::optional<std::string>& value) {
    if (index >= layout_.qrs.size() || modules <= 0) return;
    PlacedRect r;
    try {
        r = qr_square(layout_.qrs[index], margin_pt_);
    } catch (const Error&) {
        return;
    }
    Piece p;
    p.kind = ElementKind::QR;
    p.index = index;
    p.value = value;
    p.square = shape_of(r.box());
    const double m = r.width / (modules + 2 * border);
    const double x0 = r.x + border * m;
    const double top = r.y + r.height - border * m;
    const double n = modules;
    p.modules = shape_of(BoxPt{x0, top - n * m, x0 + n * m, top});
    // Seven modules square in three corners: top left, top right, bottom left.
    p.finders = {shape_of(BoxPt{x0, top - 7 * m, x0 + 7 * m, top}),
                 shape_of(BoxPt{x0 + (n - 7) * m, top - 7 * m, x0 + n * m, top}),
                 shape_of(BoxPt{x0, top - n * m, x0 + 7 * m, top - (n - 7) * m})};
    pieces_.push_back(std::move(p));
}

void InkChecker::barcode(std::size_t index, const std::optional<std::string>& value,
                         const DrawnSymbol* symbol) {
    if (index >= layout_.barcodes.size()) return;
    const BarcodeConfig& bc = layout_.barcodes[index];
    BarcodePlacement placed;
    if (symbol) {
        placed = symbol->placed;
    } else {
        try {
            placed = barcode_placement(bc, margin_pt_);
        } catch (const Error&) {
            return;
        }
    }
    Piece p;
    p.kind = ElementKind::Barcode;
    p.index = index;
    p.value = value;
    p.bars = shape_of(placed.frame, placed.bars());
    if (symbol && !symbol->text.empty()) {
        // Its line of text, centred under the bars as draw_symbol prints it.
        bool bold = false;
        for (const FieldConfig& f : layout_.fields) {
            if (f.name.is_text && f.name.value == "VAR1") {
                bold = f.bold;
                break;
            }
        }
        const double width = pdf::text_width(bold ? pdf::Font::HelveticaBold : pdf::Font::Helvetica,
                                             symbol->text, DIGITS_FONT_SIZE);
        const double baseline = -mm(EAN_DIGITS_DROP_MM);
        p.digits = shape_of(placed.frame,
                            BoxPt{(placed.rect.width - width) / 2.0,
                                  baseline - TEXT_DESCENT * DIGITS_FONT_SIZE,
                                  (placed.rect.width + width) / 2.0,
                                  baseline + TEXT_ASCENT * DIGITS_FONT_SIZE});
    } else if (!symbol && bc.human_readable) {
        // The digits follow the weight of the first "VAR1" text field, as the composer has it.
        bool bold = false;
        for (const FieldConfig& f : layout_.fields) {
            if (f.name.is_text && f.name.value == "VAR1") {
                bold = f.bold;
                break;
            }
        }
        const double width =
            13.0 *
            pdf::glyph_width(bold ? pdf::Font::HelveticaBold : pdf::Font::Helvetica, '0') *
            DIGITS_FONT_SIZE / 1000.0;
        const double baseline = -mm(EAN_DIGITS_DROP_MM);
        // Digits have no descenders: from the baseline up to their height.
        p.digits = shape_of(placed.frame,
                            BoxPt{(placed.rect.width - width) / 2.0, baseline,
                                  (placed.rect.width + width) / 2.0,
                                  baseline + TEXT_ASCENT * DIGITS_FONT_SIZE});
    }
    p.quiet = {shape_of(placed.frame, placed.quiet_left()),
               shape_of(placed.frame, placed.quiet_right())};
    for (const QuietZone& z : layout_findings_.quiet_zones) {
        if (z.barcode == index) p.quiet_on_page[z.left ? 0 : 1] = true;
    }
    // A symbol's quiet zones are known once it is made: what of them lies off the page holds
    // no ink.
    if (symbol && !placed.geometry.matrix) p.quiet_on_page = {true, true};
    pieces_.push_back(std::move(p));
}

void InkChecker::picture(std::size_t index, const PlacedRect& rect) {
    Piece p;
    p.kind = ElementKind::Picture;
    p.index = index;
    p.square = shape_of(rect.box());
    pieces_.push_back(std::move(p));
}

namespace {

std::string place_of(const Layout& layout, ElementKind kind, std::size_t index) {
    return element_place(kind, index) + " '" + element_name(layout, kind, index) + "'";
}

InkChecker::Found found_of(ElementKind kind, std::size_t index, std::string code,
                           std::string message, std::optional<std::string> value) {
    InkChecker::Found f;
    f.kind = kind;
    f.index = index;
    f.code = std::move(code);
    f.message = std::move(message);
    f.value = std::move(value);
    return f;
}

}  // namespace

void InkChecker::finish(const std::function<void(const Found&)>& report) {
    // What `over`, painted later, lays over: its square, its bars (or its digits), its box;
    // named, as "QR code qrs[0] '...', which is drawn", only for a finding.
    struct Cover {
        const Shape* shape;
        const char* before;  // "", "the bars of ", "the digits of "
        const char* after;   // ", which is drawn", ", which are drawn"
        bool bars;
    };
    auto covers_of = [&](const Piece& over, std::array<Cover, 2>& out) -> std::size_t {
        if (over.kind == ElementKind::QR || over.kind == ElementKind::Picture) {
            out[0] = {&over.square, "", ", which is drawn", false};
            return 1;
        }
        if (over.kind != ElementKind::Barcode) return 0;
        out[0] = {&over.bars, "the bars of ", ", which are drawn", true};
        if (!over.digits) return 1;
        out[1] = {&*over.digits, "the digits of ", ", which are drawn", false};
        return 2;
    };
    auto what = [&](const Piece& over, const Cover& c) {
        return c.before + place_of(layout_, over.kind, over.index) + c.after;
    };
    auto found = [&](const Piece& p, std::string code, std::string message) {
        report(found_of(p.kind, p.index, std::move(code), std::move(message), p.value));
    };
    // The bounds of each text's inked glyphs, all of them upright: a cover apart from them by
    // its bounds is apart from every glyph.
    std::vector<std::optional<Bounds>> text_bounds(pieces_.size());
    for (std::size_t i = 0; i < pieces_.size(); ++i) {
        for (const std::optional<Shape>& g : pieces_[i].glyphs) {
            if (!g) continue;
            const Bounds b = bounds_of(*g);
            std::optional<Bounds>& all = text_bounds[i];
            if (!all) {
                all = b;
            } else {
                all->x0 = std::min(all->x0, b.x0), all->x1 = std::max(all->x1, b.x1);
                all->y0 = std::min(all->y0, b.y0), all->y1 = std::max(all->y1, b.y1);
            }
        }
    }
    const auto text_apart = [&](std::size_t text, const Shape& cover) {
        return !text_bounds[text] ||
               apart_by_bounds(*text_bounds[text], true, bounds_of(cover), upright(cover));
    };

    for (std::size_t u = 0; u < pieces_.size(); ++u) {
        const Piece& under = pieces_[u];
        for (const Piece& over : pieces_) {
            if (&over == &under || !over.painted_after(under)) continue;
            std::array<Cover, 2> covers;
            const std::size_t count = covers_of(over, covers);
            for (std::size_t k = 0; k < count; ++k) {
                const Cover& c = covers[k];
                if (under.kind == ElementKind::Field) {
                    // The digits are text over text, which both still show.
                    if (over.kind == ElementKind::Barcode && !c.bars) continue;
                    if (text_apart(u, *c.shape)) continue;
                    std::size_t first = under.glyphs.size(), last = 0, inked_first = first,
                                inked_last = 0;
                    for (std::size_t g = 0; g < under.glyphs.size(); ++g) {
                        if (!under.glyphs[g]) continue;
                        inked_first = std::min(inked_first, g);
                        inked_last = g;
                        if (!inked_over(*under.glyphs[g], *c.shape)) continue;
                        first = std::min(first, g);
                        last = g;
                    }
                    if (first > last) continue;
                    const char* part = first == inked_first && last == inked_last
                                           ? "the whole text"
                                       : last == inked_last  ? "the end of the text"
                                       : first == inked_first ? "the start of the text"
                                                              : "the middle of the text";
                    std::string hidden;
                    for (std::size_t g = first; g <= last; ++g) hidden += under.chars[g];
                    Found f = found_of(
                        under.kind, under.index, "hidden",
                        std::string(part) + " lies under " + what(over, c) + " over it: \"" +
                            hidden + "\" is hidden" +
                            (c.bars ? ", and scanners may not read the barcode" : ""),
                        under.value);
                    f.own_value = true;
                    f.topic = place_of(layout_, over.kind, over.index);
                    f.weight = static_cast<double>(last - first + 1);
                    report(f);
                    break;
                }
                std::string part;
                std::string effect;
                if (under.kind == ElementKind::QR) {
                    effect = ": scanners may not read the QR code";
                    if (std::any_of(under.finders.begin(), under.finders.end(),
                                    [&](const Shape& s) { return inked_over(s, *c.shape); })) {
                        part = "the QR code's finder pattern lies";
                    } else if (inked_over(under.modules, *c.shape)) {
                        part = "the QR code's modules lie";
                    } else if (inked_over(under.square, *c.shape)) {
                        part = "the QR code's quiet zone lies";
                    }
                } else if (under.kind == ElementKind::Barcode) {
                    if (inked_over(under.bars, *c.shape)) {
                        part = "the bars lie";
                        effect = ": scanners may not read the barcode";
                    } else if (under.digits && inked_over(*under.digits, *c.shape)) {
                        part = "the digits under the bars lie";
                        effect = ": they are hidden";
                    }
                } else if (under.kind == ElementKind::Picture &&
                           inked_over(under.square, *c.shape)) {
                    part = "the picture lies";
                }
                if (part.empty()) continue;
                // "the bars lie", "the finder pattern lies": what is drawn over them, or it.
                const bool many = part.ends_with(" lie");
                found(under, "hidden",
                      part + " under " + what(over, c) + (many ? " over them" : " over it") +
                          effect);
                break;
            }
        }
    }

    // A quiet zone takes no ink at all, whichever element is painted first.
    for (const Piece& bc : pieces_) {
        if (bc.kind != ElementKind::Barcode) continue;
        for (std::size_t side = 0; side < 2; ++side) {
            if (!bc.quiet_on_page[side]) continue;
            const Shape& zone = bc.quiet[side];
            for (std::size_t o = 0; o < pieces_.size(); ++o) {
                const Piece& other = pieces_[o];
                if (&other == &bc) continue;
                bool inked = false;
                if (other.kind == ElementKind::Field) {
                    inked = !text_apart(o, zone) &&
                            std::any_of(other.glyphs.begin(), other.glyphs.end(),
                                        [&](const std::optional<Shape>& g) {
                                            return g && inked_over(*g, zone);
                                        });
                } else if (other.kind == ElementKind::QR) {
                    // Its own quiet zone is white, as this one needs.
                    inked = inked_over(other.modules, zone);
                } else if (other.kind == ElementKind::Barcode) {
                    inked = inked_over(other.bars, zone) ||
                            (other.digits && inked_over(*other.digits, zone));
                } else if (other.kind == ElementKind::Picture) {
                    inked = inked_over(other.square, zone);
                }
                if (!inked) continue;
                const std::string place = place_of(layout_, other.kind, other.index);
                report(found_of(ElementKind::Barcode, bc.index, "quiet_zone",
                                std::string("the quiet zone ") + (side == 0 ? "left" : "right") +
                                    " of the bars lies under " +
                                    (other.kind == ElementKind::Field ? "the text of " + place
                                                                      : place) +
                                    "; scanners may not read the barcode",
                                std::nullopt));
            }
        }
    }
}

}  // namespace labelgen::check_detail
