// The pre-flight check of what an input and a layout hide: rows and lines of the wrong shape,
// fixed-format lines read wrongly, template traps, text in another encoding, and names that
// differ from the right one by a letter's case or an invisible character. Each case is a layout
// and an input, and the report the check gives; valid inputs give none.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "cli_run.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;
using namespace std::string_literals;

// Runs the command-line check on small layouts and inputs written to a temporary folder, and
// compares its report and exit status with fixed text. A table-driven test walks CASES, each
// element of this type becoming layout.json and in.txt in a folder of its own. A second test
// builds 10,000 valid rows and as many valid lines with the same layouts, so a rule made stricter
// for the first test fails here if it starts to flag good data. A third feeds the check through a
// named pipe, which can be read only once. The layout strings are shared, so a change to one moves
// the expected text of many cases.
struct Case {
    // Put into the trace of a failure, as the cases share one loop and a source line alone would
    // not tell them apart.
    const char* what;
    // JSON text, saved as layout.json. Findings about the layout itself start with that name,
    // those about a record with in.txt and a line number.
    std::string layout;
    // The exact bytes of in.txt. UTF-16 cases hold NUL bytes, so their literals need the s suffix:
    // built from a plain literal, the string would end at the first NUL, and "\xFF\xFEn\0a" would
    // shrink to three bytes. A literal is split after a hex escape when a hex digit follows, as in
    // "\xE7" "a", or the escape would swallow the letter. For a like reason a '1' after \0 is
    // written \x31, since \01 is one octal escape.
    std::string input;
    // The report's lines without their line ends: findings about the layout first, then those
    // about the input, and last the summary. The summary counts findings, not the records they
    // cover: the two rows split at a thousands separator share one line and count as 1 warning.
    std::vector<std::string> expected;
    // Must stay the last member, because most cases leave it out and take the empty default.
    // Values are quoted as a shell needs them: a bare ';' there would end the command.
    const char* args = "";  // after --input in.txt --layout layout.json
};

// A table layout of three columns, and a line layout that reads VAR fields between commas.
const std::string TABLE = R"({"has_header": true,
    "fields": [{"name": "name", "x_mm": 5, "y_mm": 10}, {"name": "price", "x_mm": 5, "y_mm": 20},
               {"name": "ean", "x_mm": 5, "y_mm": 30}]})";
// Without has_header the input is read as fixed-format lines, the first one a record too. VAR4
// lies beyond the commas that follow VAR2, so a comma more or fewer changes what it prints: in
// 'Cap,red', with 1 comma in place of 3, nothing is left for it.
const std::string LINES = R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10},
    {"name": "VAR2", "x_mm": 5, "y_mm": 20}, {"name": "VAR4", "x_mm": 5, "y_mm": 30}]})";

// VAR1 is the first 20 characters and VAR2 runs from there to the first comma, so later commas
// cannot change the label: 'Trousers,1,5,M' gives no finding here, though its comma count differs
// from its neighbours'. The column-width cases use this layout too, which leaves the width as the
// one thing to report.
const std::string VAR1_VAR2 = R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10},
    {"name": "VAR2", "x_mm": 5, "y_mm": 20}]})";

// The end of the message for a row that has 2 of TABLE's 3 columns; the cases put the file, line
// and severity before it. It names 'ean', so it fits only rows that stop after the price. This
// string and the layouts above must be defined before CASES, which copies them: globals of one
// source file are initialized in the order of their definitions.
const std::string SHORT_ROW =
    "the row holds 2 values, the header 3 columns, so 'ean' is empty on its label: a delimiter "
    "is missing, or a line break inside a value that is not quoted ends the row early";

