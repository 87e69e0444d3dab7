// The layout proof: the overlay drawn over each page (grid, element boxes and labels, margin,
// quiet zones, what falls off the page, the check's findings) and the proof build around it.
#include "proof.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <cmath>
#include <ctime>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <unordered_map>
#include <mutex>
#include <system_error>
#include <thread>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "drawing.hpp"
#include "errors.hpp"
#include "pdf/canvas.hpp"
#include "pdf/document.hpp"
#include "pdf/fonts.hpp"
#include "pdf/images.hpp"
#include "page_pipeline.hpp"
#include "pictures.hpp"
#include "run_listener.hpp"

namespace labelgen {

namespace proof_detail {

std::string elide_middle(std::string_view name, double max_pt, double size_pt,
                         std::size_t* glyphs_measured) {
    // The widths of all prefixes, in font units: any cut of the name is measured by two
    // subtractions, so that the name is measured once, however long it is.
    std::vector<long> upto(name.size() + 1, 0);
    for (std::size_t i = 0; i < name.size(); ++i) {
        upto[i + 1] = upto[i] + pdf::glyph_width(pdf::Font::Helvetica,
                                                 static_cast<unsigned char>(name[i]));
    }
    const long ellipsis = pdf::glyph_width(pdf::Font::Helvetica, 0x85);
    if (glyphs_measured != nullptr) *glyphs_measured += name.size() + 1;
    // As text_width scales a sum of units, so that a cut fits exactly when its text does.
    const auto fits = [&](long units) {
        return static_cast<double>(units) * size_pt / 1000.0 <= max_pt;
    };
    if (fits(upto.back())) return std::string(name);

    const std::size_t n = name.size();
    std::size_t h0 = 0, t0 = n;  // the head's and the tail's lengths before any cut
    const std::size_t scheme = name.find("//");
    const std::size_t slash = name.rfind('/');
    if (scheme != std::string_view::npos && slash != std::string_view::npos &&
        slash > scheme + 1) {
        h0 = scheme + 2;
        t0 = n - slash;
    }
    // Step k of the shortening drops a character of the longer side, of the head when they
    // are even: first the longer loses what it has more, then the two lose by turns. The
    // lengths after k steps, 0 <= k <= h0 + t0:
    const std::size_t more = h0 > t0 ? h0 - t0 : t0 - h0;
    const std::size_t even = std::min(h0, t0);
    const auto lengths = [&](std::size_t k) -> std::pair<std::size_t, std::size_t> {
        if (k <= more) return t0 > h0 ? std::pair{h0, t0 - k} : std::pair{h0 - k, t0};
        const std::size_t j = k - more;
        return {even - (j + 1) / 2, even - j / 2};
    };
    const auto width = [&](std::size_t k) {
        const auto [h, t] = lengths(k);
        return upto[h] + ellipsis + (upto[n] - upto[n - t]);
    };
    // The fewest steps that fit, by a search: each step makes the text no wider.
    std::size_t lo = 0, hi = h0 + t0;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (fits(width(mid))) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    const auto [h, t] = lengths(lo);
    std::string out;
    out.reserve(h + 1 + t);
    out.append(name.substr(0, h));
    out += '\x85';  // WinAnsi's horizontal ellipsis
    out.append(name.substr(n - t));
    return out;
}

std::vector<std::string> wrap(std::string_view text, double first_pt, double rest_pt,
                              double size_pt) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        if (!lines.empty()) {
            while (start < text.size() && text[start] == ' ') ++start;
            if (start == text.size()) break;
        }
        const double max_pt = lines.empty() ? first_pt : rest_pt;
        long units = 0;
        std::size_t end = start;
        std::size_t space = std::string_view::npos;  // the last space the line may end before
        while (end < text.size()) {
            units += pdf::glyph_width(pdf::Font::Helvetica, static_cast<unsigned char>(text[end]));
            if (static_cast<double>(units) * size_pt / 1000.0 > max_pt) break;
            if (text[end] == ' ') space = end;
            ++end;
        }
        if (end == text.size()) {
            lines.emplace_back(text.substr(start));
            break;
        }
        if (space != std::string_view::npos && space > start) {
            lines.emplace_back(text.substr(start, space - start));
            start = space + 1;
        } else {
            // A word wider than the line: as much of it as fits, at least one character.
            end = std::max(end, start + 1);
            lines.emplace_back(text.substr(start, end - start));
            start = end;
        }
    }
    return lines;
}

}  // namespace proof_detail

namespace {

using proof_detail::elide_middle;
using proof_detail::wrap;

struct Rgb {
    double r, g, b;
};

// Light enough to read the label through, dark enough to see on a white page.
constexpr Rgb GRID_1MM{0.80, 0.90, 1.00};
constexpr Rgb GRID_5MM{0.55, 0.75, 1.00};
constexpr Rgb GRID_10MM{0.30, 0.55, 0.95};
constexpr Rgb GRID_NUMBER{0.10, 0.35, 0.80};
constexpr Rgb BOX{0.00, 0.25, 0.85};
constexpr Rgb TEXT_MARK{0.00, 0.55, 0.15};  // anchors, baselines, the scale down from the top
constexpr Rgb MARGIN{0.75, 0.00, 0.75};
constexpr Rgb QUIET_ZONE{0.95, 0.50, 0.00};
constexpr Rgb WARNING{0.90, 0.00, 0.00};
constexpr Rgb FINDING_WARNING{0.70, 0.30, 0.00};
constexpr Rgb WHITE{1.0, 1.0, 1.0};

constexpr double GRID_NUMBER_PT = 4.0;
constexpr double LABEL_PT = PROOF_TEXT_PT;
constexpr double FINDING_PT = PROOF_TEXT_PT;
constexpr double FINDING_LEADING_PT = 4.4;
// The band of findings above the label: its margin, and the least width the proof page gives
// it, in points, so that a narrow label's findings need not break every few words.
constexpr double BAND_PAD_PT = 4.0;
constexpr double BAND_MIN_WIDTH_PT = 90.0 * MM_TO_PT;
// Between a name and whatever it must not cover: a name 1 pt above a box, as names stood
// before they were kept apart, keeps clear of it.
constexpr double NAME_GAP_PT = 0.25;
// Between a barcode's bars (or digits) and its outline above and below them.
constexpr double BARCODE_OUTLINE_GAP_PT = 1.5;
constexpr double BOX_LINE_PT = 0.35;
constexpr double OFF_PAGE_BAR_PT = 1.5;

// Helvetica's ascender and descender (both weights), in units of the font size.
constexpr double ASCENT = TEXT_ASCENT;
constexpr double DESCENT = TEXT_DESCENT;

// The digits under a barcode are 6 pt.
constexpr double EAN_DIGITS_PT = 6.0;

void stroke_color(pdf::Canvas& c, Rgb k) { c.set_stroke_rgb(k.r, k.g, k.b); }
void fill_color(pdf::Canvas& c, Rgb k) { c.set_fill_rgb(k.r, k.g, k.b); }

double width_of(std::string_view winansi, double size_pt) {
    return pdf::text_width(pdf::Font::Helvetica, winansi, size_pt);
}

void show(pdf::Canvas& c, double x_pt, double y_pt, std::string_view winansi, double size_pt) {
    c.set_font(pdf::Font::Helvetica, size_pt);
    c.show_text(x_pt, y_pt, winansi);
}

// One line of the band of findings.
struct BandLine {
    std::string text;  // WinAnsi
    Rgb color;
    double indent_pt = 0.0;  // a finding's lines after its first stand under its text
};

// The lines of the first findings of every page, the same on each: `lines` of the first
// `count` findings, as band_lines makes them on a page as wide.
struct BandStart {
    std::size_t count = 0;
    std::vector<BandLine> lines;
};

// The lines a band `band_pt` high (none: as high as needed) shows of `findings` on a page
// `width_pt` wide: each finding numbered and whole, broken at spaces; what the band has no
// room for is counted on its last line. `start` (none: null): the lines of the first
// findings, which `findings` begins with.
std::vector<BandLine> band_lines(const std::vector<Finding>& findings, double width_pt,
                                 double band_pt = 0.0, const BandStart* start = nullptr) {
    std::vector<BandLine> lines;
    std::size_t first = 0;
    if (start != nullptr && start->count <= findings.size()) {
        lines = start->lines;
        first = start->count;
    }
    const double text_pt = width_pt - 2.0 * BAND_PAD_PT;
    for (std::size_t i = first; i < findings.size(); ++i) {
        const Finding& f = findings[i];
        // The report line without its file and line, which every finding here shares.
        const std::string text = format_finding_text(f);
        const std::string number = "[" + std::to_string(i + 1) + "] ";
        const double indent = width_of(number, FINDING_PT);
        const Rgb color = f.severity == Severity::Error     ? WARNING
                          : f.severity == Severity::Warning ? FINDING_WARNING
                                                            : BOX;
        const std::vector<std::string> wrapped =
            wrap(number + pdf::to_winansi(text), text_pt, text_pt - indent, FINDING_PT);
        for (std::size_t k = 0; k < wrapped.size(); ++k) {
            lines.push_back({wrapped[k], color, k == 0 ? 0.0 : indent});
        }
    }
    if (band_pt <= 0.0) return lines;
    const auto fits = static_cast<std::size_t>(
        std::max(1.0, std::floor((band_pt - 2.0 * BAND_PAD_PT) / FINDING_LEADING_PT + 1e-9)));
    if (lines.size() > fits) {
        const std::size_t more = lines.size() - (fits - 1);
        lines.resize(fits - 1);
        lines.push_back({"and " + std::to_string(more) +
                             " more lines: labelgen-cli --check lists every finding",
                         WARNING, 0.0});
    }
    return lines;
}

// Draws the overlay of one page; see draw_proof_overlay.
class Overlay {
public:
    Overlay(pdf::Canvas& c, const Layout& layout, const ProofPageSize& sheet)
        : c_(c), layout_(layout), sheet_(sheet), wd_(sheet.label.width_pt),
          hd_(sheet.label.height_pt) {
        // Far enough out that what is drawn there is plainly off the page, near enough that
        // an absurd coordinate of the layout never reaches the page's content as a number.
        reach_ = 2.0 * std::max(wd_, hd_) + 100.0;
    }

