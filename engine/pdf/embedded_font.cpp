// Embedded TrueType faces: reading, shaping with HarfBuzz, subsetting with hb-subset, and the
// font dictionaries, widths and ToUnicode map a document writes for each.
#include "embedded_font.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>

#include "utf16_hex.hpp"

namespace pdf {

namespace {

// Every advance and offset comes out in 1/1000 em, the unit of PDF glyph widths.
constexpr int UNITS = 1000;

[[noreturn]] void cannot_read(const std::string& path, const std::string& reason) {
    throw std::runtime_error("cannot read font file '" + path + "': " + reason);
}

// The file mapped into memory, so that only the tables and glyphs a build reads are loaded.
hb_blob_t* map_file(const std::string& path) {
    // The reason a file cannot be read is the one opening it gives.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) cannot_read(path, std::generic_category().message(errno));
    std::fclose(f);
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (blob == nullptr) cannot_read(path, "not a file that can be read");
    return blob;
}

unsigned table_size(hb_face_t* face, hb_tag_t tag) {
    hb_blob_t* blob = hb_face_reference_table(face, tag);
    const unsigned size = hb_blob_get_length(blob);
    hb_blob_destroy(blob);
    return size;
}

// Six capital letters naming the subset, from its glyphs, so that the same glyphs of the same
// face always give the same name and different subsets in one reader's cache differ.
std::string subset_tag(const FaceUse& use, const std::string& name) {
    std::uint32_t h = 2166136261u;
    const auto mix = [&](std::uint32_t v) { h = (h ^ v) * 16777619u; };
    for (char c : name) mix(static_cast<unsigned char>(c));
    for (const auto& [glyph, text] : use.glyphs) mix(glyph);
    std::string tag;
    for (int i = 0; i < 6; ++i, h /= 26) tag += static_cast<char>('A' + h % 26);
    return tag;
}

std::string ref(std::uint32_t id) { return std::to_string(id) + " 0 R"; }

// True when the CFF table's Top DICT holds the ROS operator (12 30): a CID-keyed program,
// whose glyphs a reader would choose by the CIDs of its charset rather than by glyph id.
bool cid_keyed_cff(hb_face_t* face) {
    hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
    unsigned size = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(hb_blob_get_data(blob, &size));
    bool ros = false;
    const auto index_end = [&](std::size_t at, std::size_t& first, std::size_t& second) {
        // An INDEX: count, offset size, count + 1 offsets, data; `first`..`second` its first
        // entry's data. Returns where the INDEX ends, or 0 when it is cut short.
        if (at + 2 > size) return std::size_t{0};
        const std::size_t count = std::size_t{p[at]} << 8 | p[at + 1];
        if (count == 0) return at + 2;
        if (at + 3 > size) return std::size_t{0};
        const std::size_t off_size = p[at + 2];
        const std::size_t offsets = at + 3;
        if (off_size < 1 || off_size > 4 || offsets + (count + 1) * off_size > size) {
            return std::size_t{0};
        }
        const auto offset = [&](std::size_t i) {
            std::size_t v = 0;
            for (std::size_t k = 0; k < off_size; ++k) v = v << 8 | p[offsets + i * off_size + k];
            return v;
        };
        const std::size_t data = offsets + (count + 1) * off_size - 1;
        first = data + offset(0);
        second = data + offset(1);
        const std::size_t end = data + offset(count);
        return end <= size && first <= second && second <= end ? end : std::size_t{0};
    };
    std::size_t a = 0, b = 0;
    const std::size_t names = size >= 4 ? p[2] : 0;
    const std::size_t top = names > 0 ? index_end(names, a, b) : 0;
    if (top > 0 && index_end(top, a, b) > 0) {
        for (std::size_t i = a; i < b && !ros;) {
            const unsigned char b0 = p[i];
            if (b0 == 12) {
                ros = i + 1 < b && p[i + 1] == 30;
                i += 2;
            } else if (b0 <= 21) {
                ++i;
            } else if (b0 == 28) {
                i += 3;
            } else if (b0 == 29) {
                i += 5;
            } else if (b0 == 30) {
                // A real number: nibbles up to one of 0xF.
                for (++i; i < b && (p[i] & 0x0F) != 0x0F && (p[i] >> 4) != 0x0F; ++i) {
                }
                ++i;
            } else if (b0 >= 247 && b0 <= 254) {
                i += 2;
            } else {
                ++i;
            }
        }
    }
    hb_blob_destroy(blob);
    return ros;
}

}  // namespace

std::shared_ptr<const FontFace> FontFace::load(const std::string& path, std::string resource_name,
                                               unsigned index) {
    std::shared_ptr<FontFace> f(new FontFace());
    f->path_ = path;
    f->resource_name_ = std::move(resource_name);
    f->blob_ = map_file(path);
    f->face_ = hb_face_create(f->blob_, index);
    if (hb_face_get_glyph_count(f->face_) == 0) {
        cannot_read(path, "not a TrueType or OpenType font");
    }
    if (table_size(f->face_, HB_TAG('g', 'l', 'y', 'f')) == 0) {
        f->cff_ = table_size(f->face_, HB_TAG('C', 'F', 'F', ' ')) > 0;
        if (!f->cff_) cannot_read(path, "the font has neither TrueType nor CFF outlines");
        if (cid_keyed_cff(f->face_)) {
            cannot_read(path, "a CID-keyed CFF font, which cannot be embedded; use a TrueType "
                              "or a name-keyed OpenType font");
        }
    }
    hb_face_make_immutable(f->face_);
    f->font_ = hb_font_create(f->face_);
    hb_font_set_scale(f->font_, UNITS, UNITS);
    hb_font_make_immutable(f->font_);
    return f;
}

FontFace::~FontFace() {
    hb_font_destroy(font_);
    hb_face_destroy(face_);
    hb_blob_destroy(blob_);
}

std::uint32_t FontFace::glyph_of(char32_t cp) const {
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(font_, cp, &glyph)) return 0;
    return glyph;
}