// Line numbers and offsets in the expected text follow from the input's bytes, so an edit to an
// input means counting again. Offsets start at 0 and run over the whole file: the header
// 'name,price,ean' and its line end take 15 bytes and 'Cal' 3 more, which puts byte 0xe7 at offset
// 18. In the UTF-16 case without a mark, 7 characters of 2 bytes come first, hence offset 14. In
// the one of ASCII letters alone, the NUL after the line feed's byte makes a second line, hence 2
// records.
const Case CASES[] = {
    // Rows of the wrong shape.
    {"a decimal comma in an unquoted value splits the row",
     TABLE, "name,price,ean\nShirt,49,90,7891234567895\nCap,\"12,50\",7891234567895\n",
     {"in.txt:2: warning: the row holds 4 values, the header 3 columns: '49' and '90' look like "
      "one number, '49,90', split at its decimal comma: quote the value (\"49,90\") or save the "
      "file with another delimiter",
      "checked 2 records: 0 errors, 1 warning"}},
    {"a thousands separator, on two rows: one line for both",
     TABLE, "name,price,ean\nSofa,R$ 1,299.00,1\nBed,R$ 2,450,2\nCap,12.50,3\n",
     {"in.txt:2: warning: the row holds 4 values, the header 3 columns: 'R$ 1' and '299.00' look "
      "like one number, 'R$ 1,299.00', split at its thousands separator: quote the value (\"R$ "
      "1,299.00\") or write it without the separator (in 2 records: lines 2, 3)",
      "checked 3 records: 0 errors, 1 warning"}},
    {"a quote after a blank is an ordinary character",
     TABLE, "name,price,ean\nShirt, \"Blue, large\",1\n",
     {"in.txt:2: warning: the row holds 4 values, the header 3 columns: value 2, ' \"Blue', has a "
      "blank before its opening quote: a quote counts only at the very start of a value, so "
      "this one is an ordinary character and the ',' inside the quotes splits the value; remove "
      "the blank after the delimiter",
      "checked 1 record: 0 errors, 1 warning"}},
    {"a comma inside an unquoted text, read with ';' as the delimiter too",
     TABLE, "name;price;ean\nShirt;9;blue;1\n",
     {"in.txt:2: warning: the row holds 4 values, the header 3 columns: a value holds the "
      "delimiter ';' without quotes, and is split at it: quote every value that holds it; past "
      "the last column, '1' prints nowhere",
      "checked 1 record: 0 errors, 1 warning"},
     "--delimiter ';'"},
    {"a row too short, and rows of delimiters alone",
     TABLE, "name,price,ean\nShirt,9\n,,\nCap,1,2\n , ,\n",
     {"in.txt:2: warning: " + SHORT_ROW,
      "in.txt:3: warning: the row holds only delimiters (',,'), so its label prints blank: "
      "delete the row (a spreadsheet saves rows that were once filled in, or formatted, this "
      "way) (in 2 records: lines 3, 5)",
      "checked 4 records: 0 errors, 2 warnings"}},
    {"a line break inside an unquoted value: two short rows that make one",
     TABLE, "name,price,ean\nShirt with\nlong sleeves,9,1\nCap,1,2\nSock,3\n",
     {"in.txt:2: warning: the row holds 1 value and the next, on line 3, 3 values, the header 3 "
      "columns: a line break inside a value that is not quoted likely splits one record in two, "
      "each printed on a label of its own; quote the value",
      "in.txt:5: warning: " + SHORT_ROW,
      "checked 4 records: 0 errors, 2 warnings"}},
    {"rows read before a quote that is never closed are told before the error",
     TABLE, "name,price,ean\nShirt,9\nCap,1,2\n\"Sock,3,4\n",
     {"in.txt:2: warning: " + SHORT_ROW, "in.txt:4: error: quoted field never closed",
      "checked 2 records: 1 error, 1 warning"}},
    {"a column named twice: the last one prints",
     TABLE, "name,price,name,ean\nShirt,9,Blue shirt,1\n",
     {"in.txt:1: warning: the header names the column 'name' twice (columns 1 and 3): the key "
      "'name' takes the value of column 3, the last, and the others print nowhere; rename all "
      "but one of them",
      "checked 1 record: 0 errors, 1 warning"}},
    {"empty values past the last column, as some programs end every row, lose nothing",
     TABLE, "name,price,ean\nShirt,9,1,\nCap,\"1,50\",2,,\n",
     {"checked 2 records: 0 errors, 0 warnings"}},
    {"a line with a comma more than the others: the VAR fields after it shift",
     LINES,
     "QM-01000            Shirt,blue,P,10\nQM-01001            Trousers,black,1,234.50,M\n"
     "QM-01002            Sock,white,G,5\nQM-01003            Cap,red\n",
     {"in.txt:2: warning: the line holds 4 commas, the other lines 3: a comma inside a value "
      "moves the VAR fields after it one place on, so each prints the next one's value; '1' and "
      "'234.50' look like one number, '1,234.50', split at its thousands separator: write it "
      "without the separator",
      "in.txt:4: warning: the line holds 1 comma, the other lines 3: 2 fields are missing, so "
      "the VAR fields after the gap move 2 places back and the last of them are empty",
      "checked 4 records: 0 errors, 2 warnings"}},
    {"lines of another comma count, read by a layout of VAR1 and VAR2 alone, print the same",
     VAR1_VAR2,
     "QM-01000            Shirt,blue,P\nQM-01001            Trousers,1,5,M\n"
     "QM-01002            Sock,white,G\n",
     {"checked 3 records: 0 errors, 0 warnings"}},

    // Fixed-format lines read wrongly.
    {"record lines read as a table by a layout of VAR keys alone: the first label is lost",
     R"({"has_header": true, "fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10},
                                        {"name": "VAR3", "x_mm": 5, "y_mm": 20}]})",
     "QM-01000            Shirt,blue,x\nQM-01007            Trousers,black,y\n",
     {"in.txt:1: warning: the header's first column, 'QM-01000            Shirt', looks like a "
      "record line, not a column name: \"has_header\" is true, so the file is read as a table "
      "whose first row names the columns (and is not printed); a file of fixed-format record "
      "lines needs \"has_header\": false",
      "checked 1 record: 0 errors, 1 warning"}},
    {"a first column 16 characters wide: VAR1 takes the start of VAR2",
     VAR1_VAR2, "QM-01000        Shirt,blue,P\nQM-01001        Trousers,black,M\n",
     {"in.txt:1: warning: the first column is 16 characters wide, not 20: VAR1 is the line's "
      "first 20 characters and VAR2 starts after them, so VAR1 is 'QM-01000        Shir' and "
      "VAR2 't' (VAR1 holds the start of VAR2): pad the first column with blanks to exactly 20 "
      "characters (in 2 records: lines 1, 2)",
      "checked 2 records: 0 errors, 1 warning"}},
    {"a first column 25 characters wide: a long VAR1's end starts VAR2",
     VAR1_VAR2,
     "QM-01000-LONG-CODE-XY    Shirt,blue,P\nQM-01001                 Trousers,black,M\n"
     "QM-01002                 Sock,white,G\n",
     {"in.txt:1: warning: the first column is 25 characters wide, not 20: VAR1 is the line's "
      "first 20 characters and VAR2 starts after them, so VAR1 is 'QM-01000-LONG-CODE-X' and "
      "VAR2 'Y    Shirt' (VAR2 starts with the end of VAR1): pad the first column with blanks "
      "to exactly 20 characters",
      "checked 3 records: 0 errors, 1 warning"}},
    {"a VAR1 of exactly 20 characters and one with double blanks inside are as they must be",
     VAR1_VAR2,
     "QM-01000-LONG-CODE-XShirt,blue,P\nQM  01001           Trousers,black,M\n"
     "QM-01002-LONG-CODE-XSock  long,white,G\nQM-01003-LONG-CODE-XCap,red,G\n",
     {"checked 4 records: 0 errors, 0 warnings"}},

    // Template traps.
    {"doubled braces print a brace each, ${key} a '$' before the value",
     R"({"has_header": true,
         "qrs": [{"value_template": "https://x.example/p/{{code}}?lot=${lot}", "x_mm": 5,
                  "y_mm": 5, "size_mm": 20}],
         "barcodes": [{"value_template": "{{ean}}", "x_mm": 40, "y_mm": 5},
                      {"value_template": "${ean}", "x_mm": 40, "y_mm": 25}]})",
     "code,lot,ean\nQM-1,L1,4006381333931\n",
     {"layout.json: warning: QR code qrs[0] 'https://x.example/p/{{code}}?lot=${lot}': value "
      "template \"https://x.example/p/{{code}}?lot=${lot}\": {{code}} prints the text {code}, "
      "braces and all: in a template a doubled brace stands for one brace; write {code} for the "
      "record's value of 'code'",
      "layout.json: warning: QR code qrs[0] 'https://x.example/p/{{code}}?lot=${lot}': value "
      "template \"https://x.example/p/{{code}}?lot=${lot}\": ${lot} prints a '$' and then the "
      "value of 'lot': a key is written {lot} alone; drop the '$' unless it is meant to print",
      "layout.json: warning: barcode barcodes[0] '{{ean}}': value template \"{{ean}}\": {{ean}} "
      "prints the text {ean}, braces and all: in a template a doubled brace stands for one "
      "brace; write {ean} for the record's value of 'ean'",
      "in.txt:2: warning: barcode barcodes[0] '{{ean}}': value has 0 digits, not 12 or 13: no "
      "barcode is printed (value: \"{ean}\")",
      "checked 1 record: 0 errors, 4 warnings"}},
    {"a template key with a blank at an end, and literal braces that are meant",
     R"({"has_header": true,
         "qrs": [{"value_template": "{ code}|{{x}", "x_mm": 5, "y_mm": 5, "size_mm": 20}],
         "barcodes": [{"value_template": "{ean }", "x_mm": 40, "y_mm": 5}]})",
     "code,ean\nQM-1,4006381333931\n",
     {"in.txt:2: error: QR code qrs[0] '{ code}|{{x}': value template \"{ code}|{{x}\": the "
      "record has no key ' code'; did you mean 'code'? The name in the layout starts with a "
      "blank",
      "in.txt:2: error: barcode barcodes[0] '{ean }': value template \"{ean }\": the record has "
      "no key 'ean '; did you mean 'ean'? The name in the layout ends with a blank",
      "checked 1 record: 2 errors, 0 warnings"}},

    // Names that print alike.
    {"a column whose name ends with a blank or a no-break space",
     R"({"has_header": true, "fields": [{"name": "name", "x_mm": 5, "y_mm": 10},
                                        {"name": "lot", "x_mm": 5, "y_mm": 20},
                                        {"name": "ean", "x_mm": 5, "y_mm": 30}]})",
     "name ,lot\xC2\xA0,ean\xC2\xA0" "code\nShirt,L1,1\n",
     {"in.txt:2: warning: text field fields[0] 'name': 'name' is not a column; did you mean "
      "'name '? The column's name ends with a blank. The field prints empty on every label",
      "in.txt:2: warning: text field fields[1] 'lot': 'lot' is not a column; did you mean "
      "'lot\\u00A0'? The column's name ends with a no-break space (\\u00A0). The field prints "
      "empty on every label",
      "in.txt:2: warning: text field fields[2] 'ean': 'ean' is not a column (the columns are "
      "'name ', 'lot\\u00A0' and 'ean\\u00A0code'). The field prints empty on every label",
      "checked 1 record: 0 errors, 3 warnings"}},
    {"a name in the layout with a no-break space where the column has a blank",
     R"({"has_header": true, "fields": [{"name": "unit\u00a0price", "x_mm": 5, "y_mm": 10}]})",
     "unit price,code\n9,1\n",
     {"in.txt:2: warning: text field fields[0] 'unit\xC2\xA0price': 'unit\\u00A0price' is not "
      "a column; did you mean 'unit price'? The name in the layout holds a no-break space "
      "(\\u00A0) where the column's name has a blank. The field prints empty on every label",
      "checked 1 record: 0 errors, 1 warning"}},

    // Encodings: what the bytes look like when they do not decode, and the marks another
    // encoding leaves in a text that does.
    {"a Latin-1 or Windows-1252 byte read as UTF-8",
     TABLE, "name,price,ean\nCal\xE7" "a,9,1\n",
     {"in.txt:2: error: cannot decode byte 0xe7 at offset 18 as utf-8; the byte stands alone "
      "where UTF-8 would need more: the file looks saved in a single-byte encoding, "
      "Windows-1252 or Latin-1, as older programs save (--encoding cp1252)",
      "checked 0 records: 1 error, 0 warnings"}},
    {"a spreadsheet's Unicode text: UTF-16 with a byte-order mark, split by tabs",
     TABLE, "\xFF\xFEn\0a\0m\0e\0\t\0p\0\n\0\xE7\0a\0\t\0\x31\0\n\0"s,
     {"in.txt:1: error: cannot decode byte 0xff at offset 0 as utf-8; the file starts with a "
      "UTF-16 byte-order mark: it is UTF-16 text (--encoding utf-16 and --delimiter $'\\t', for "
      "the tabs its first line holds)",
      "checked 0 records: 1 error, 0 warnings"}},
    {"UTF-16 without a byte-order mark that does not decode as UTF-8",
     TABLE, "n\0a\0m\0e\0,\0p\0\n\0\xE7\0a\0,\0\x31\0\n\0"s,
     {"in.txt:2: error: cannot decode byte 0xe7 at offset 14 as utf-8; the file holds a NUL "
      "byte beside each of its letters: it is UTF-16 text without a byte-order mark (--encoding "
      "utf-16le)",
      "checked 0 records: 1 error, 0 warnings"}},
    {"UTF-16 of ASCII letters alone, which decodes as UTF-8 with NULs",
     R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10}]})", "Q\0M\0,\0x\0\n\0"s,
     {"in.txt:1: warning: the text holds NUL bytes between its letters: it is UTF-16 text read "
      "as utf-8 (--encoding utf-16le)",
      "in.txt:1: warning: text field fields[0] 'VAR1': no font can show U+0000: "
      "printed as '?' (in 2 records: lines 1, 2)",
      "checked 2 records: 0 errors, 2 warnings"}},
    {"Windows-1252 quotes read as Latin-1: C1 control characters",
     TABLE, "name,price,ean\n\x93" "Blue\x94,9,1\n",
     {"in.txt:2: warning: the text holds U+0093, a control character that prints as nothing, "
      "where Windows-1252 has '\xE2\x80\x9C': the file looks like Windows-1252 text read as "
      "Latin-1 (--encoding cp1252)",
      "in.txt:2: warning: text field fields[0] 'name': no font can show U+0093, "
      "U+0094: printed as '?' (value: \"\\u0093Blue\\u0094\")",
      "checked 1 record: 0 errors, 2 warnings"},
     "--encoding latin1"},
    {"UTF-8 read as a single-byte encoding, and UTF-8 converted twice",
     TABLE, "name,price,ean\nCal\xC3\xA7" "a,9,1\nS\xC3\x83O,1,2\n",
     {"in.txt:2: warning: the text holds '\xC3\x83\xC2\xA7', which is how UTF-8's "
      "'\xC3\xA7' reads in a single-byte encoding: the file is UTF-8 (--encoding utf-8)",
      "checked 2 records: 0 errors, 1 warning"},
     "--encoding cp1252"},
    {"text converted to UTF-8 twice over",
     TABLE, "name,price,ean\nCal\xC3\x83\xC2\xA7" "a,9,1\n",
     {"in.txt:2: warning: the text holds '\xC3\x83\xC2\xA7', which is how UTF-8's "
      "'\xC3\xA7' reads in a single-byte encoding: the text was converted to UTF-8 twice "
      "over; save it again as UTF-8 from the program that made it",
      "checked 1 record: 0 errors, 1 warning"}},
    {"accents and capitals of Portuguese in UTF-8 are as they must be",
     TABLE, "name,price,ean\nS\xC3\x83O PAULO,9,1\nCal\xC3\xA7\xC3\xA3o \xC2\xAB" "A\xC2\xBB,1,2\n",
     {"checked 2 records: 0 errors, 0 warnings"}},

    // Did you mean, beyond the input's keys. The folder holds logo.png and mark.svg.
    {"a layout key the build does not know",
     R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10, "fontsize": 8}]})", "a,b\n",
     {"layout.json: error: FieldConfig: unknown key 'fontsize' (fields[0]); did you mean "
      "'font_size'?",
      "checked 0 records: 1 error, 0 warnings"}},
    {"top-level keys a letter from a layout key are left out; a comment is as it is meant",
     R"({"has_headers": true, "comment": "for the shop", "field": [{"name": "name"}],
         "fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10}]})",
     "a,b\n",
     {"layout.json: warning: the top-level key \"field\" is not a layout key, so the build "
      "leaves it out as a comment (did you mean \"fields\"?)",
      "layout.json: warning: the top-level key \"has_headers\" is not a layout key, so the "
      "build leaves it out as a comment (did you mean \"has_header\"?)",
      "checked 1 record: 0 errors, 2 warnings"}},
    {"a layout key nothing is close to",
     R"({"qr": {"field": "VAR1", "colour": "red"}})", "a,b\n",
     {"layout.json: error: QRConfig: unknown key 'colour' (qr)",
      "checked 0 records: 1 error, 0 warnings"}},
    {"values spelt otherwise, and a corner a picture has no anchor for",
     R"({"page": {"width_mm": 100, "height_mm": 60, "orientation": "landscap"},
         "fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10, "align": "centre"}],
         "images": [{"file": "logo.png", "x_mm": 40, "y_mm": 5, "width_mm": 10,
                     "anchor": "top-right"}]})",
     "a,b\n",
     {"layout.json: warning: page orientation \"landscap\" has no meaning, so the page is made "
      "portrait; the values are \"portrait\" and \"landscape\" (did you mean \"landscape\"?)",
      "layout.json: warning: text field fields[0] 'VAR1': align \"centre\" has no meaning, so "
      "the text is left-aligned; the values are \"left\", \"center\" and \"right\" (did you "
      "mean \"center\"?)",
      "layout.json: warning: picture images[0] 'logo.png': anchor \"top-right\" has no meaning, "
      "so y_mm is measured from the bottom edge to the picture's bottom; the values are "
      "\"bottom-left\" and \"top-left\" (did you mean \"top-left\"? x_mm places the picture's "
      "left edge, whichever side it is for)",
      "checked 1 record: 0 errors, 3 warnings"}},
    {"a picture named in another case than its file, and an SVG drawing",
     R"({"images": [{"file": "Logo.PNG", "x_mm": 5, "y_mm": 5, "width_mm": 10},
                    {"file": "mark.svg", "x_mm": 20, "y_mm": 5, "width_mm": 10}]})",
     "a,b\n",
     {"in.txt:1: warning: picture images[0] 'Logo.PNG': Image not found: Logo.PNG (Logo.PNG: "
      "cannot open image (No such file or directory)); the folder holds 'logo.png', whose name "
      "differs only in case: the build opens the name exactly as the layout writes it",
      "in.txt:1: warning: picture images[1] 'mark.svg': Image not found: mark.svg (mark.svg: not "
      "a supported image format); an SVG drawing is not read: pictures are PNG, JPEG, GIF, TIFF, "
      "WebP or BMP files (save the drawing as PNG)",
      "checked 1 record: 0 errors, 2 warnings"}},
};

