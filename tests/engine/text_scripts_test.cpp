// Texts in every script a record may hold: drawn from embedded fonts, shaped, given back by a
// reader's text extraction as the record holds them, measured by the font that draws them.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>

#include "cli_run.hpp"
#include "drawing.hpp"
#include "pdf/canvas.hpp"
#include "run_listener.hpp"
#include "support.hpp"
#include "utf8.hpp"

namespace {

using namespace testsupport;
using fs::path;

const std::string FONT_DIR = LABELGEN_FONT_DIR;

// The glyph ids the content shows from embedded fonts ("[<0012 0034> -5 <0056>] TJ"), in the
// order drawn. Scanned by hand: a regular expression overflows the stack on a whole file.
std::vector<int> glyph_ids(const std::string& content) {
    std::vector<int> ids;
    for (std::size_t end = content.find("] TJ"); end != std::string::npos;
         end = content.find("] TJ", end + 1)) {
        const std::size_t open = content.rfind('[', end);
        if (open == std::string::npos) continue;
        bool in_hex = false;
        std::string digits;
        for (std::size_t i = open + 1; i < end; ++i) {
            const char c = content[i];
            if (c == '<') {
                in_hex = true;
                digits.clear();
            } else if (c == '>') {
                in_hex = false;
                for (std::size_t k = 0; k + 4 <= digits.size(); k += 4) {
                    ids.push_back(std::stoi(digits.substr(k, 4), nullptr, 16));
                }
            } else if (in_hex && std::isxdigit(static_cast<unsigned char>(c))) {
                digits += c;
            }
        }
    }
    return ids;
}

// What a text extraction gives for one page, without the direction marks poppler puts around
// right-to-left words (U+202A..U+202E) and the line and page ends.
std::string page_text(const path& pdf, int page) {
    const RunResult r = run("pdftotext -enc UTF-8 -f " + std::to_string(page) + " -l " +
                            std::to_string(page) + " " + quote(pdf.string()) + " -");
    std::string s = r.output;
    for (const char* mark : {"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",
                             "\xE2\x80\xAE"}) {
        for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.erase(at, 3);
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == '\f' || s.back() == ' ')) s.pop_back();
    return s;
}

// One record of each script, and what a reader gives back: the record, but for a character no
// font has, which prints as '?' and is named by the check.
const struct Script {
    const char* name;
    const char* text;
    const char* extracted;  // null: the text itself
} SCRIPTS[] = {
    {"Portuguese", "Promoção de verão à vista", nullptr},
    {"Polish", "Zażółć gęślą jaźń Łódź", nullptr},
    {"Czech", "Příliš žluťoučký kůň úpěl ďábelské ódy", nullptr},
    {"Turkish", "İstanbul'da ılık şöyle ğüç", nullptr},
    {"Greek", "Ωμέγα άλφα και ψυχή", nullptr},
    {"Russian", "Москва Красная площадь", nullptr},
    {"Japanese", "東京都渋谷区 ひらがな カタカナ", nullptr},
    {"Chinese", "北京市朝阳区", nullptr},
    {"Hebrew", "שלום עולם", nullptr},
    {"Arabic", "مرحبا بالعالم", nullptr},
    {"Hindi", "नमस्ते दुनिया", nullptr},
    {"emoji no font has", "Box \xF0\x9F\x93\xA6", "Box ?"},
};

class TextScripts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string csv = "name\n";
        for (const Script& s : SCRIPTS) csv += std::string(s.text) + "\n";
        write_file(dir.path() / "in.csv", csv);
        write_file(dir.path() / "layout.json",
                   R"({"page": {"width_mm": 200, "height_mm": 30, "orientation": "landscape"}, "has_header": true,
                       "fields": [{"name": "name", "x_mm": 5, "y_mm": 12, "font_size": 12},
                                  {"name": "name", "x_mm": 5, "y_mm": 24, "font_size": 12,
                                   "bold": true}]})");
    }
    TempDir dir;
};

