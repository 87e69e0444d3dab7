// Writes the seed corpus of every fuzz target: make_seeds <source folder> <corpus folder>.
// Text seeds come from the shipped sample data and the cases the tests exercise; image seeds
// are encoded here. Each target's seeds land in <corpus folder>/<target>/.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "seed_images.hpp"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps CR LF pairs and odd bytes exactly as they are on disk. A file that cannot be
// opened ends the whole program with status 1, so callers need not check the result.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "make_seeds: cannot read %s\n", p.c_str());
        std::exit(1);
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One target's folder. A seed's name is its file name, and opening the file truncates it: a second
// seed of the same name in one target would replace the first, while a rerun simply refreshes the
// folder.
class Corpus {
public:
    Corpus(fs::path root, const std::string& target) : dir_(std::move(root) / target) {
        // Creates the parents too, and accepts a folder that is already there.
        fs::create_directories(dir_);
    }
    void add(const std::string& name, const std::string& bytes) {
        std::ofstream out(dir_ / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", (dir_ / name).c_str());
            std::exit(1);
        }
    }

private:
    fs::path dir_;
};

// getline drops the LF and it is put back here, so a CR before it survives as part of the line. A
// last line without an LF gains one, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
    return lines;
}

// The option is the byte's value, not a digit: 0 puts a NUL in front of the text. The lines_csv
// and decode targets use that byte as an index into their tables, so reordering DELIMITERS or
// ENCODINGS changes what the seeds below exercise.
std::string with_option(char option, const std::string& text) { return option + text; }