    // The label's page with holes where the QR codes and barcodes are, their quiet zones
    // included; no holes, no rectangle.
    std::vector<pdf::Canvas::Rect> code_clip(const RecordDrawing& drawing) const;
    // What names must leave free: the holes of `clip`.
    void keep_clear(const std::vector<pdf::Canvas::Rect>& clip);
    void grid();
    void layout_page();
    // `marks`: the numbers of the element's findings; `noted` true when all of them are notes,
    // which leave its name in its own colour.
    void element(const DrawnElement& e, const std::string& marks, bool noted = false);
    // The names of the elements drawn, each where it covers no other nor a code.
    void names();
    void findings(const std::vector<Finding>& findings, const BandStart* start = nullptr);

private:
    double cx(double x) const { return std::clamp(x, -reach_, wd_ + reach_); }
    double cy(double y) const { return std::clamp(y, -reach_, hd_ + reach_); }

    void line(double x1, double y1, double x2, double y2) {
        c_.stroke_line(cx(x1), cy(y1), cx(x2), cy(y2));
    }
    void rect(const BoxPt& b) {
        const double x0 = cx(b.x0), y0 = cy(b.y0);
        c_.stroke_rect(x0, y0, cx(b.x1) - x0, cy(b.y1) - y0);
    }
    void polygon(const std::vector<std::pair<double, double>>& points) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            const auto& [x1, y1] = points[i];
            const auto& [x2, y2] = points[(i + 1) % points.size()];
            line(x1, y1, x2, y2);
        }
    }
    void pen(Rgb k, double width_pt, double dash_pt = 0.0) {
        stroke_color(c_, k);
        c_.set_line_width(width_pt);
        c_.set_dash(dash_pt, dash_pt / 2.0);
    }

    bool on_page(const BoxPt& b) const {
        return b.x0 >= -EDGE_SLACK_PT && b.y0 >= -EDGE_SLACK_PT && b.x1 <= wd_ + EDGE_SLACK_PT &&
               b.y1 <= hd_ + EDGE_SLACK_PT;
    }
    void off_page_bars(const BoxPt& b);
    void label(const BoxPt& box, const std::string& head, const std::string& name,
               const std::string& tail, Rgb color);
    bool clear(const BoxPt& b) const;

    void field(const DrawnElement& e, std::string& label_text, Rgb& color);
    void qr(const DrawnElement& e, std::string& label_text, Rgb& color);
    void barcode(const DrawnElement& e, std::string& label_text, Rgb& color);
    void picture(const DrawnElement& e, std::string& label_text, Rgb& color);

    // A name to place: beside `box`, in `color`.
    struct NameTag {
        BoxPt box;
        std::string text;
        Rgb color;
    };

    pdf::Canvas& c_;
    const Layout& layout_;
    const ProofPageSize& sheet_;
    double wd_, hd_;  // the document's page: the label's
    double reach_ = 0.0;
    BoxPt box_;        // the element's box, set by the element's drawing
    BoxPt name_box_;   // what its name stands beside, when not its box
    bool own_name_box_ = false;
    std::vector<NameTag> tags_;
    std::vector<BoxPt> taken_;  // the codes and the names placed
};

std::vector<pdf::Canvas::Rect> Overlay::code_clip(const RecordDrawing& drawing) const {
    std::vector<pdf::Canvas::Rect> clip;
    const double M = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
    const DotGrid dot = printer_grid(layout_);
    auto hole = [&](double x0, double y0, double x1, double y1) {
        if (clip.empty()) clip.push_back({0.0, 0.0, wd_, hd_});
        x0 = cx(x0), y0 = cy(y0), x1 = cx(x1), y1 = cy(y1);
        clip.push_back({std::min(x0, x1), std::min(y0, y1), std::fabs(x1 - x0), std::fabs(y1 - y0)});
    };
    for (const DrawnElement& e : drawing) {
        if (!e.drawn) continue;
        try {
            if (e.kind == ElementKind::QR) {
                const PlacedRect square = qr_square(layout_.qrs[e.index], M);
                const BoxPt b =
                    qr_placement(square, e.qr_modules + 2 * e.qr_border, dot).square.box();
                hole(b.x0, b.y0, b.x1, b.y1);
            } else if (e.kind == ElementKind::Barcode) {
                // Its bars with their quiet zones, as the box that holds them on the page.
                const BarcodePlacement p =
                    e.symbol ? e.symbol_placed : barcode_placement(layout_.barcodes[e.index], M, dot);
                const BoxPt b = p.frame.bounds(p.quiet_span());
                hole(b.x0, b.y0, b.x1, b.y1);
            }
        } catch (const Error&) {
            // No place to leave out.
        }
    }
    return clip;
}