std::int32_t FontFace::advance(std::uint32_t glyph) const {
    return hb_font_get_glyph_h_advance(font_, glyph);
}

void FontFace::shape(const std::u32string& text, std::size_t start, std::size_t count, bool rtl,
                     std::vector<ShapedGlyph>& out) const {
    // One buffer per thread, cleared for each run: shaping allocates nothing once it has grown.
    thread_local std::unique_ptr<hb_buffer_t, void (*)(hb_buffer_t*)> buffer(hb_buffer_create(),
                                                                             hb_buffer_destroy);
    hb_buffer_t* b = buffer.get();
    hb_buffer_clear_contents(b);
    hb_buffer_add_codepoints(b, reinterpret_cast<const hb_codepoint_t*>(text.data()),
                             static_cast<int>(text.size()), static_cast<unsigned>(start),
                             static_cast<int>(count));
    // The language is fixed, not the process's locale: the same text shapes the same way
    // wherever the build runs.
    hb_buffer_set_language(b, hb_language_from_string("und", -1));
    hb_buffer_guess_segment_properties(b);
    hb_buffer_set_direction(b, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_shape(font_, b, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &n);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &n);
    for (unsigned i = 0; i < n; ++i) {
        out.push_back({info[i].codepoint, pos[i].x_advance, pos[i].x_offset, pos[i].y_offset,
                       info[i].cluster});
    }
}

std::string FontFace::subset(const std::vector<std::uint32_t>& glyphs) const {
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (input == nullptr) throw std::bad_alloc();
    hb_set_t* set = hb_subset_input_glyph_set(input);
    hb_set_add(set, 0);
    for (std::uint32_t g : glyphs) hb_set_add(set, g);
    // Glyph ids stay as the pages wrote them, which were finished before the subset was known;
    // the glyphs left out cost a few empty bytes each in the tables the reader needs.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING);
    // A PDF reader draws glyphs by id: the shaping tables are of no use to it.
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'),
                         HB_TAG('G', 'D', 'E', 'F'), HB_TAG('k', 'e', 'r', 'n'),
                         HB_TAG('m', 'o', 'r', 'x'), HB_TAG('B', 'A', 'S', 'E')}) {
        hb_set_add(drop, tag);
    }
    hb_face_t* sub = hb_subset_or_fail(face_, input);
    hb_subset_input_destroy(input);
    if (sub == nullptr) throw std::runtime_error("cannot subset font file '" + path_ + "'");
    hb_blob_t* blob = cff_ ? hb_face_reference_table(sub, HB_TAG('C', 'F', 'F', ' '))
                           : hb_face_reference_blob(sub);
    unsigned size = 0;
    const char* data = hb_blob_get_data(blob, &size);
    std::string out(data, size);
    hb_blob_destroy(blob);
    hb_face_destroy(sub);
    return out;
}

std::string FontFace::postscript_name() const {
    char buf[128];
    unsigned size = sizeof buf;
    hb_ot_name_get_utf8(face_, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, buf);
    std::string name;
    for (unsigned i = 0; i < size && buf[i] != '\0'; ++i) {
        const char c = buf[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            name += c;
        }
    }
    return name.empty() ? "Font" : name;
}