// Each pass writes the files, then runs the check on them, with nothing carried over from the case
// before. To cover a new mistake, add an element to CASES; the loop needs a change only if the
// case calls for another file in the folder.
TEST(CheckInput, EachHiddenMistakeIsNamedWithItsCause) {
    for (const Case& c : CASES) {
        // The comparison happens inside a helper, so without this a failure would point at the
        // same call whichever case it came from.
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that each case starts in a new folder. With one folder for
        // all, the copy of logo.png below would throw on the second pass, as copy_file refuses a
        // target that exists.
        TempDir dir;
        // The two file names are part of the expected text ("layout.json: warning: ...",
        // "in.txt:2: ..."), so they cannot be changed here alone.
        write_file(dir / "layout.json", c.layout);
        // The bytes have to reach the file unaltered, NULs and invalid UTF-8 included, since the
        // encoding cases expect exact offsets.
        write_file(dir / "in.txt", c.input);
        // Two cases rely on this file. The one with the anchor "top-right" needs a picture that
        // opens, so that the anchor is its only finding about it; the one with 'Logo.PNG' needs a
        // name that differs only in case, and a file system that tells the two apart.
        fs::copy_file(fs::path(LABELGEN_SOURCE_DIR) / "data" / "logo.png", dir / "logo.png");
        // The file has to exist: the case expects "not a supported image format" for it, where a
        // missing file would be reported as one that cannot be opened.
        write_file(dir / "mark.svg",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>\n");
        // The expected lines name files without a folder, so the temporary path, different on each
        // run, must not show in the report.
        expect_check_report(dir.path(), c.expected, c.args);
    }
}

// A clean table of 10,000 rows, of the kinds a spreadsheet writes (quoted decimal commas,
// accents, an empty value now and then), and as many fixed-format lines (VAR1 of every width up
// to 20, empty fields) give no finding.
TEST(CheckInput, AValidLargeInputGivesNoFinding) {
    // One folder serves both runs, as the two inputs and the two layouts have different names.
    TempDir dir;
    // The same layouts as in the cases above, so that the rules which fire there are the ones
    // shown to stay silent here.
    write_file(dir / "table.json", TABLE);
    write_file(dir / "lines.json", LINES);
    // The names must match the three fields of TABLE, or each field without a column would bring a
    // warning.
    std::string csv = "name,price,ean\n";
    // Starts without a header, as LINES does not set has_header: a first line of names would be
    // checked as a record and make the count 10,001.
    std::string lines;
    // Both texts grow in the same pass, one row and one line for each i, so the two runs expect
    // the same count.
    for (int i = 0; i < 10000; ++i) {
        // Row 100 reads 'Camiseta algodão 100,"3,20",4006381333931': 100 % 97 is 3, and 10 + 100 %
        // 90 is 20. Adding 10 keeps two digits after the decimal comma, 10 to 99. The quotes keep
        // that comma inside the value. When i is a multiple of 13 the last value is empty but its
        // delimiter stays, so the row still holds 3 values and is not a short one.
        csv += "Camiseta algod\xC3\xA3o " + std::to_string(i) + ",\"" + std::to_string(i % 97) +
               "," + std::to_string(10 + i % 90) + "\"," + (i % 13 == 0 ? "" : "4006381333931") +
               "\n";
        // Only a starting text; the next two steps set its length.
        std::string code = "QM-" + std::to_string(i);
        // Gives widths from 3 to 20 in turn, cutting or filling as needed: i = 0 cuts 'QM-0' to
        // 'QM-', i = 5 makes 'QM-5XXXX', and i = 17 fills all 20 characters, leaving no blank
        // before VAR2.
        code.resize(3 + static_cast<std::size_t>(i % 18), 'X');
        // Pads to the 20 characters VAR1 takes; the code is never longer, so nothing is cut.
        // Without this step a short code would let VAR1 run into VAR2, which the check reports.
        code.resize(20, ' ');
        // Every line holds exactly 3 commas, so none departs from the others' count, and the
        // number after 'P' is left out when i is a multiple of 7. For i = 8 the part after the
        // first column is 'Calça 8,azul,P3,10'.
        lines += code + "Cal\xC3\xA7" "a " + std::to_string(i) + ",azul,P" +
                 (i % 7 == 0 ? "" : std::to_string(i % 5)) + ",10\n";
    }
    write_file(dir / "in.csv", csv);
    write_file(dir / "in.txt", lines);
    // Each input goes with its own layout: the table with the one that has a header, the lines
    // with the one of VAR fields.
    for (const char* args :
         {"--input in.csv --layout table.json", "--input in.txt --layout lines.json"}) {
        // Tells which of the two runs failed, as both are held to the same expectations.
        SCOPED_TRACE(args);
        // The std::string is needed for the +, which does not join two C strings.
        const CliRun r = run_cli(dir, std::string("--check ") + args);
        // Compares the whole output, so a single finding fails the test and the message shows it.
        // The header row is not counted as a record.
        EXPECT_EQ(r.out, "checked 10000 records: 0 errors, 0 warnings\n");
        // The status alone would not be enough: the check also ends with 0 when it has only
        // warnings.
        EXPECT_EQ(r.status, 0);
    }
}

// The hint on bytes that do not decode reads the input's start again: a named pipe was read
// once, and opening it again would wait for a writer that never comes. The error stands alone.
TEST(CheckInput, AnUndecodablePipeIsNotOpenedAgain) {
    // The pipe lives in a folder of its own, so its name cannot clash with one from another run.
    TempDir dir;
    write_file(dir / "layout.json", TABLE);
    // Fatal on failure, because without the pipe the shell's redirection below would create an
    // ordinary file of that name, and the test would no longer be about a pipe.
    ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    // The writer runs in the background because opening a pipe for writing waits until someone
    // opens it for reading; in the foreground the shell would never get to the check. Once printf
    // ends, the reader meets the end of the input and no writer is left, so a second opening would
    // hang until timeout stops it after 20 seconds. The doubled backslashes leave the escapes to
    // printf, where octal 347 is byte 0xe7. Messages on stderr are dropped, which leaves only the
    // report to compare.
    const RunResult r = run("cd " + quote(dir.path().string()) +
                            " && { printf 'name,price,ean\\nCal\\347a,9,1\\n' > in.fifo & } && "
                            "timeout 20 " + quote(LABELGEN_CLI) +
                            " --check --input in.fifo --layout layout.json 2>/dev/null");
    // The same record in an ordinary file, in CASES, gets a hint about single-byte encodings after
    // 'as utf-8'; here the line must end there. The offset is again 18, 15 bytes of header and 3
    // of 'Cal', so the place of the error is still known without reading the input again.
    EXPECT_EQ(r.output, "in.fifo:2: error: cannot decode byte 0xe7 at offset 18 as utf-8\n"
                        "checked 0 records: 1 error, 0 warnings\n");
    // 1 is the check's own status for a report with an error. A run stopped by timeout would end
    // with 124, so this also tells a hang from an answer.
    EXPECT_EQ(r.status, 1);
}

}  // namespace