void Overlay::keep_clear(const std::vector<pdf::Canvas::Rect>& clip) {
    for (std::size_t i = 1; i < clip.size(); ++i) {
        const pdf::Canvas::Rect& r = clip[i];
        taken_.push_back({r.x_pt, r.y_pt, r.x_pt + r.w_pt, r.y_pt + r.h_pt});
    }
}

void Overlay::grid() {
    // No reader shows a page side over MAX_PAGE_SIDE_PT; the grid stops there.
    const double w_mm = std::min(wd_, MAX_PAGE_SIDE_PT) / MM_TO_PT;
    const double h_mm = std::min(hd_, MAX_PAGE_SIDE_PT) / MM_TO_PT;
    // Faint lines first, so that the stronger ones lie on top where they cross.
    struct Pass {
        int every_mm;
        int skip_mm;  // lines that a stronger pass draws
        Rgb color;
        double width_pt;
    };
    static constexpr Pass PASSES[] = {
        {1, 5, GRID_1MM, 0.1}, {5, 10, GRID_5MM, 0.2}, {10, 0, GRID_10MM, 0.35}};
    for (const Pass& p : PASSES) {
        pen(p.color, p.width_pt);
        for (int k = p.every_mm; k < w_mm - 0.01; k += p.every_mm) {
            if (p.skip_mm != 0 && k % p.skip_mm == 0) continue;
            c_.stroke_line(mm(k), 0.0, mm(k), hd_);
        }
        for (int k = p.every_mm; k < h_mm - 0.01; k += p.every_mm) {
            if (p.skip_mm != 0 && k % p.skip_mm == 0) continue;
            c_.stroke_line(0.0, mm(k), wd_, mm(k));
        }
    }

    // Millimetres from the lower-left corner along the bottom and left edges; along the right
    // edge, millimetres down from the layout's top edge, as text fields measure y.
    const double half_cap = ASCENT * GRID_NUMBER_PT / 2.0;
    fill_color(c_, GRID_NUMBER);
    for (int k = 10; k < w_mm - 0.01; k += 10) {
        const std::string n = std::to_string(k);
        show(c_, mm(k) - width_of(n, GRID_NUMBER_PT) / 2.0, mm(0.8), n, GRID_NUMBER_PT);
    }
    for (int k = 10; k < h_mm - 0.01; k += 10) {
        show(c_, mm(0.6), mm(k) - half_cap, std::to_string(k), GRID_NUMBER_PT);
    }
    const double top = mm(layout_.page.height_mm.get("PageConfig 'height_mm'"));
    fill_color(c_, TEXT_MARK);
    pen(TEXT_MARK, 0.35);
    if (top > MAX_PAGE_SIDE_PT) return;
    // From the first number on the page, for a layout taller than the page.
    int first = 10;
    if (top > hd_) first = std::max(10, 10 * static_cast<int>(std::ceil((top - hd_) / mm(10))));
    for (int k = first; mm(k) < top; k += 10) {
        const double y = top - mm(k);
        if (y > hd_ - EDGE_SLACK_PT) continue;
        const std::string n = std::to_string(k);
        c_.stroke_line(wd_ - mm(1.2), y, wd_, y);
        show(c_, wd_ - mm(1.6) - width_of(n, GRID_NUMBER_PT), y - half_cap, n, GRID_NUMBER_PT);
    }
}