TEST_F(TextScripts, EveryScriptExtractsAsTheRecordWithEmbeddedFontsAndNoMissingGlyph) {
    for (const int jobs : {1, 3}) {
        const std::string out = "out" + std::to_string(jobs) + ".pdf";
        const CliRun r = run_cli(dir, "--input in.csv --layout layout.json --output - --jobs " +
                                          std::to_string(jobs) + " >" + out);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // The fonts are written once, at the end, from the glyphs of the whole build.
    EXPECT_EQ(read_file(dir.path() / "out1.pdf"), read_file(dir.path() / "out3.pdf"));
    const path pdf = dir.path() / "out1.pdf";
    EXPECT_EQ(run("qpdf --check " + quote(pdf.string()) + " >/dev/null 2>&1").status, 0);

    int page = 1;
    for (const Script& s : SCRIPTS) {
        const std::string want = s.extracted ? s.extracted : s.text;
        EXPECT_EQ(page_text(pdf, page), want + "\n" + want) << s.name;
        ++page;
    }

    // Every font but the standard ones is embedded, and drawn from by glyph id: the glyph of
    // a missing character (id 0, the empty box) is never among those shown.
    const RunResult fonts = run("pdffonts " + quote(pdf.string()));
    int embedded = 0;
    std::istringstream lines(fonts.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CID TrueType") == std::string::npos) continue;
        EXPECT_NE(line.find(" yes yes yes "), std::string::npos) << line;  // emb sub uni
        ++embedded;
    }
    // DejaVu Sans and its bold face, Noto Sans Devanagari and its bold, Droid Sans Fallback.
    EXPECT_EQ(embedded, 5) << fonts.output;
    const path qdf = dir.path() / "qdf.pdf";
    ASSERT_EQ(run("qpdf --qdf --object-streams=disable " + quote(pdf.string()) + " " +
                  quote(qdf.string()))
                  .status,
              0);
    const std::vector<int> ids = glyph_ids(read_file(qdf));
    EXPECT_GT(ids.size(), 100u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
}

TEST_F(TextScripts, RightToLeftAndDevanagariAreShapedAsHarfBuzzShapesThem) {
    const struct {
        const char* text;
        const char* font;
    } cases[] = {
        {"שלום עולם", "dejavu/DejaVuSans.ttf"},
        {"مرحبا بالعالم", "dejavu/DejaVuSans.ttf"},
        {"नमस्ते दुनिया", "noto/NotoSansDevanagari-Regular.ttf"},
    };
    for (const auto& c : cases) {
        pdf::Canvas canvas;
        labelgen::draw_text(canvas, c.text, 10, 10, 12);
        const RunResult shaped = run("hb-shape --no-glyph-names --no-positions --no-clusters " +
                                     quote(FONT_DIR + "/" + c.font) + " " + quote(c.text));
        ASSERT_EQ(shaped.status, 0) << "hb-shape (libharfbuzz-bin) is missing";
        std::vector<int> want;
        const std::string list = shaped.output.substr(1, shaped.output.find(']') - 1);
        std::istringstream ids(list);
        for (std::string id; std::getline(ids, id, '|');) want.push_back(std::stoi(id));
        EXPECT_EQ(glyph_ids(canvas.content()), want) << c.text;
    }
}

// The dark pixels of a binary PGM (P5) picture.
long dark_pixels(const path& pgm) {
    const std::string d = read_file(pgm);
    std::istringstream head(d);
    std::string magic;
    int w = 0, h = 0, max = 0;
    head >> magic >> w >> h >> max;
    const auto start = static_cast<std::size_t>(head.tellg()) + 1;
    if (magic != "P5" || d.size() < start + static_cast<std::size_t>(w) * static_cast<std::size_t>(h)) return -1;
    return std::count_if(d.begin() + static_cast<long>(start), d.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 128; });
}

TEST(TextBeyondWinAnsi, ARenderingHasTheInkOfTheShapersOwnRendering) {
    // A missing glyph would show as its box (or as nothing): the page, rendered by poppler,
    // is to hold the ink of the same text rendered by HarfBuzz's hb-view from the same face,
    // both at 96 pixels to the em (12 points at 576 dpi), without smoothing.
    const struct {
        const char* text;
        const char* font;
    } cases[] = {
        {"Zażółć gęślą jaźń Łódź", "dejavu/DejaVuSans.ttf"},
        {"Příliš žluťoučký kůň", "dejavu/DejaVuSans.ttf"},
        {"İstanbul'da ılık şöyle", "dejavu/DejaVuSans.ttf"},
        {"Ωμέγα άλφα και ψυχή", "dejavu/DejaVuSans.ttf"},
        {"Москва Красная площадь", "dejavu/DejaVuSans.ttf"},
        {"東京都渋谷区 ひらがな カタカナ", "droid/DroidSansFallbackFull.ttf"},
        {"北京市朝阳区", "droid/DroidSansFallbackFull.ttf"},
        {"שלום עולם", "dejavu/DejaVuSans.ttf"},
        {"مرحبا بالعالم", "dejavu/DejaVuSans.ttf"},
        {"नमस्ते दुनिया", "noto/NotoSansDevanagari-Regular.ttf"},
    };
    TempDir dir;
    std::string csv = "name\n";
    for (const auto& c : cases) csv += std::string(c.text) + "\n";
    write_file(dir.path() / "in.csv", csv);
    write_file(dir.path() / "layout.json",
               R"({"page": {"width_mm": 200, "height_mm": 30, "orientation": "landscape"},
                   "has_header": true,
                   "fields": [{"name": "name", "x_mm": 5, "y_mm": 15, "font_size": 12}]})");
    const CliRun r = run_cli(dir, "--input in.csv --layout layout.json --output - >out.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    int page = 1;
    for (const auto& c : cases) {
        const std::string n = std::to_string(page++);
        const path ours = dir.path() / ("page" + n + ".pgm");
        const path theirs = dir.path() / ("hb" + n + ".pgm");
        ASSERT_EQ(run("pdftoppm -gray -r 576 -aa no -aaVector no -singlefile -f " + n + " -l " +
                      n + " " + quote((dir.path() / "out.pdf").string()) + " " +
                      quote((dir.path() / ("page" + n)).string()))
                      .status,
                  0);
        ASSERT_EQ(run("hb-view --font-size=96 --margin=10 -O png " +
                      quote(FONT_DIR + "/" + c.font) + " " + quote(c.text) +
                      " | convert png:- -colorspace gray -threshold 50% " + quote(theirs.string()))
                      .status,
                  0);
        const long want = dark_pixels(theirs);
        ASSERT_GT(want, 1000) << c.text;
        // Poppler puts 0.2 to 1 % more ink than hb-view. Arabic left unjoined has 30 % more,
        // Devanagari without its conjuncts 8 %, a face missing all boxes or nothing; a single
        // glyph's box (some 1.5 %) is what the glyph-0 test above finds.
        EXPECT_NEAR(static_cast<double>(dark_pixels(ours)), static_cast<double>(want),
                    0.02 * static_cast<double>(want))
            << "ours " << dark_pixels(ours) << " hb " << want
            << c.text;
    }
}

// Follows what draw_text tells of the text it drew.
struct Told : labelgen::RunListener {
    void text_drawn(std::string_view text, std::string_view drawn, std::size_t lost) override {
        shown = std::string(text.substr(0, utf8::prefix_bytes(text, drawn.size())));
        chars_lost = lost;
    }
    void text_placed(double x, double, double width, double) override {
        x_pt = x;
        width_pt = width;
    }
    std::string shown;
    std::size_t chars_lost = 0;
    double x_pt = 0.0;
    double width_pt = 0.0;
};

Told draw(std::string_view text, std::string_view align, std::optional<double> limit = {}) {
    pdf::Canvas c;
    Told told;
    labelgen::draw_text(c, text, 100, 10, 10, false, align, limit, &told);
    return told;
}

TEST(TextBeyondWinAnsi, TruncationAndAlignmentUseTheWidthsOfTheFontThatDraws) {
    const double three = draw("Мос", "left").width_pt;
    const double four = draw("Моск", "left").width_pt;
    ASSERT_LT(three, four);
    // Helvetica would give '?' 5.56 points each; DejaVu Sans draws the Cyrillic letters.
    EXPECT_NE(three, 3 * 5.56);
    const Told cut = draw("Москва", "right", (three + four) / 2);
    EXPECT_EQ(cut.shown, "Мос");
    EXPECT_EQ(cut.chars_lost, 3u);
    EXPECT_DOUBLE_EQ(cut.width_pt, three);
    EXPECT_DOUBLE_EQ(cut.x_pt, 100 - three);  // a cut right-aligned text ends at the anchor
    // Exactly as wide as the limit stays whole; a right-to-left text loses its logical end.
    EXPECT_EQ(draw("Моск", "left", four).shown, "Моск");
    EXPECT_EQ(draw("שלום", "left", draw("של", "left").width_pt).shown, "של");
    EXPECT_EQ(draw("東京", "center", -1.0).shown, "");
}

TEST_F(TextScripts, AFontOfTheUsersOwnDrawsItsFieldAndAFileThatCannotBeReadFailsTheLoad) {
    // TrueType outlines, and PostScript ones (C059 of fonts-urw-base35, an OpenType CFF face).
    const struct {
        std::string source;
        const char* file;
        const char* kind;  // as pdffonts names the embedded font
        const char* name;
    } fonts[] = {
        {FONT_DIR + "/dejavu/DejaVuSansMono.ttf", "mono.ttf", "CID TrueType", "DejaVuSansMono"},
        {FONT_DIR + "/../opentype/urw-base35/C059-Roman.otf", "c059.otf", "CID Type 0C",
         "C059-Roman"},
    };
    write_file(dir.path() / "one.csv", "name\nWW Ωμέγα \xF0\x9F\x93\xA6\n");
    for (const auto& f : fonts) {
        fs::copy_file(f.source, dir.path() / f.file, fs::copy_options::overwrite_existing);
        write_file(dir.path() / "own.json",
                   R"({"page": {"width_mm": 100, "height_mm": 30, "orientation": "landscape"},
                       "has_header": true,
                       "fields": [{"name": "name", "x_mm": 5, "y_mm": 12, "font_file": ")" +
                       std::string(f.file) + R"("}]})");
        const CliRun r = run_cli(dir, "--input one.csv --layout own.json --output - >own.pdf");
        ASSERT_EQ(r.status, 0) << r.err;
        const path pdf = dir.path() / "own.pdf";
        EXPECT_EQ(page_text(pdf, 1), "WW Ωμέγα ?") << f.file;
        EXPECT_EQ(run("qpdf --check " + quote(pdf.string()) + " >/dev/null 2>&1").status, 0);
        const std::string listed = run("pdffonts " + quote(pdf.string())).output;
        EXPECT_NE(listed.find(f.name), std::string::npos) << listed;
        EXPECT_NE(listed.find(f.kind), std::string::npos) << listed;
        // The check names what neither that font nor the fallback fonts have.
        const CliRun check = run_cli(dir, "--check --input one.csv --layout own.json");
        EXPECT_NE(check.out.find("'name': no font can show U+1F4E6"), std::string::npos)
            << check.out;
    }

    for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
             {"nope.ttf", "No such file or directory"},
             {"one.csv", "not a TrueType or OpenType font"}}) {
        write_file(dir.path() / "bad.json",
                   R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 12, "font_file_bold": ")" +
                       file + R"("}]})");
        const CliRun bad = run_cli(dir, "--input one.csv --layout bad.json --output x.pdf");
        EXPECT_EQ(bad.status, 1);
        EXPECT_NE(bad.err.find("cannot read font file '" + file + "': " + reason),
                  std::string::npos)
            << bad.err;
        EXPECT_NE(bad.err.find("fields[0]"), std::string::npos) << bad.err;
    }
}