// The shipped layout with its pictures pointed at the scratch folder's files of the end-to-end
// target.
std::string layout_with_pictures(std::string layout) {
    // Replaces the first occurrence only, and leaves the layout alone when the name is not in it.
    const auto swap = [&](const std::string& from, const std::string& to) {
        const std::size_t at = layout.find(from);
        if (at != std::string::npos) layout.replace(at, from.size(), to);
    };
    swap("background.png", "a.png");
    swap("logo.png", "c.gif");
    return layout;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds <source folder> <corpus folder>\n");
        return 2;
    }
    const fs::path source = argv[1];
    const fs::path root = argv[2];
    // Both inputs are read before any folder is made, so a wrong source folder leaves no
    // half-written corpus.
    const std::string sample = read(source / "data" / "sample.txt");
    const std::string layout = read(source / "data" / "layout.json");
    const std::vector<std::string> sample_lines = lines_of(sample);

    {
        // No option byte here: the target takes its whole input as the line.
        Corpus c(root, "record_line");
        for (std::size_t i = 0; i < sample_lines.size() && i < 8; ++i) {
            c.add("sample" + std::to_string(i), sample_lines[i]);
        }
        c.add("three-fields", "ABC,DEF,GHI");
        // Twenty-five characters, so with no comma the second field runs from position 20 to the
        // end: "12345".
        c.add("no-comma", "1234567890123456789012345");
        // Seventeen commas, because the target's highest pair of commas is 16 and 17; with fewer,
        // the last field would have no closing comma.
        c.add("seventeen-commas", "REF-77              ITEM NAME ONE,RED,XL,10.50,A,B,C,D,E,"
                                  "F,G,H,I,J,K,L,M2,N\r\n");
        // Columns count code points: "x" is at position 20, whereas byte 20 falls inside "café".
        // The breaks at the end come in the order LF CR, which the target strips as well.
        c.add("wide-first-column", "Größe ÄÖÜ ß café 漢字 x,y,z,\n\r");
        c.add("bad-bytes", "\xC3\x28\xE2\x80,\xF0\x9F\x98,\xFF\xFE,,\xC2\xA0 a \xC2\xA0,");
    }
    {
        Corpus c(root, "lines_csv");
        c.add("sample", with_option(0, sample));
        c.add("quoted", with_option(0, "name,note\r\n\"a,b\",\"say \"\"hi\"\"\"\n"
                                       "\"multi\nline\",x\r\n\"open\"tail,\"\"\n"));
        c.add("semicolon", with_option(1, "a;b;c\n1;2\n;;\n \n\n"));
        c.add("tab", with_option(2, "k\tv\nx\t\"y\t\"\r"));
        // The literal is split because a hex escape takes every hex digit that follows: "\xA7b"
        // would be read as one escape. The terminators seed is split for the same reason.
        c.add("section-sign", with_option(5, "a\xC2\xA7" "b\n1\xC2\xA7" "2\n"));
        c.add("terminators", with_option(0, "a\rb\x0B" "c\x0C" "d\x1C" "e\x1D" "f\x1E" "g\xC2\x85"
                                            "h\xE2\x80\xA8" "i\xE2\x80\xA9" "j\r\n"));
        c.add("unclosed", with_option(0, "a,\"never closed\nb,c\n"));
        c.add("two-characters", with_option(9, "a;;b\n"));
    }
    {
        Corpus c(root, "decode");
        c.add("utf8-sample", with_option(0, sample.substr(0, 400)));
        c.add("latin1", with_option(2, "caf\xE9 na\xEFve \xA7 \xFF\n"));
        c.add("cp1252", with_option(3, "\x80 \x93quoted\x94 \x81\n"));
        // The length is given because the text holds NULs, at which a plain literal would end.
        // After the byte order mark come "h", "i" and the surrogate pair D83D DE00.
        c.add("utf16le-bom", with_option(6, std::string("\xFF\xFEh\0i\0\x3D\xD8\x00\xDE", 10)));
        c.add("utf16be-lone-surrogate", with_option(7, std::string("\0a\xD8\x00\0b", 6)));
        c.add("shift-jis", with_option(14, "\x93\xFA\x96\x7B\x8C\xEA\n"));
        c.add("iso-2022-jp", with_option(16, "\x1B$B$3$s\x1B(B ok\n"));
        // An overlong form, an encoded surrogate and a code point above U+10FFFF, none of them
        // valid UTF-8.
        c.add("bad-utf8", with_option(0, "ok \xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80"));
        // 0xFF makes the target read the encoding's name up to the NUL: 1 + 12 + 1 bytes, then 3
        // of text, 17 in all.
        c.add("named", std::string("\xFF" "windows-1251\0\xC0\xC1\xC2", 17));
    }
    {
        Corpus c(root, "layout");
        c.add("shipped", layout);
        c.add("empty", "{}");
        c.add("single-qr",
              R"({"qr": {"field": "VAR1", "size_mm": 20}, "barcode": {"field": "VAR7"}})");
        c.add("table", R"({"has_header": 1, "vars_mode": "ROW", "has_leading_varline": "yes",
"page": {"width_mm": 62.5, "height_mm": 29, "orientation": null, "margin_mm": false,
"background_image": null}, "images": [{"file": "x.png", "x_mm": 1, "y_mm": 2,
"width_mm": 3, "height_mm": null, "keep_aspect": 0, "anchor": "top-left"}]})");
        c.add("wrong-types", R"({"fields": [{"name": 7, "x_mm": "1", "y_mm": [1], "font_size": {},
"bold": "no", "align": null, "max_width_mm": true, "prefix": 1.5, "suffix": [],
"uppercase": {"a": 1}}],
"qrs": [], "qr": {"field": "VAR1"}})");
        c.add("bom-and-nesting", "\xEF\xBB\xBF{\"page\": {\"margin_mm\": [[[[[[1]]]]]]}}");
        c.add("syntax-error", "{\n  \"page\": {\"width_mm\": 100}\n  \"fields\": []\n}");
        // Numbers at the edges: close to the largest double, negative zero, and 2^64 - 1.
        c.add("big-numbers", R"({"page": {"width_mm": 1e308, "height_mm": -0.0,
"margin_mm": 18446744073709551615}})");
    }
    {
        Corpus c(root, "template");
        c.add("url", "https://quellmar.example/p/{VAR1}?lot={VAR6}\nVAR1=QM-01000\nVAR6=L202633");
        c.add("widths-and-fills", "{A:>10}|{A:*^12.3}|{B:<5s}|{A:08}|{A:\xC3\xA9>6}\n"
                       "A=abcdef\nB=\xC3\xA9t\xC3\xA9");
        c.add("braces", "{{literal}} {A} }}\nA=1");
        // "A" without "=" is a key that exists with no value, unlike the next seed, whose template
        // names a key the record does not have.
        c.add("absent", "[{A}]\nA");
        c.add("missing", "{NOPE}\nA=1");
        c.add("malformed", "{A:.} {A:1x} {0} {a.b} {\nA=1");
    }
    {
        // The width in points, then a name or a finding.
        Corpus c(root, "proof_names");
        c.add("template", "\x55https://quellmar.example/p/{VAR1}?lot={VAR6}");
        c.add("finding", "\xF0warning: text field fields[2] 'VAR2': cut by max_width_mm: 32 of 79 "
                         "characters lost, prints \"Jaqueta impermeavel com capuz\"");
        // The 200 letters cannot fit in 8 points, so wrap has to break inside a word, then deal
        // with runs of spaces. At 207 characters the text stays under the 300 up to which the
        // target also compares with its reference.
        c.add("long-word", "\x08" + std::string(200, 'W') + "  a   b");
    }
    const std::pair<const char*, std::vector<fuzzseeds::SeedImage> (*)()> formats[] = {
        {"png", fuzzseeds::png_seeds}, {"jpeg", fuzzseeds::jpeg_seeds},
        {"gif", fuzzseeds::gif_seeds}, {"tiff", fuzzseeds::tiff_seeds},
        {"webp", fuzzseeds::webp_seeds}, {"bmp", fuzzseeds::bmp_seeds}};
    for (const auto& [format, seeds] : formats) {
        Corpus c(root, std::string("image_") + format);
        for (const fuzzseeds::SeedImage& image : seeds()) c.add(image.name, image.bytes);
    }
    {
        Corpus c(root, "build");
        // The NUL separates layout from input. It is built by count, since "\0" as a plain literal
        // would add nothing.
        const auto build_seed = [](char option, const std::string& layout_text,
                                   const std::string& input) {
            return option + layout_text + std::string(1, '\0') + input;
        };
        std::string some_lines;
        for (std::size_t i = 0; i < sample_lines.size() && i < 3; ++i) {
            some_lines += sample_lines[i];
        }
        c.add("shipped", build_seed(0, layout_with_pictures(layout), some_lines));
        c.add("limit-two", build_seed(0x20, layout_with_pictures(layout), some_lines + "\n \n,\n"));
        // The rows cover a delimiter inside quotes, a row with one field of two, and a row of
        // empty fields. The first code has 13 digits, exactly the width that {code:>13} asks for.
        c.add("table-row-vars",
              build_seed(0x01, R"({"has_header": true, "fields": [{"name": "name", "x_mm": 2,
"y_mm": 5}, {"name": "VAR3", "x_mm": 2, "y_mm": 9, "uppercase": true}],
"qr": {"value_template": "{name}-{code:>13}", "size_mm": 15},
"barcode": {"field": "code", "rotate_deg": 90}, "images": [{"file": "e.webp", "x_mm": 1,
"y_mm": 1, "width_mm": 8}, {"file": "broken.png", "x_mm": 1, "y_mm": 1, "width_mm": 8}]})",
                         "name;code\n\"a;b\";4006381333931\nc\n;\n"));
        c.add("table-file-vars",
              build_seed(0x00, R"({"has_header": 1, "has_leading_varline": 1, "vars_mode": "file",
"page": {"width_mm": 50, "height_mm": 30, "orientation": "landscape", "background_image": "d.tif"},
"fields": [{"name": "VAR2", "x_mm": 1, "y_mm": 4, "max_width_mm": 20, "align": "right"}],
"images": [{"file": "f.bmp", "x_mm": 0, "y_mm": 0, "width_mm": 5, "keep_aspect": false,
"anchor": "top-left"}, {"file": "b.jpg", "x_mm": 9, "y_mm": 0, "width_mm": 5}]})",
                         "QM-1                Name,a,b,c\ncol\n1\n2\n"));
        c.add("latin1", build_seed(0x04, R"({"fields": [{"name": "VAR1", "x_mm": 1, "y_mm": 1}]})",
                                   "caf\xE9\n"));
        c.add("missing-key",
              build_seed(0x00, R"({"qrs": [{"value_template": "{VAR11}"}]})", "x\n"));
        c.add("bad-layout", build_seed(0x00, R"({"fields": [{"name": "VAR1"}]})", "x\n"));
    }
    return 0;
}