FontFace::Metrics FontFace::metrics() const {
    Metrics m;
    hb_font_extents_t extents{};
    hb_font_get_h_extents(font_, &extents);
    m.ascent = extents.ascender;
    m.descent = extents.descender;
    // The head table's box, in font units.
    hb_blob_t* head = hb_face_reference_table(face_, HB_TAG('h', 'e', 'a', 'd'));
    unsigned size = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(hb_blob_get_data(head, &size));
    const unsigned upem = hb_face_get_upem(face_);
    if (size >= 44 && upem > 0) {
        for (int k = 0; k < 4; ++k) {
            const auto v = static_cast<std::int16_t>(p[36 + 2 * k] << 8 | p[37 + 2 * k]);
            m.bbox[k] = static_cast<int>(static_cast<long>(v) * UNITS / static_cast<long>(upem));
        }
    }
    hb_blob_destroy(head);
    hb_glyph_extents_t h{};
    m.cap_height = hb_font_get_glyph_extents(font_, glyph_of(U'H'), &h) ? h.y_bearing : m.ascent;
    return m;
}

void merge_use(std::vector<FaceUse>& into, const FaceUse& use) {
    auto it = std::find_if(into.begin(), into.end(),
                           [&](const FaceUse& u) { return u.face == use.face; });
    if (it == into.end()) {
        into.push_back(use);
        return;
    }
    for (const auto& [glyph, text] : use.glyphs) {
        auto [at, fresh] = it->glyphs.emplace(glyph, text);
        if (!fresh && at->second.empty()) at->second = text;
    }
}

FontObjects font_objects(const FaceUse& use, std::uint32_t first,
                         const std::string& subset_file) {
    const FontFace& face = *use.face;
    const std::string name = subset_tag(use, face.postscript_name()) + '+' + face.postscript_name();
    FontObjects o;
    o.type0 = "<< /Type /Font /Subtype /Type0 /BaseFont /" + name +
              " /Encoding /Identity-H /DescendantFonts [" + ref(first + 1) + "] /ToUnicode " +
              ref(first + 4) + " >>";

    // Widths by runs of consecutive glyph ids: "first [w1 w2 ...]".
    std::string widths;
    std::uint32_t next = 0;
    bool open = false;
    for (const auto& [glyph, text] : use.glyphs) {
        if (!open || glyph != next) {
            if (open) widths += "] ";
            widths += std::to_string(glyph) + " [";
            open = true;
        } else {
            widths += ' ';
        }
        widths += std::to_string(face.advance(glyph));
        next = glyph + 1;
    }
    if (open) widths += ']';
    // A CFF program's glyphs are chosen by CID = glyph id (a name-keyed program, as the subset
    // of one is); a TrueType program's through the identity map.
    o.cid_font = "<< /Type /Font /Subtype /" + std::string(face.cff() ? "CIDFontType0" : "CIDFontType2") +
                 " /BaseFont /" + name +
                 " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
                 " /FontDescriptor " + ref(first + 2) + " /DW 0 /W [" + widths + "]" +
                 (face.cff() ? "" : " /CIDToGIDMap /Identity") + " >>";

    const FontFace::Metrics m = face.metrics();
    o.descriptor = "<< /Type /FontDescriptor /FontName /" + name + " /Flags 4 /FontBBox [" +
                   std::to_string(m.bbox[0]) + ' ' + std::to_string(m.bbox[1]) + ' ' +
                   std::to_string(m.bbox[2]) + ' ' + std::to_string(m.bbox[3]) +
                   "] /ItalicAngle 0 /Ascent " + std::to_string(m.ascent) + " /Descent " +
                   std::to_string(m.descent) + " /CapHeight " + std::to_string(m.cap_height) +
                   " /StemV 80 /FontFile" + (face.cff() ? "3 " : "2 ") + ref(first + 3) +
                   " >>";
    o.file_dict = face.cff() ? " /Subtype /CIDFontType0C"
                             : " /Length1 " + std::to_string(subset_file.size());

    std::string cmap =
        "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
        "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
        "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
        "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
    std::vector<std::pair<std::uint32_t, const std::u32string*>> mapped;
    for (const auto& [glyph, text] : use.glyphs) {
        if (!text.empty()) mapped.emplace_back(glyph, &text);
    }
    // At most 100 entries a block, as the CMap format wants.
    for (std::size_t i = 0; i < mapped.size(); i += 100) {
        const std::size_t end = std::min(mapped.size(), i + 100);
        cmap += std::to_string(end - i) + " beginbfchar\n";
        for (std::size_t k = i; k < end; ++k) {
            cmap += '<';
            detail::append_hex4(cmap, mapped[k].first);
            cmap += "> <";
            for (char32_t cp : *mapped[k].second) detail::append_utf16_hex(cmap, cp);
            cmap += ">\n";
        }
        cmap += "endbfchar\n";
    }
    cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
    o.to_unicode = std::move(cmap);
    return o;
}

}  // namespace pdf
