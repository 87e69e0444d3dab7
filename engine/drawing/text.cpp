// Drawing one line of text: in a built-in font when WinAnsi holds all of it, else from embedded
// fonts, shaped with HarfBuzz and ordered by the Unicode bidirectional algorithm; choice of
// weight, truncation and alignment.
#include <algorithm>
#include <memory>
#include <string>

#include <unicode/ubidi.h>
#include <unicode/uchar.h>

#include "drawing.hpp"
#include "pdf/canvas.hpp"
#include "pdf/embedded_font.hpp"
#include "pdf/fonts.hpp"
#include "placement.hpp"
#include "run_listener.hpp"
#include "utf8.hpp"

#ifndef LABELGEN_FONT_DIR
#define LABELGEN_FONT_DIR "/usr/share/fonts/truetype"
#endif

namespace labelgen {

namespace {

// Width of s in 1/1000 of the font size, summed as whole numbers so that the width of every
// prefix is computed exactly the same way as the width of the whole.
long units_of(pdf::Font f, std::string_view s) {
    long units = 0;
    for (char ch : s) units += pdf::glyph_width(f, static_cast<unsigned char>(ch));
    return units;
}

double units_to_pt(long units, double font_size) {
    return static_cast<double>(units) * font_size / 1000.0;
}

// The fallback files under the font folder, by weight, and the name each face has in page
// resources. Droid Sans Fallback has no bold face: bold CJK is its regular face.
struct FallbackFile {
    const char* regular;
    const char* bold;
    const char* resource;
};
constexpr FallbackFile FALLBACK_FILES[] = {
    {"dejavu/DejaVuSans.ttf", "dejavu/DejaVuSans-Bold.ttf", "FD"},
    {"noto/NotoSansDevanagari-Regular.ttf", "noto/NotoSansDevanagari-Bold.ttf", "FN"},
    {"droid/DroidSansFallbackFull.ttf", nullptr, "FC"},
};

struct Fallbacks {
    std::vector<std::shared_ptr<const pdf::FontFace>> owned;
    std::vector<const pdf::FontFace*> faces[2];  // regular, bold
    Fallbacks() {
        const std::string dir = LABELGEN_FONT_DIR;
        for (const FallbackFile& f : FALLBACK_FILES) {
            std::shared_ptr<const pdf::FontFace> regular, bold;
            try {
                regular = pdf::FontFace::load(dir + "/" + f.regular, std::string(f.resource) + "1");
            } catch (const std::exception&) {
                // Not installed: its characters are shown as '?', and the check names them.
            }
            try {
                if (f.bold != nullptr) {
                    bold = pdf::FontFace::load(dir + "/" + f.bold, std::string(f.resource) + "2");
                }
            } catch (const std::exception&) {
            }
            if (!bold) bold = regular;
            if (regular) owned.push_back(regular), faces[0].push_back(regular.get());
            if (bold) owned.push_back(bold), faces[1].push_back(bold.get());
        }
    }
};

// Read at the first text beyond WinAnsi, once per process, whatever the thread.
const std::vector<const pdf::FontFace*>& fallback_faces(bool bold) {
    static const Fallbacks loaded;
    return loaded.faces[bold ? 1 : 0];
}

bool in_winansi(char32_t cp) { return cp == U'?' || pdf::to_winansi_char(cp) != '?'; }

// The code point at text[pos], advancing pos; an ill-formed sequence reads as '?', as the
// standard fonts draw it.
char32_t next_char(std::string_view text, std::size_t& pos) {
    const std::size_t start = pos;
    const char32_t cp = utf8::next_code_point_by_subpart(text, pos);
    if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") return U'?';
    return cp;
}

// A face shows `cp`: it has a glyph for it, and it is not a control character or a byte-order
// mark, which print as nothing where a glyph is found for them and as '?' in the standard
// fonts; they stay '?', which the check names.
bool shows(const pdf::FontFace* face, char32_t cp) {
    if (cp == 0xFEFF || u_charType(static_cast<UChar32>(cp)) == U_CONTROL_CHAR) return false;
    return face->has(cp);
}

// A letter, a digit or a number: a character that chooses its font. The others (spaces,
// punctuation, marks, symbols) stay in the font before them when it has them, so that a mark
// is shaped with its base and a space between two CJK words is not drawn in another face.
bool chooses_font(char32_t cp) {
    const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
    return (mask & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// A text decoded for drawing from embedded fonts: its code points (a sequence no font can
// show stands as '?', as an ill-formed one does), the face of each, and which were replaced.
struct Prepared {
    std::u32string cps;
    std::vector<const pdf::FontFace*> face;
    std::vector<bool> missing;
    bool any_rtl = false;
};

Prepared prepare(std::string_view text, const std::vector<const pdf::FontFace*>& chain) {
    Prepared p;
    for (std::size_t pos = 0; pos < text.size();) {
        p.cps.push_back(next_char(text, pos));
    }
    p.face.assign(p.cps.size(), nullptr);
    p.missing.assign(p.cps.size(), false);
    const pdf::FontFace* previous = nullptr;
    for (std::size_t i = 0; i < p.cps.size(); ++i) {
        char32_t& cp = p.cps[i];
        const pdf::FontFace* chosen = nullptr;
        if (previous != nullptr && !chooses_font(cp) && shows(previous, cp)) chosen = previous;
        for (std::size_t k = 0; chosen == nullptr && k < chain.size(); ++k) {
            if (shows(chain[k], cp)) chosen = chain[k];
        }
        if (chosen == nullptr) {
            p.missing[i] = true;
            cp = U'?';
            if (previous != nullptr && previous->has(cp)) chosen = previous;
            for (std::size_t k = 0; chosen == nullptr && k < chain.size(); ++k) {
                if (chain[k]->has(cp)) chosen = chain[k];
            }
            if (chosen == nullptr) chosen = chain.front();
        }
        p.face[i] = chosen;
        previous = chosen;
        const UCharDirection d = u_charDirection(static_cast<UChar32>(cp));
        if (d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_RIGHT_TO_LEFT_EMBEDDING ||
            d == U_RIGHT_TO_LEFT_OVERRIDE || d == U_RIGHT_TO_LEFT_ISOLATE) {
            p.any_rtl = true;
        }
    }
    return p;
}

// Runs of one direction in visual order, as code point ranges of the first `n` code points.
struct DirectionRun {
    std::size_t start;
    std::size_t length;
    bool rtl;
};

std::vector<DirectionRun> visual_runs(const Prepared& p, std::size_t n) {
    if (!p.any_rtl) return {{0, n, false}};
    std::u16string u16;
    std::vector<std::size_t> cp_of;  // code point index of each UTF-16 unit
    for (std::size_t i = 0; i < n; ++i) {
        const char32_t cp = p.cps[i];
        if (cp >= 0x10000) {
            u16 += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            u16 += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            cp_of.push_back(i);
            cp_of.push_back(i);
        } else {
            u16 += static_cast<char16_t>(cp);
            cp_of.push_back(i);
        }
    }
    std::vector<DirectionRun> runs;
    UErrorCode error = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, void (*)(UBiDi*)> bidi(ubidi_open(), ubidi_close);
    // The text's direction is that of its first strong character, left to right without one.
    ubidi_setPara(bidi.get(), reinterpret_cast<const UChar*>(u16.data()),
                  static_cast<int32_t>(u16.size()), UBIDI_DEFAULT_LTR, nullptr, &error);
    const int32_t count = U_SUCCESS(error) ? ubidi_countRuns(bidi.get(), &error) : 0;
    if (U_FAILURE(error)) return {{0, n, false}};
    for (int32_t r = 0; r < count; ++r) {
        int32_t start = 0, length = 0;
        const UBiDiDirection d = ubidi_getVisualRun(bidi.get(), r, &start, &length);
        if (length <= 0) continue;
        const std::size_t first = cp_of[static_cast<std::size_t>(start)];
        const std::size_t last = cp_of[static_cast<std::size_t>(start + length - 1)];
        runs.push_back({first, last + 1 - first, d == UBIDI_RTL});
    }
    return runs;
}

// The first `n` code points laid out: glyph runs in visual order and their width.
struct Line {
    std::vector<pdf::GlyphRun> runs;
    long units = 0;
};

Line lay_out(const Prepared& p, std::size_t n) {
    Line line;
    // The shaper sees the kept text alone, as the reader will.
    const std::u32string kept = p.cps.substr(0, n);
    for (const DirectionRun& d : visual_runs(p, n)) {
        // The direction run cut where the face changes, in logical order.
        std::vector<pdf::GlyphRun> parts;
        for (std::size_t i = d.start; i < d.start + d.length;) {
            std::size_t j = i + 1;
            while (j < d.start + d.length && p.face[j] == p.face[i]) ++j;
            pdf::GlyphRun run;
            run.face = p.face[i];
            run.start = i;
            run.end = j;
            run.rtl = d.rtl;
            p.face[i]->shape(kept, i, j - i, d.rtl, run.glyphs);
            for (pdf::ShapedGlyph& g : run.glyphs) {
                // A glyph the face lacks after all (a sequence its tables cannot form) is
                // drawn as its '?', never as the empty box of glyph 0; a face without '?'
                // draws nothing there.
                if (g.glyph == 0) {
                    g.glyph = run.face->glyph_of(U'?');
                    g.advance = g.glyph != 0 ? run.face->advance(g.glyph) : 0;
                    g.x_offset = g.y_offset = 0;
                }
                line.units += g.advance;
            }
            std::erase_if(run.glyphs, [](const pdf::ShapedGlyph& g) { return g.glyph == 0; });
            parts.push_back(std::move(run));
            i = j;
        }
        if (d.rtl) std::reverse(parts.begin(), parts.end());
        for (pdf::GlyphRun& run : parts) line.runs.push_back(std::move(run));
    }
    return line;
}

// Each code point's extent on `line` (n code points).
std::vector<CharExtent> extents_of(const Line& line, std::size_t n) {
    std::vector<CharExtent> out(n);
    std::vector<bool> seen(n, false);
    long pen = 0;
    for (const pdf::GlyphRun& run : line.runs) {
        for (const pdf::ShapedGlyph& g : run.glyphs) {
            const std::size_t c = g.cluster;
            if (c < n) {
                const long end = std::max(pen + g.advance, seen[c] ? out[c].start + out[c].width : pen);
                const long start = seen[c] ? std::min(out[c].start, pen) : pen;
                out[c] = {start, end - start};
                seen[c] = true;
            }
            pen += g.advance;
        }
    }
    return out;
}

// The faces tried for a text, in order: the field's own, then the fallback faces.
std::vector<const pdf::FontFace*> chain_for(bool bold, const pdf::FontFace* own_font) {
    std::vector<const pdf::FontFace*> chain;
    if (own_font != nullptr) chain.push_back(own_font);
    const auto& faces = fallback_faces(bold);
    chain.insert(chain.end(), faces.begin(), faces.end());
    return chain;
}

// True when every code point of `text` is one WinAnsi has (an ill-formed sequence counts as
// its '?'): the standard fonts draw it, and no fallback face is even read.
bool all_winansi(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (!in_winansi(next_char(text, pos))) return false;
    }
    return true;
}

// Draws from embedded fonts; false when no embedded font would show more than Helvetica.
bool draw_embedded(pdf::Canvas& c, std::string_view text, double x_pt, double y_pt,
                   double font_size, bool bold, std::string_view align,
                   std::optional<double> max_width_pt, RunListener* events,
                   const pdf::FontFace* own_font) {
    if (own_font == nullptr && all_winansi(text)) return false;
    const std::vector<const pdf::FontFace*> chain = chain_for(bold, own_font);
    if (chain.empty()) return false;
    if (own_font == nullptr) {
        // Text wholly in WinAnsi keeps the standard fonts, and so does text whose other
        // characters no font has (they are '?' either way).
        bool beyond = false;
        for (std::size_t pos = 0; pos < text.size() && !beyond;) {
            const char32_t cp = next_char(text, pos);
            if (in_winansi(cp)) continue;
            for (const pdf::FontFace* f : chain) beyond = beyond || shows(f, cp);
        }
        if (!beyond) return false;
    }

    const Prepared p = prepare(text, chain);
    const std::size_t whole = p.cps.size();
    std::size_t n = whole;
    Line line = lay_out(p, n);
    if (max_width_pt && *max_width_pt != 0.0 && n > 0 &&
        units_to_pt(line.units, font_size) > *max_width_pt) {
        // Each code point dropped from the logical end, the rest shaped anew. The widths of the
        // whole line's code points give where the cut lands; the kept text is then measured as
        // drawn, and the cut moved a code point at a time until it is the longest that fits.
        const std::vector<CharExtent> ext = extents_of(line, n);
        long sum = 0;
        std::size_t k = 0;
        while (k < n && units_to_pt(sum + ext[k].width, font_size) <= *max_width_pt) {
            sum += ext[k].width;
            ++k;
        }
        Line at = lay_out(p, k);
        while (k > 0 && units_to_pt(at.units, font_size) > *max_width_pt) at = lay_out(p, --k);
        while (k < n) {
            Line more = lay_out(p, k + 1);
            if (units_to_pt(more.units, font_size) > *max_width_pt) break;
            at = std::move(more);
            ++k;
        }
        n = k;
        line = std::move(at);
    }

    if (events) {
        std::string drawn;
        for (std::size_t i = 0; i < n; ++i) {
            const char32_t cp = p.cps[i];
            if (p.missing[i]) {
                drawn += '?';
            } else if (in_winansi(cp)) {
                drawn += pdf::to_winansi_char(cp);
            } else {
                drawn += '\x81';
            }
        }
        events->text_drawn(text, drawn, whole - n);
        const std::vector<CharExtent> ext = extents_of(line, n);
        events->text_extents(ext);
    }
    const double w = units_to_pt(line.units, font_size);
    const double x = text_start(x_pt, w, align);
    if (events) events->text_placed(x, y_pt, w, font_size);
    if (line.runs.empty()) {
        // Nothing left to draw: the empty text of the standard font marks the place.
        c.show_text(x, y_pt, "");
        return true;
    }
    c.show_glyphs(x, y_pt, font_size, line.runs, p.cps.substr(0, n));
    return true;
}

}  // namespace

void draw_text(pdf::Canvas& c, std::string_view text, double x_pt, double y_pt, double font_size,
               bool bold, std::string_view align, std::optional<double> max_width_pt,
               RunListener* listener, const pdf::FontFace* own_font) {
    const pdf::Font font = bold ? pdf::Font::HelveticaBold : pdf::Font::Helvetica;
    c.set_font(font, font_size);
    if (draw_embedded(c, text, x_pt, y_pt, font_size, bold, align, max_width_pt, listener,
                      own_font)) {
        return;
    }

    // One WinAnsi byte per code point: dropping the last byte drops the last character.
    std::string s = pdf::to_winansi(text);
    long units = units_of(font, s);

    std::size_t chars_lost = 0;
    if (max_width_pt && *max_width_pt != 0.0 && !s.empty()) {
        const std::size_t whole = s.size();
        while (!s.empty() && units_to_pt(units, font_size) > *max_width_pt) {
            units -= pdf::glyph_width(font, static_cast<unsigned char>(s.back()));
            s.pop_back();
        }
        chars_lost = whole - s.size();
    }
    if (listener) listener->text_drawn(text, s, chars_lost);

    const double w = units_to_pt(units, font_size);
    const double x = text_start(x_pt, w, align);
    if (listener) listener->text_placed(x, y_pt, w, font_size);
    c.show_text(x, y_pt, s);
}

}  // namespace labelgen
