// Fonts embedded in the document, beyond the two standard ones: a TrueType face read from a
// file, shaped with HarfBuzz, drawn by glyph id (Identity-H) and written once at the end of the
// document as a subset of the glyphs its pages used, with the widths and a ToUnicode map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct hb_blob_t;
struct hb_face_t;
struct hb_font_t;

namespace pdf {

// One glyph as the shaper placed it, in 1/1000 of the font size: HarfBuzz scales the face to
// 1000 units per em, so that every advance, offset and width in the /W array is a whole number
// and a text's width is their sum, exactly as the reader positions them.
struct ShapedGlyph {
    std::uint32_t glyph = 0;
    std::int32_t advance = 0;
    std::int32_t x_offset = 0;
    std::int32_t y_offset = 0;
    std::uint32_t cluster = 0;  // index of the first code point of its cluster in the text
};

class FontFace {
public:
    // Reads the TrueType or OpenType font (TrueType or CFF outlines) at `path`, face `index` of a
    // collection. Throws std::runtime_error "cannot read font file '<path>': <reason>".
    // `resource_name` names the font in page resources ("FD1"), the same in every document.
    static std::shared_ptr<const FontFace> load(const std::string& path,
                                                std::string resource_name, unsigned index = 0);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const std::string& path() const { return path_; }
    const std::string& resource_name() const { return resource_name_; }
    // The glyph the face's character map gives `cp`, 0 when it has none.
    std::uint32_t glyph_of(char32_t cp) const;
    bool has(char32_t cp) const { return glyph_of(cp) != 0; }
    // The glyph's advance without shaping, as the /W array gives it.
    std::int32_t advance(std::uint32_t glyph) const;

    // Shapes code points [start, start + count) of `text` (the rest is context) in one
    // direction, appending the glyphs in visual order; clusters index `text`. Safe to call from
    // several threads at once.
    void shape(const std::u32string& text, std::size_t start, std::size_t count, bool rtl,
               std::vector<ShapedGlyph>& out) const;

    // The face reduced to `glyphs` (and glyph 0), every glyph keeping its id: the font file of
    // a face with TrueType outlines, the CFF table of one with PostScript outlines.
    std::string subset(const std::vector<std::uint32_t>& glyphs) const;
    // The outlines are PostScript (CFF), embedded as a CIDFontType0 font, else TrueType.
    bool cff() const { return cff_; }
    // The face's PostScript name, restricted to the characters a PDF name takes plainly.
    std::string postscript_name() const;
    // Bounding box, ascent, descent and cap height in 1/1000 of the font size.
    struct Metrics {
        int bbox[4] = {0, 0, 0, 0};
        int ascent = 0;
        int descent = 0;
        int cap_height = 0;
    };
    Metrics metrics() const;

private:
    FontFace() = default;
    std::string path_;
    std::string resource_name_;
    hb_blob_t* blob_ = nullptr;
    hb_face_t* face_ = nullptr;
    hb_font_t* font_ = nullptr;
    bool cff_ = false;
};

// The glyphs a page (or a document) drew from one embedded face, each with the text it stands
// for: the first text drawn with the glyph wins, pages merged in page order.
struct FaceUse {
    const FontFace* face = nullptr;
    std::map<std::uint32_t, std::u32string> glyphs;
};

// Records `use` into `into`, keeping the text `into` already holds for a glyph.
void merge_use(std::vector<FaceUse>& into, const FaceUse& use);

// The objects of one embedded face: a Type 0 font over a CIDFontType2 font with glyph ids as
// CIDs, its descriptor, the subset's file and its ToUnicode map. `dicts` and `streams` are
// written by the document in that order at the object numbers `first` + 0..4.
struct FontObjects {
    std::string type0;       // dictionary of object `first`
    std::string cid_font;    // first + 1
    std::string descriptor;  // first + 2
    std::string file_dict;   // stream first + 3: dictionary entries (without /Length)
    std::string file_data;   // its data, compressed by the caller's deflate
    std::string to_unicode;  // stream first + 4, data (to be compressed)
};

// What the document writes for `use`, whose objects start at `first`.
FontObjects font_objects(const FaceUse& use, std::uint32_t first,
                         const std::string& subset_file);

}  // namespace pdf