TEST_F(TextScripts, TheCheckFindsTheCharactersACodeHidesWhereTheFontThatDrawsPutsThem) {
    write_file(dir.path() / "ink.json",
               R"({"page": {"width_mm": 100, "height_mm": 40, "orientation": "landscape"},
                   "has_header": true,
                   "fields": [{"name": "name", "x_mm": 5, "y_mm": 20, "font_size": 14}],
                   "qrs": [{"field": "name", "x_mm": 30, "y_mm": 5, "size_mm": 25}]})");
    const struct {
        const char* text;
        const char* hidden;
    } cases[] = {
        {"Москва Красная площадь", "the middle of the text lies under QR code qrs[0] 'name', "
                                   "which is drawn over it: \"расная пл\" is hidden"},
        // Right to left: the text's start is at its right end, under the code.
        {"שלום עולם שלום", "the start of the text lies under QR code qrs[0] 'name', which is "
                           "drawn over it: \"שלום\" is hidden"},
    };
    for (const auto& c : cases) {
        write_file(dir.path() / "ink.csv", "name\n" + std::string(c.text) + "\n");
        const CliRun r = run_cli(dir, "--check --input ink.csv --layout ink.json");
        EXPECT_NE(r.out.find(c.hidden), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("text_charset"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("no font can show"), std::string::npos) << r.out;
    }
}