void Overlay::layout_page() {
    const double W = mm(layout_.page.width_mm.get("PageConfig 'width_mm'"));
    const double H = mm(layout_.page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
    if (M > 0.0 && 2.0 * M < W && 2.0 * M < H) {
        pen(MARGIN, 0.3, 1.5);
        rect({M, M, W - M, H - M});
    }
    // Elements are placed on the layout's width and height; the orientation may have turned
    // the document's page the other way (on a printer's dots the page may also be a fraction of
    // a dot larger than the layout's: not turned for that).
    const bool turned = std::fabs(W - wd_) > std::fabs(W - hd_);
    if (turned && (std::fabs(W - wd_) > EDGE_SLACK_PT || std::fabs(H - hd_) > EDGE_SLACK_PT)) {
        pen(WARNING, 0.5, 3.0);
        rect({0.0, 0.0, W, H});
        label({0.0, 0.0, W, H}, "layout page ", "",
              pdf::format_number(W / MM_TO_PT) + " x " + pdf::format_number(H / MM_TO_PT) +
                  " mm",
              WARNING);
        if (!on_page({0.0, 0.0, W, H})) off_page_bars({0.0, 0.0, W, H});
    }
}

void Overlay::off_page_bars(const BoxPt& b) {
    pen(WARNING, OFF_PAGE_BAR_PT);
    const double inset = OFF_PAGE_BAR_PT / 2.0;
    // The stretch of the edge beside the box; a box beyond a corner gets the corner's end.
    auto span = [](double lo, double hi, double size) {
        const double corner = std::min(mm(3.0), size);
        double a = std::clamp(lo, 0.0, size), z = std::clamp(hi, 0.0, size);
        if (z - a < 1.0) {
            a = std::clamp(a - corner / 2.0, 0.0, size - corner);
            z = a + corner;
        }
        return std::pair{a, z};
    };
    if (b.x0 < -EDGE_SLACK_PT) {
        const auto [a, z] = span(b.y0, b.y1, hd_);
        c_.stroke_line(inset, a, inset, z);
    }
    if (b.x1 > wd_ + EDGE_SLACK_PT) {
        const auto [a, z] = span(b.y0, b.y1, hd_);
        c_.stroke_line(wd_ - inset, a, wd_ - inset, z);
    }
    if (b.y0 < -EDGE_SLACK_PT) {
        const auto [a, z] = span(b.x0, b.x1, wd_);
        c_.stroke_line(a, inset, z, inset);
    }
    if (b.y1 > hd_ + EDGE_SLACK_PT) {
        const auto [a, z] = span(b.x0, b.x1, wd_);
        c_.stroke_line(a, hd_ - inset, z, hd_ - inset);
    }
}

// Names an element beside its box, as wide as the box or 30 mm, the name shortened in the middle
// to fit; names() finds its place.
void Overlay::label(const BoxPt& box, const std::string& head, const std::string& name,
                    const std::string& tail, Rgb color) {
    const double max_pt = std::min(std::max(box.x1 - box.x0, mm(30.0)), wd_ - 2.0);
    const double name_pt = std::max(max_pt - width_of(head + tail, LABEL_PT), mm(8.0));
    tags_.push_back({box, head + elide_middle(name, name_pt, LABEL_PT) + tail, color});
}

bool Overlay::clear(const BoxPt& b) const {
    for (const BoxPt& t : taken_) {
        if (b.x0 < t.x1 && t.x0 < b.x1 && b.y0 < t.y1 && t.y0 < b.y1) return false;
    }
    return true;
}

void Overlay::names() {
    // Rows of names above and below a box, nearest first; farther than this a name would be
    // read as another element's.
    constexpr int ROWS = 12;
    const double row_pt = (ASCENT + DESCENT) * LABEL_PT + NAME_GAP_PT;
    for (const NameTag& tag : tags_) {
        const BoxPt& box = tag.box;
        const double w = width_of(tag.text, LABEL_PT);
        // Where the name stands on its baseline at (x, y): kept on the page, at the nearest
        // place, however far off the page its box is.
        auto spot = [&](double x, double y) {
            x = std::clamp(x, 1.0, std::max(1.0, wd_ - 1.0 - w));
            y = std::clamp(y, 1.0 + DESCENT * LABEL_PT,
                           std::max(1.0, hd_ - 1.0 - ASCENT * LABEL_PT));
            return std::pair{x, y};
        };
        auto covers = [&](std::pair<double, double> at) {
            return BoxPt{at.first - NAME_GAP_PT, at.second - DESCENT * LABEL_PT - NAME_GAP_PT,
                         at.first + w + NAME_GAP_PT, at.second + ASCENT * LABEL_PT + NAME_GAP_PT};
        };
        // Above the box at its left edge first, as the author looks for it; then at its right
        // edge, then below it, then a row farther out each time. A box at the top edge has its
        // name below it first.
        const double above = box.y1 + 1.0, below = box.y0 - 1.0 - ASCENT * LABEL_PT;
        const bool room_above = above + ASCENT * LABEL_PT <= hd_;
        std::optional<std::pair<double, double>> chosen;
        const auto first = spot(box.x0, room_above ? above : below);
        for (int row = 0; row < ROWS && !chosen; ++row) {
            const double out = row * row_pt;
            const double near = room_above ? above + out : below - out;
            const double far = room_above ? below - out : above + out;
            for (const double y : {near, far}) {
                for (const double x : {box.x0, box.x1 - w}) {
                    const auto at = spot(x, y);
                    if (clear(covers(at))) {
                        chosen = at;
                        break;
                    }
                }
                if (chosen) break;
            }
        }
        // A label too crowded for every name: the first place, over what is there.
        const auto [x, y] = chosen.value_or(first);
        taken_.push_back(covers({x, y}));
        // A name in red asks to be read, wherever it had to go: on white.
        if (tag.color.r == WARNING.r && tag.color.g == WARNING.g && tag.color.b == WARNING.b) {
            fill_color(c_, WHITE);
            c_.fill_rect(x - 0.4, y - DESCENT * LABEL_PT - 0.3, w + 0.8, LABEL_PT + 0.6);
        }
        fill_color(c_, tag.color);
        show(c_, x, y, tag.text, LABEL_PT);
    }
}

void Overlay::field(const DrawnElement& e, std::string& label_text, Rgb& color) {
    const FieldConfig& f = layout_.fields[e.index];
    const double H = mm(layout_.page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
    const auto [ax, ay] = field_anchor(f, H, M);
    const double size = f.font_size.get("FieldConfig 'font_size'");
    // The line as draw_text placed it; a text that failed is shown as its anchor.
    const std::string& align = f.align.value;
    const double w = e.placed ? e.text_width : 0.0;
    box_ = text_box(e.placed ? e.text_x : text_start(ax, w, align), ay, w, size);
    // draw_text's alignment: exactly "center" or "right", anything else left.
    const double lean = align == "center" ? 0.5 : align == "right" ? 1.0 : 0.0;
    if (lean != 0.0) label_text += lean == 0.5 ? " center" : " right";
    if (e.shown.empty()) label_text += " (empty)";
    color = on_page(box_) && !e.failed ? BOX : WARNING;

    pen(color, BOX_LINE_PT);
    rect(box_);
    if (f.max_width_mm.truthy()) {
        const double limit = mm(f.max_width_mm.get("FieldConfig 'max_width_mm'"));
        const double lx = text_start(ax, limit, align);
        pen(BOX, 0.2, 1.0);
        rect({lx, box_.y0, lx + limit, box_.y1});
    }
    // The baseline, and at the anchor a tick with arrows the way the text runs from it.
    pen(TEXT_MARK, 0.3);
    line(std::min(box_.x0, ax) - mm(1.0), ay, std::max(box_.x1, ax) + mm(1.0), ay);
    const double top = box_.y1 + mm(0.6);
    line(ax, box_.y0 - mm(0.6), ax, top);
    const double arrow = mm(1.2), head = mm(0.4);
    for (double dir : {1.0, -1.0}) {
        if ((dir > 0 && lean == 1.0) || (dir < 0 && lean == 0.0)) continue;
        const double tip = ax + dir * arrow;
        line(ax, top, tip, top);
        line(tip, top, tip - dir * head, top + head);
        line(tip, top, tip - dir * head, top - head);
    }
}

void Overlay::qr(const DrawnElement& e, std::string& label_text, Rgb& color) {
    const double M = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
    PlacedRect square = qr_square(layout_.qrs[e.index], M);
    // On the printer's dots, where the drawing put the square, and the dots of its modules.
    const DotGrid dot = printer_grid(layout_);
    if (dot.on() && e.drawn && e.qr_modules > 0) {
        const QrPlacement placed =
            qr_placement(square, e.qr_modules + 2 * e.qr_border, dot);
        square = placed.square;
        label_text += " (" + std::to_string(placed.module_dots) + " dots a module)";
    }
    const double x = square.x, y = square.y, s = square.width;
    box_ = square.box();
    color = on_page(box_) && !e.failed ? BOX : WARNING;
    pen(color, BOX_LINE_PT, e.drawn ? 0.0 : 2.0);
    rect(box_);
    // The symbol's own edge inside its white border.
    if (e.drawn && e.qr_modules > 0 && e.qr_border > 0) {
        const double inset = s * e.qr_border / (e.qr_modules + 2.0 * e.qr_border);
        pen(QUIET_ZONE, 0.2, 1.0);
        rect({x + inset, y + inset, x + s - inset, y + s - inset});
    }
}

void Overlay::barcode(const DrawnElement& e, std::string& label_text, Rgb& color) {
    const BarcodeConfig& b = layout_.barcodes[e.index];
    const double M = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
    const BarcodePlacement placement =
        e.symbol ? e.symbol_placed : barcode_placement(b, M, printer_grid(layout_));
    const BarcodeFrame& frame = placement.frame;
    if (e.drawn && placement.on_dots()) {
        label_text += " (" + std::to_string(placement.module_dots) + " dots a module)";
    } else if (e.drawn && placement.cannot_snap()) {
        label_text += " (off the printer's dots)";
    }
    const double w = placement.rect.width;

    auto corners = [&](double u0, double v0, double u1, double v1) {
        return std::vector{frame.at(u0, v0), frame.at(u1, v0), frame.at(u1, v1),
                           frame.at(u0, v1)};
    };
    auto bounds = [](const std::vector<std::pair<double, double>>& points) {
        BoxPt out{points[0].first, points[0].second, points[0].first, points[0].second};
        for (const auto& [px, py] : points) {
            out = {std::min(out.x0, px), std::min(out.y0, py), std::max(out.x1, px),
                   std::max(out.y1, py)};
        }
        return out;
    };
    const BoxPt bars = placement.bars();
    const auto symbol = corners(bars.x0, bars.y0, bars.x1, bars.y1);
    std::vector<std::pair<double, double>> covered = symbol;
    double low = bars.y0;  // the foot of the bars or of the digits under them, across the bars
    if (e.drawn && (e.symbol ? !e.symbol_text.empty() : b.human_readable)) {
        // The digits under the bars, centred: thirteen digits of one width in both weights;
        // another symbology's text as it printed it.
        const double half =
            pdf::text_width(pdf::Font::Helvetica, e.symbol ? e.symbol_text : "0000000000000",
                            EAN_DIGITS_PT) /
            2.0;
        const double base = -mm(EAN_DIGITS_DROP_MM);
        for (const auto& p : corners(w / 2.0 - half, base - DESCENT * EAN_DIGITS_PT,
                                     w / 2.0 + half, base + ASCENT * EAN_DIGITS_PT)) {
            covered.push_back(p);
        }
        low = std::min(low, base - DESCENT * EAN_DIGITS_PT);
    }
    box_ = bounds(covered);
    color = on_page(box_) && !e.failed ? BOX : WARNING;
    if (!e.drawn) {
        pen(color, BOX_LINE_PT, 2.0);
        polygon(symbol);
        return;
    }
    // Drawn, its outline keeps off the bars, whose edges a scanner measures: across, at the
    // ends of the quiet zones; along, a little beyond the bars and the digits.
    const BoxPt span = placement.quiet_span();
    const BoxPt quiet_box = bounds(corners(span.x0, span.y0, span.x1, span.y1));
    const bool quiet_on_page = on_page(quiet_box);
    const auto outline = corners(span.x0, low - BARCODE_OUTLINE_GAP_PT, span.x1,
                                 bars.y1 + BARCODE_OUTLINE_GAP_PT);
    pen(quiet_on_page ? color : WARNING, BOX_LINE_PT);
    polygon(outline);
    name_box_ = bounds(outline);
    own_name_box_ = true;
    if (!quiet_on_page) {
        off_page_bars(quiet_box);
        label_text += " (quiet zone off the page)";
        color = WARNING;
    }
}

void Overlay::picture(const DrawnElement& e, std::string& label_text, Rgb& color) {
    const ImageConfig& img = layout_.images[e.index];
    const double H = mm(layout_.page.height_mm.get("PageConfig 'height_mm'"));
    const double M = mm(layout_.page.margin_mm.get("PageConfig 'margin_mm'"));
    // Where draw_image drew it; a picture that was not drawn shows the size the layout gives.
    const bool drawn = e.placed;
    box_ = (drawn ? e.picture : picture_rect(img, H, M, nullptr)).box();
    color = drawn && on_page(box_) && !e.failed ? BOX : WARNING;
    pen(color, BOX_LINE_PT, drawn ? 0.0 : 2.0);
    rect(box_);
    if (!drawn) label_text += " (not drawn)";
}

void Overlay::element(const DrawnElement& e, const std::string& marks, bool noted) {
    // The name between what the element is and what is said of it; only the name is shortened.
    const std::string head = element_entry(e.kind, e.index) + " ";
    const std::string name = pdf::to_winansi(element_name(layout_, e.kind, e.index));
    std::string label_text;
    Rgb color = BOX;
    own_name_box_ = false;
    try {
        switch (e.kind) {
            case ElementKind::Field: field(e, label_text, color); break;
            case ElementKind::QR: qr(e, label_text, color); break;
            case ElementKind::Barcode: barcode(e, label_text, color); break;
            case ElementKind::Picture: picture(e, label_text, color); break;
            case ElementKind::Background: {
                // The whole page: named at the top edge's middle.
                if (!e.drawn) {
                    label_text += " (not drawn)";
                    color = WARNING;
                }
                const double w = width_of(head + name + label_text, LABEL_PT);
                box_ = {wd_ / 2.0 - w / 2.0, hd_, wd_ / 2.0 + w / 2.0, hd_};
                break;
            }
            case ElementKind::None: return;
        }
    } catch (const Error&) {
        // A length that is not a number: the element has no place; its finding tells why.
        return;
    }
    if (e.failed) {
        label_text += " (failed)";
        color = WARNING;
    } else if (!e.drawn && (e.kind == ElementKind::QR || e.kind == ElementKind::Barcode)) {
        label_text += " (not drawn)";
    }
    const bool off = e.kind != ElementKind::Background && !on_page(box_);
    if (off) {
        off_page_bars(box_);
        label_text += " off the page";
    }
    if (!marks.empty()) {
        label_text += " " + marks;
        if (!noted) color = WARNING;
    }
    label(own_name_box_ ? name_box_ : box_, head, name, label_text, color);
}

void Overlay::findings(const std::vector<Finding>& findings, const BandStart* start) {
    const double band = sheet_.height_pt - hd_;
    if (band <= 0.0) return;
    // The label's edges where the page goes on past them.
    pen(GRID_10MM, 0.4);
    c_.stroke_line(0.0, hd_ + 0.2, std::min(wd_, sheet_.width_pt), hd_ + 0.2);
    if (sheet_.width_pt > wd_) c_.stroke_line(wd_ + 0.2, 0.0, wd_ + 0.2, hd_ + 0.2);
    const std::vector<BandLine> lines = band_lines(findings, sheet_.width_pt, band, start);
    double y = sheet_.height_pt - BAND_PAD_PT - ASCENT * FINDING_PT;
    for (const BandLine& l : lines) {
        fill_color(c_, l.color);
        show(c_, BAND_PAD_PT + l.indent_pt, y, l.text, FINDING_PT);
        y -= FINDING_LEADING_PT;
    }
}

// Follows one record through the composer: what each element drew, and going on past an
// element that fails with bad input so that the page shows every other element. The page's
// warnings go to the proof's listener, as a build's do.
class ProofRecorder final : public RunListener {
public:
    // Starts the next record, whose warnings go to `listener` (none: null).
    void begin_record(RunListener* listener) {
        listener_ = listener;
        drawing_.clear();
        current_ = false;
    }
    const RecordDrawing& drawing() const { return drawing_; }

    void element(ElementKind kind, std::size_t index) override {
        current_ = kind != ElementKind::None;
        if (!current_) return;
        DrawnElement e;
        e.kind = kind;
        e.index = index;
        // Texts, pictures and the background draw unless told otherwise; QR codes and
        // barcodes only once their symbol is made.
        e.drawn = kind == ElementKind::Field || kind == ElementKind::Picture ||
                  kind == ElementKind::Background;
        drawing_.push_back(std::move(e));
    }
    void warning(const Warning& w) override {
        // The background warns when it cannot be drawn, and goes on.
        if (current_ && w.element == ElementKind::Background &&
            drawing_.back().kind == ElementKind::Background) {
            drawing_.back().drawn = false;
        }
        if (listener_) listener_->warning(w);
    }
    bool element_failed(std::exception_ptr error) override {
        if (!current_) return false;
        drawing_.back().failed = true;
        drawing_.back().drawn = false;
        try {
            std::rethrow_exception(std::move(error));
        } catch (const Error&) {
            return true;
        } catch (...) {
            return false;
        }
    }
    void text_drawn(std::string_view, std::string_view drawn, std::size_t) override {
        // The digits under a barcode and the footer are the engine's own text.
        if (!current_ || drawing_.back().kind != ElementKind::Field) return;
        drawing_.back().shown = std::string(drawn);
    }
    void text_placed(double x_pt, double, double width_pt, double) override {
        if (!current_ || drawing_.back().kind != ElementKind::Field) return;
        drawing_.back().placed = true;
        drawing_.back().text_x = x_pt;
        drawing_.back().text_width = width_pt;
    }
    void picture_placed(const PlacedRect& rect) override {
        if (!current_ || drawing_.back().kind != ElementKind::Picture) return;
        drawing_.back().placed = true;
        drawing_.back().picture = rect;
    }
    void barcode_drawn(std::string_view, std::string_view, std::string_view full_code) override {
        if (!current_ || drawing_.back().kind != ElementKind::Barcode) return;
        drawing_.back().drawn = !full_code.empty();
    }
    void symbol_drawn(const DrawnSymbol& symbol) override {
        if (!current_ || drawing_.back().kind != ElementKind::Barcode) return;
        DrawnElement& e = drawing_.back();
        e.drawn = true;
        e.symbol = true;
        e.symbol_placed = symbol.placed;
        e.symbol_text = std::string(symbol.text);
    }
    void qr_drawn(int, int modules, int border, double, bool drawn) override {
        if (!current_ || drawing_.back().kind != ElementKind::QR) return;
        DrawnElement& e = drawing_.back();
        e.drawn = drawn;
        e.qr_modules = modules;
        e.qr_border = border;
    }

private:
    RunListener* listener_ = nullptr;
    RecordDrawing drawing_;
    bool current_ = false;
};

void draw_overlay(pdf::Canvas& c, const Layout& layout, const ProofPageSize& page,
                  const RecordDrawing& drawing, const std::vector<Finding>& findings,
                  const pdf::Canvas* grid, const BandStart* start);

// Draws the proof's page of a record: the build's page, then the overlay with the record's
// findings, which begin with those of `start`.
class ProofDrawer final : public RecordDrawer {
public:
    using Findings = std::function<std::vector<Finding>(std::size_t line)>;
    ProofDrawer(const Layout& layout, const Run& run, const ProofPageSize& size,
                const Findings& findings, const pdf::Canvas* grid, const BandStart& start)
        : layout_(layout), run_(run), size_(size), findings_(findings), grid_(grid),
          start_(start) {}

    void draw(pdf::Canvas& canvas, const Record& record, RunListener* warnings,
              const PagePictures* pictures) override {
        recorder_.begin_record(warnings);
        try {
            render_record(canvas, layout_, record, &recorder_, pictures, run_.base_folder);
        } catch (...) {
            rethrow_with_context(ErrorPlace{run_.input, record.line});
        }
        draw_overlay(canvas, layout_, size_, recorder_.drawing(), findings_(record.line), grid_,
                     &start_);
    }

private:
    const Layout& layout_;
    const Run& run_;
    const ProofPageSize& size_;
    const Findings& findings_;
    const pdf::Canvas* grid_;
    const BandStart& start_;
    ProofRecorder recorder_;
};

// Items kept in an unnamed temporary file, numbers and texts, to be read again in the order
// they were written: the proof's input is read once, by its check, as a pipe or a FIFO gives
// its bytes only once, and memory stays flat whatever the number of records. Written and read
// through a buffer of its own: a stream's call for each number and text took a tenth of the
// reading thread's time.
class Spool {
public:
    Spool() : file_(std::tmpfile()) {
        if (file_ == nullptr) failed("cannot make a temporary file");
    }
    ~Spool() { std::fclose(file_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void put(std::size_t n) { buffer_.append(reinterpret_cast<const char*>(&n), sizeof n); }
    void put(const std::string& text) {
        put(text.size());
        buffer_ += text;
    }
    // After the numbers and texts of one item.
    void end_item() {
        ++items_;
        if (buffer_.size() >= BUFFER_BYTES) flush();
    }

    // Reads from the first item on: after the last written, or again.
    void rewind() {
        if (writing_) flush();
        writing_ = false;
        if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) {
            failed("cannot read the temporary file");
        }
        buffer_.clear();
        at_ = 0;
        read_ = 0;
    }
    // Whether an item is left to read; then reads it.
    bool next_item() {
        if (read_ == items_) return false;
        ++read_;
        return true;
    }
    std::size_t get_number() {
        fill(sizeof(std::size_t));
        std::size_t n = 0;
        std::memcpy(&n, buffer_.data() + at_, sizeof n);
        at_ += sizeof n;
        return n;
    }
    void get_text(std::string& text) {
        const std::size_t size = get_number();
        fill(size);
        text.assign(buffer_, at_, size);
        at_ += size;
    }

private:
    static constexpr std::size_t BUFFER_BYTES = std::size_t{1} << 20;

    [[noreturn]] static void failed(const std::string& what) {
        throw std::runtime_error("cannot keep the records for the proof: " + what + " (" +
                                 std::generic_category().message(errno) + ")");
    }
    void flush() {
        if (!buffer_.empty() &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            failed("cannot write the temporary file");
        }
        buffer_.clear();
    }
    // Makes `bytes` more of the file readable at at_.
    void fill(std::size_t bytes) {
        if (buffer_.size() - at_ >= bytes) return;
        buffer_.erase(0, at_);
        at_ = 0;
        const std::size_t have = buffer_.size();
        const std::size_t want = std::max(bytes - have, BUFFER_BYTES);
        buffer_.resize(have + want);
        const std::size_t got = std::fread(buffer_.data() + have, 1, want, file_);
        buffer_.resize(have + got);
        if (got < bytes - have) failed("cannot read the temporary file");
    }

    std::FILE* file_;
    std::string buffer_;  // writing: what is not yet written; reading: what is read ahead
    std::size_t at_ = 0;  // reading: the next byte of buffer_
    std::size_t items_ = 0;
    std::size_t read_ = 0;
    bool writing_ = true;
};

void put_record(Spool& spool, const Record& record) {
    spool.put(record.line);
    spool.put(record.values.size());
    for (const auto& [key, value] : record.values) {
        spool.put(key);
        spool.put(value.has_value() ? 1 : 0);
        if (value) spool.put(*value);
    }
    spool.end_item();
}

// The next record into `record`, reusing its storage; false after the last.
bool get_record(Spool& spool, Record& record, std::string& key) {
    if (!spool.next_item()) return false;
    record.values.clear();
    record.gathered_by = 0;
    record.line = spool.get_number();
    const std::size_t count = spool.get_number();
    for (std::size_t i = 0; i < count; ++i) {
        spool.get_text(key);
        std::optional<std::string>& value = record.values[key];
        if (spool.get_number() != 0) spool.get_text(value.emplace());
    }
    return true;
}

// A record's own findings, by its line.
struct LineFindings {
    std::size_t line = 0;
    std::vector<Finding> findings;
};

void put_findings(Spool& spool, std::size_t line, const std::vector<Finding>& findings) {
    spool.put(line);
    spool.put(findings.size());
    for (const Finding& f : findings) {
        spool.put(static_cast<std::size_t>(f.severity));
        spool.put(f.code);
        spool.put(f.file);
        spool.put(f.line);
        spool.put(static_cast<std::size_t>(f.element));
        spool.put(f.index);
        spool.put(f.name);
        spool.put(f.message);
        spool.put(f.value.has_value() ? 1 : 0);
        if (f.value) spool.put(*f.value);
        spool.put(f.records);
        spool.put(f.lines.size());
        for (std::size_t l : f.lines) spool.put(l);
    }
    spool.end_item();
}

bool get_findings(Spool& spool, LineFindings& out) {
    if (!spool.next_item()) return false;
    out.line = spool.get_number();
    out.findings.resize(spool.get_number());
    for (Finding& f : out.findings) {
        f.severity = static_cast<Severity>(spool.get_number());
        spool.get_text(f.code);
        spool.get_text(f.file);
        f.line = spool.get_number();
        f.element = static_cast<ElementKind>(spool.get_number());
        f.index = spool.get_number();
        spool.get_text(f.name);
        spool.get_text(f.message);
        if (spool.get_number() != 0) {
            spool.get_text(f.value.emplace());
        } else {
            f.value.reset();
        }
        f.records = spool.get_number();
        f.lines.resize(spool.get_number());
        for (std::size_t& l : f.lines) l = spool.get_number();
    }
    return true;
}

// The own findings of the records whose pages are being drawn: put by the reading thread
// before a record's page is handed out, taken by the thread that draws it.
class FindingsInFlight {
public:
    void put(LineFindings&& own) {
        const std::lock_guard<std::mutex> lock(mutex_);
        by_line_[own.line] = std::move(own.findings);
    }
    std::vector<Finding> take(std::size_t line) {
        const std::lock_guard<std::mutex> lock(mutex_);
        const auto it = by_line_.find(line);
        if (it == by_line_.end()) return {};
        std::vector<Finding> own = std::move(it->second);
        by_line_.erase(it);
        return own;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::size_t, std::vector<Finding>> by_line_;
};

}  // namespace

namespace {

// The largest `measure(i)` for i below `count`, measured on up to `jobs` threads (0 or less:
// default_jobs()), at least PER_THREAD items a thread; 0 for none.
template <typename Measure>
std::size_t most_of(std::size_t count, int jobs, Measure&& measure) {
    constexpr std::size_t PER_THREAD = 1000;
    const std::size_t threads = std::clamp<std::size_t>(
        count / PER_THREAD, 1, static_cast<std::size_t>(jobs <= 0 ? default_jobs() : jobs));
    std::vector<std::size_t> most(threads, 0);
    std::vector<std::exception_ptr> failed(threads);
    const auto share = [&](std::size_t t) {
        try {
            for (std::size_t i = t; i < count; i += threads) {
                most[t] = std::max(most[t], measure(i));
            }
        } catch (...) {
            failed[t] = std::current_exception();
        }
    };
    std::vector<std::thread> others;
    for (std::size_t t = 1; t < threads; ++t) others.emplace_back(share, t);
    share(0);
    for (std::thread& t : others) t.join();
    for (const std::exception_ptr& e : failed) {
        if (e) std::rethrow_exception(e);
    }
    return *std::max_element(most.begin(), most.end());
}

}  // namespace

ProofPageSize proof_page_size(const PageSizePt& label, std::size_t band_lines) {
    ProofPageSize size{label, label.width_pt, label.height_pt};
    if (band_lines == 0) return size;
    size.width_pt = std::max(label.width_pt, BAND_MIN_WIDTH_PT);
    // As high as the lines need, up to the largest page readers show, and one line at least.
    const double band = 2.0 * BAND_PAD_PT + static_cast<double>(band_lines) * FINDING_LEADING_PT;
    size.height_pt = label.height_pt +
                     std::max(std::min(band, MAX_PAGE_SIDE_PT - label.height_pt),
                              2.0 * BAND_PAD_PT + FINDING_LEADING_PT);
    return size;
}

std::size_t proof_band_lines(const std::vector<Finding>& findings, double width_pt) {
    return band_lines(findings, width_pt).size();
}

pdf::Canvas draw_proof_grid(const Layout& layout, const ProofPageSize& page) {
    pdf::Canvas grid;
    Overlay(grid, layout, page).grid();
    return grid;
}

namespace {

// draw_proof_overlay, with the lines of the findings every page begins with made once.
void draw_overlay(pdf::Canvas& c, const Layout& layout, const ProofPageSize& page,
                  const RecordDrawing& drawing, const std::vector<Finding>& findings,
                  const pdf::Canvas* grid, const BandStart* start) {
    Overlay overlay(c, layout, page);
    c.save_state();
    // The grid and the outlines of the other elements stop at the QR codes and barcodes:
    // their lines across the modules and bars would keep the proof's symbols from scanning.
    // Nothing of the label's overlay reaches into the band above it.
    std::vector<pdf::Canvas::Rect> clip = overlay.code_clip(drawing);
    overlay.keep_clear(clip);
    if (clip.empty()) clip.push_back({0.0, 0.0, page.label.width_pt, page.label.height_pt});
    // The numbers of an element's findings, as the band lists them.
    auto marks = [&](const DrawnElement& e) {
        std::string m;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            if (findings[i].element == e.kind && findings[i].index == e.index) {
                m += "[" + std::to_string(i + 1) + "]";
            }
        }
        return m;
    };
    // Whether every finding of the element is a note.
    auto noted = [&](const DrawnElement& e) {
        return std::all_of(findings.begin(), findings.end(), [&](const Finding& f) {
            return f.element != e.kind || f.index != e.index || f.severity == Severity::Note;
        });
    };
    const auto is_code = [](const DrawnElement& e) {
        return e.kind == ElementKind::QR || e.kind == ElementKind::Barcode;
    };
    c.save_state();
    c.clip_even_odd(clip);
    if (grid != nullptr) {
        c.append(*grid);
    } else {
        overlay.grid();
    }
    overlay.layout_page();
    for (const DrawnElement& e : drawing) {
        if (!is_code(e)) overlay.element(e, marks(e), noted(e));
    }
    c.restore_state();
    c.save_state();
    c.clip_even_odd({{0.0, 0.0, page.label.width_pt, page.label.height_pt}});
    for (const DrawnElement& e : drawing) {
        if (is_code(e)) overlay.element(e, marks(e), noted(e));
    }
    c.restore_state();
    overlay.names();
    overlay.findings(findings, start);
    c.restore_state();
}

}  // namespace

void draw_proof_overlay(pdf::Canvas& c, const Layout& layout, const ProofPageSize& page,
                        const RecordDrawing& drawing, const std::vector<Finding>& findings,
                        const pdf::Canvas* grid) {
    draw_overlay(c, layout, page, drawing, findings, grid, nullptr);
}

namespace {

// The sheet's map after the labels: one page of the paper's size for each sheet the proof's
// labels fill, every position's outline with its number (in the sheet's fill order), the
// positions a part-used sheet no longer has shaded, and under the number of each position a
// label of the proof takes the input line of its record.
void draw_sheet_maps(pdf::Document& doc, const SheetGeometry& g,
                     const std::vector<std::size_t>& label_lines) {
    const std::size_t sheets = std::max<std::size_t>(g.sheets_for(label_lines.size()), 1);
    const double number_pt = std::clamp(g.label_height_pt / 4.0, 4.0, 16.0);
    const double line_pt = number_pt / 2.0;
    for (std::size_t sheet = 0; sheet < sheets; ++sheet) {
        pdf::Canvas& c = doc.canvas();
        std::vector<std::string> taken(static_cast<std::size_t>(g.positions()));
        for (std::size_t i = 0; i < label_lines.size(); ++i) {
            const SheetPlace p = g.place(i);
            if (p.sheet == sheet) {
                taken[static_cast<std::size_t>(p.position - 1)] =
                    "line " + std::to_string(label_lines[i]);
            }
        }
        for (int position = 1; position <= g.positions(); ++position) {
            const SheetPlace p = g.place_of_position(position);
            c.save_state();
            if (sheet == 0 && position < g.start) {
                c.set_fill_gray(0.85);
                c.fill_rect(p.x_pt, p.y_pt, g.label_width_pt, g.label_height_pt);
            }
            stroke_color(c, BOX);
            c.set_line_width(BOX_LINE_PT);
            c.stroke_rect(p.x_pt, p.y_pt, g.label_width_pt, g.label_height_pt);
            fill_color(c, GRID_NUMBER);
            const std::string number = std::to_string(position);
            const double mid_x = p.x_pt + g.label_width_pt / 2.0;
            const double mid_y = p.y_pt + g.label_height_pt / 2.0;
            show(c, mid_x - width_of(number, number_pt) / 2.0, mid_y - number_pt * 0.35, number,
                 number_pt);
            const std::string& line = taken[static_cast<std::size_t>(position - 1)];
            if (!line.empty()) {
                fill_color(c, TEXT_MARK);
                show(c, mid_x - width_of(line, line_pt) / 2.0,
                     mid_y - number_pt * 0.35 - line_pt * 1.4, line, line_pt);
            }
            c.restore_state();
        }
        doc.end_page(g.paper_width_pt, g.paper_height_pt);
    }
}

}  // namespace

std::string proof_output_name(const std::string& output, const struct tm& local_time) {
    std::string name = timestamped_output_name(output, local_time);
    // The stamp is the last "_" and what follows it.
    name.insert(name.rfind('_'), "_proof");
    return name;
}

std::string proof_output_name(const std::string& output) {
    std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return proof_output_name(output, local);
}

void build_proof(const Run& run, const std::string& output_pdf, RunListener* listener,
                 const ProofCompanions& companions, int jobs) {
    const OpenedLayout opened = open_build(run);
    const Layout& layout = opened.layout;

    // The check reads the input, once; its records are kept for the pages, each record's own
    // findings beside them. The findings by the input line of their record: a finding of one
    // cause for many records lists the first of their lines; one of the layout, of the input
    // as a whole or of a line that starts no record (the header row) belongs on every page.
    Spool records;
    Spool own_findings;  // of the records that had findings when they were read, in order
    std::map<std::size_t, std::vector<Finding>> findings;  // those not yet kept
    std::vector<std::size_t> record_lines;  // the lines of the records kept with findings
    CheckOptions options;
    options.throw_input_errors = true;
    options.opened = &opened;
    // On workers the check hands over a record's findings, then the record, in input order
    // as on one thread, so that what is gathered here is the same for any number.
    options.jobs = jobs;
    options.on_record = [&](const Record& record) {
        put_record(records, record);
        if (const auto it = findings.find(record.line); it != findings.end()) {
            record_lines.push_back(record.line);
            put_findings(own_findings, record.line, it->second);
            findings.erase(it);
        }
    };
    // The check's count of the input's lines, for the pages' progress.
    struct InputLines final : RunListener {
        std::size_t lines = 0;
        bool wants_progress() const override { return true; }
        void progress(const BuildProgress& p) override { lines = p.input_lines; }
    } input_lines;
    const bool progress = listener != nullptr && listener->wants_progress();
    if (progress) options.listener = &input_lines;
    check_build(run, options, [&](const Finding& f) {
                    if (f.line == 0 || f.lines.empty()) {
                        findings[f.line].push_back(f);
                        return;
                    }
                    for (std::size_t line : f.lines) findings[line].push_back(f);
                });
    // What is left: findings of no record, and those of a kept record found after it, which
    // follow its own.
    std::vector<Finding>& everywhere = findings[0];
    for (auto it = findings.begin(); it != findings.end();) {
        if (it->first == 0 ||
            std::binary_search(record_lines.begin(), record_lines.end(), it->first)) {
            ++it;
            continue;
        }
        everywhere.insert(everywhere.end(), it->second.begin(), it->second.end());
        it = findings.erase(it);
    }
    // A page's findings: those of no record in particular, then the record's own.
    const auto page_findings = [&](std::size_t line, std::vector<Finding>&& own) {
        std::vector<Finding> page = everywhere;
        page.insert(page.end(), std::make_move_iterator(own.begin()),
                    std::make_move_iterator(own.end()));
        if (const auto it = findings.find(line); it != findings.end() && line != 0) {
            page.insert(page.end(), it->second.begin(), it->second.end());
        }
        return page;
    };
    // Every page as large as the most findings need: the pages with findings of their own
    // read back a batch at a time and measured on as many threads as the check ran on, a
    // share each (a cut text's finding on every fourth of 100,000 labels took 0.3 s on one).
    const double band_width = std::max(opened.page.width_pt, BAND_MIN_WIDTH_PT);
    // Every page's findings begin with these, their lines the same on each.
    const auto band_start = [&](double width_pt) {
        return BandStart{everywhere.size(), band_lines(everywhere, width_pt)};
    };
    const BandStart sizing_start = band_start(band_width);
    std::size_t most = sizing_start.lines.size();
    {
        constexpr std::size_t BATCH = 8192;
        std::vector<LineFindings> batch(BATCH);
        own_findings.rewind();
        for (;;) {
            std::size_t n = 0;
            while (n < BATCH && get_findings(own_findings, batch[n])) ++n;
            if (n == 0) break;
            most = std::max(most, most_of(n, jobs, [&](std::size_t i) {
                                return band_lines(
                                           page_findings(batch[i].line,
                                                         std::vector<Finding>(batch[i].findings)),
                                           band_width, 0.0, &sizing_start)
                                    .size();
                            }));
        }
    }
    const ProofPageSize size = proof_page_size(opened.page, most);
    if (companions.before_writing) {
        // The pictures are as large as the largest page: a sheet's map is the paper's size.
        PageSizePt largest{size.width_pt, size.height_pt};
        if (opened.sheet) {
            largest.width_pt = std::max(largest.width_pt, opened.sheet->paper_width_pt);
            largest.height_pt = std::max(largest.height_pt, opened.sheet->paper_height_pt);
        }
        companions.before_writing(largest);
    }

    write_document(output_pdf, size.width_pt, size.height_pt,
                   std::string(APP_TITLE) + " - layout proof", [&](pdf::Document& doc) {
        std::vector<std::size_t> label_lines;
        records.rewind();
        own_findings.rewind();
        FindingsInFlight in_flight;
        std::optional<LineFindings> ahead;  // the next kept record's findings, read ahead
        std::string key;
        const auto next = [&](Record& record) {
            if (!get_record(records, record, key)) return false;
            if (!ahead) {
                ahead.emplace();
                if (!get_findings(own_findings, *ahead)) ahead->line = 0;
            }
            if (ahead->line == record.line) {
                in_flight.put(std::move(*ahead));
                ahead.reset();
            }
            if (opened.sheet) label_lines.push_back(record.line);
            return true;
        };
        const ProofDrawer::Findings drawn_findings = [&](std::size_t line) {
            return page_findings(line, in_flight.take(line));
        };
        // The grid is the same on every page: drawn once.
        const pdf::Canvas grid = draw_proof_grid(layout, size);
        const BandStart page_start = band_start(size.width_pt);
        // On workers as a build's pages, the same pages for any number.
        compose_pages(doc, layout, run, listener, next,
                      [&] {
                          return std::make_unique<ProofDrawer>(layout, run, size, drawn_findings,
                                                               &grid, page_start);
                      },
                      jobs, BuildProgress{0, 0, input_lines.lines, run.limit});
        if (opened.sheet) draw_sheet_maps(doc, *opened.sheet, label_lines);
    }, companions.before_placing);
}

}  // namespace labelgen