// The left edges of the words of page 1 that pdftotext -bbox finds, by word.
std::multimap<std::string, double> word_starts(const path& pdf) {
    const RunResult r = run("pdftotext -bbox -f 1 -l 1 " + quote(pdf.string()) + " -");
    std::multimap<std::string, double> words;
    const std::string key = "<word xMin=\"";
    for (std::size_t at = r.output.find(key); at != std::string::npos;
         at = r.output.find(key, at + 1)) {
        const double x0 = std::stod(r.output.substr(at + key.size()));
        const std::size_t open = r.output.find('>', at) + 1;
        words.emplace(r.output.substr(open, r.output.find('<', open) - open), x0);
    }
    return words;
}

TEST_F(TextScripts, TheProofBoxesATextAsWideAsTheFontThatDrawsIt) {
    write_file(dir.path() / "proof.json",
               R"({"page": {"width_mm": 100, "height_mm": 30, "orientation": "landscape"},
                   "has_header": true,
                   "fields": [{"name": "name", "x_mm": 90, "y_mm": 20, "font_size": 14,
                               "align": "right"}]})");
    write_file(dir.path() / "one.csv", "name\nМосква\n");
    const CliRun r = run_cli(dir, "--proof --input one.csv --layout proof.json --output p.pdf");
    ASSERT_EQ(r.status, 0) << r.err;
    path pdf;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().rfind("p_proof_", 0) == 0) pdf = e.path();
    }
    const auto words = word_starts(pdf);
    // The box, and the name above it, start where the right-aligned text does.
    ASSERT_EQ(words.count("Москва"), 1u);
    ASSERT_EQ(words.count("fields[0]"), 1u);
    EXPECT_NEAR(words.find("fields[0]")->second, words.find("Москва")->second, 0.6);
}

}  // namespace
