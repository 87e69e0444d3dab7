// The pre-flight check's findings beyond one record's values: each mistake an operator makes
// that a build prints wrong without a word (a key no record has, the wrong delimiter or mode,
// a value without a meaning, an element off the page, a byte-order mark, a picture found only
// beside the layout, a value empty everywhere), reported once per cause; and --strict.
#include <gtest/gtest.h>

#include "check.hpp"
#include "cli_run.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

// The command-line tests below all run through here, so a run differs only in its folder and in
// the text after "--check ". That text is passed on as it stands: a caller must already have
// quoted whatever needs it, as the tab-separated case does with --delimiter ';'. Files are named
// relative to dir, which is why the expected findings start with plain names such as in.txt:2.
CliRun run_check(const fs::path& dir, const std::string& args) {
    // The trailing blank separates the option from args; the README test cuts its commands off
    // after the same "--check ", so the two strings have to stay in step.
    return run_cli(dir, "--check " + args);
}

// U+FEFF as its three UTF-8 bytes. A hex escape takes in as many hex digits as follow it, so
// writing these bytes directly before the C of "Código" would read \xBFC as one oversized escape;
// joining a separate string avoids that. The same reason splits literals such as "C\xC3\xB3"
// "digo", where d is a hex digit. Like TURNED, it must be defined above CASES, which joins it into
// its texts while it is being initialized: objects in one file are initialized from top to bottom.
const std::string BOM = "\xEF\xBB\xBF";
// The note on every finding of an element placed for a 60 x 40 mm page built portrait.
const std::string TURNED =
    " (from the lower-left corner), the page 40 × 60 mm; the layout's 60 × 40 mm page is built "
    "as 40 × 60 mm because \"orientation\" is not \"landscape\" (the shorter side across)";

// One run of the check, with the files it reads and the whole report it must give. The table fills
// the members by position, so a new member belongs at the end with a default value; put elsewhere,
// it would shift the values of the existing rows.
struct Case {
    // Shown only when a case fails, through SCOPED_TRACE; it has no part in the run or the
    // comparison.
    const char* what;
    std::string layout;
    std::string input;
    std::string args;  // after --input in.txt --layout <layout>
    std::vector<std::string> expected;
    // Empty means no picture is copied. "." puts the layout and logo.png in the folder the check
    // runs in, so the relative name opens; "labels" puts both one level down, where the name is
    // found only from the layout's side. Being last and having a default lets most rows leave it
    // out.
    const char* layout_dir = "";  // a folder of its own for the layout, with logo.png beside it
};

// The figures in the expected lines can be worked out by hand. The 60 × 40 mm layout is built 40
// mm wide, so a centred field at x 30 with a 24 mm box spans 18 to 42 and passes the edge at 40.
// An EAN-13 is 95 modules across, so a 30 mm box gives 0.316 mm a module, and 11 of them to the
// left of x 2 reach -1.47. A 60 mm box over 178 modules gives the 0.337 mm of the GS1-128 finding.
const Case CASES[] = {
    {"a key no record has: the closest columns, once for all the records it touches",
     R"({"has_header": true,
         "fields": [{"name": "Preco", "x_mm": 5, "y_mm": 10}],
         "qrs": [{"field": "sku", "x_mm": 5, "y_mm": 5, "size_mm": 20}],
         "barcodes": [{"value_template": "{Cod}-{lot}", "x_mm": 30, "y_mm": 5, "width_mm": 38,
                       "height_mm": 10}]})",
     "C\xC3\xB3" "digo,Pre\xC3\xA7o,SKU,lot\n1,2.50,A1,L1\n2,3.10,A2,L2\n", "",
     {"in.txt:2: warning: text field fields[0] 'Preco': 'Preco' is not a column; did you mean "
      "'Pre\xC3\xA7o'? The field prints empty on every label (in 2 records: lines 2, 3)",
      "in.txt:2: warning: QR code qrs[0] 'sku': 'sku' is not a column; did you mean 'SKU'? No "
      "QR code is printed (in 2 records: lines 2, 3)",
      "in.txt:2: error: barcode barcodes[0] '{Cod}-{lot}': value template \"{Cod}-{lot}\": the "
      "record has no key 'Cod' (the columns are 'C\xC3\xB3" "digo', 'Pre\xC3\xA7o', 'SKU' and "
      "'lot') (in 2 records: lines 2, 3)",
      "checked 2 records: 1 error, 2 warnings"}},
    {"a column whose accents are stored as combining marks (decomposed), as some programs "
     "save names: the same-looking column, and what differs",
     R"({"has_header": true,
         "fields": [{"name": "Pre\u00e7o", "x_mm": 5, "y_mm": 10}],
         "qrs": [{"value_template": "https://q.example/{C\u00f3digo}", "x_mm": 5, "y_mm": 20,
                  "size_mm": 15}]})",
     "Co\xCC\x81" "digo,Prec\xCC\xA7o\n1,2.50\n2,3.10\n", "",
     {"in.txt:2: warning: text field fields[0] 'Pre\xC3\xA7o': 'Pre\xC3\xA7o' is not a column; "
      "did you mean 'Prec\xCC\xA7o'? It differs only in how its accents are stored (a letter and "
      "a combining accent, or one character): write the name in the layout as the input has it, "
      "or save both in Unicode NFC. The field prints empty on every label (in 2 records: lines "
      "2, 3)",
      "in.txt:2: error: QR code qrs[0] 'https://q.example/{C\xC3\xB3" "digo}': value template "
      "\"https://q.example/{C\xC3\xB3" "digo}\": the record has no key 'C\xC3\xB3" "digo'; did "
      "you mean 'Co\xCC\x81" "digo'? It differs only in how its accents are stored (a letter and "
      "a combining accent, or one character): write the name in the layout as the input has it, "
      "or save both in Unicode NFC (in 2 records: lines 2, 3)",
      "checked 2 records: 1 error, 1 warning"}},
    {"a key that is not a VAR key in line mode",
     R"({"fields": [{"name": "VAR11", "x_mm": 5, "y_mm": 10},
                    {"name": "var2", "x_mm": 5, "y_mm": 20}]})",
     "a,b,c\n", "",
     {"in.txt:1: warning: text field fields[0] 'VAR11': 'VAR11' is not a VAR key; did you mean "
      "'VAR1', 'VAR10' or 'VAR15'? The field prints empty on every label",
      "in.txt:1: warning: text field fields[1] 'var2': 'var2' is not a VAR key; did you mean "
      "'VAR2', 'VAR1' or 'VAR3'? The field prints empty on every label",
      "checked 1 record: 0 errors, 2 warnings"}},
    {"a header split at the wrong character: the delimiter it suggests, the one cause of the "
     "keys missing",
     R"({"has_header": true, "fields": [{"name": "name", "x_mm": 5, "y_mm": 10}]})",
     "name;sku\nA;1\n", "",
     {"in.txt:1: warning: the header is one column, 'name;sku', which holds ';': the file looks "
      "split by ';', not by ',' (--delimiter ';')",
      "checked 1 record: 0 errors, 1 warning"}},
    {"a tab-separated table read with another delimiter",
     R"({"has_header": true, "fields": [{"name": "sku", "x_mm": 5, "y_mm": 10}]})",
     "name\tsku\nA\t1\n", "--delimiter ';'",
     {"in.txt:1: warning: the header is one column, 'name\\tsku', which holds a tab: the file "
      "looks split by a tab, not by ';' (--delimiter $'\\t')",
      "checked 1 record: 0 errors, 1 warning"}},
    {"fixed-format lines read as a one-column table",
     R"({"has_header": true, "fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10},
                                        {"name": "name", "x_mm": 5, "y_mm": 20}]})",
     "QM-01000            Camiseta\nQM-01007            Calca\n", "",
     {"in.txt:2: warning: text field fields[1] 'name': 'name' is not a column (the columns are "
      "'QM-01000            Camiseta'). The field prints empty on every label",
      "in.txt:1: warning: the table has a single column, 'QM-01000            Camiseta', and the "
      "layout names keys it lacks: \"has_header\" is true, so the file is read as a table "
      "whose first row names the columns (and is not printed); a file of fixed-format record "
      "lines needs \"has_header\": false",
      "checked 1 record: 0 errors, 2 warnings"}},
    {"fixed-format lines read as a one-column table by a layout of VAR keys only",
     R"({"has_header": true, "fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10}]})",
     "QM-01000            Camiseta\nQM-01007            Calca\n", "",
     {"in.txt:1: warning: the table has a single column, 'QM-01000            Camiseta', which "
      "looks like a record line, not a column name: \"has_header\" is true, so the file is "
      "read as a table whose first row names the columns (and is not printed); a file of "
      "fixed-format record lines needs \"has_header\": false",
      "checked 1 record: 0 errors, 1 warning"}},
    {"fixed-format record lines with commas read as a table: the header's padded first column",
     R"({"has_header": true, "fields": [{"name": "name", "x_mm": 5, "y_mm": 10}]})",
     "QM-01000            Camiseta,amarelo\nQM-01007            Calca,azul\n", "",
     {"in.txt:2: warning: text field fields[0] 'name': 'name' is not a column (the columns are "
      "'QM-01000            Camiseta' and 'amarelo'). The field prints empty on every label",
      "in.txt:1: warning: the header's first column, 'QM-01000            Camiseta', looks like a "
      "record line, not a column name: \"has_header\" is true, so the file is read as a table "
      "whose first row names the columns (and is not printed); a file of fixed-format record "
      "lines needs \"has_header\": false",
      "checked 1 record: 0 errors, 2 warnings"}},
    {"a table whose first column holds two blanks in a row is read as the layout asks",
     R"({"has_header": true, "fields": [{"name": "name", "x_mm": 5, "y_mm": 10}]})",
     "Lot  no,name\nL1,A\n", "", {"checked 1 record: 0 errors, 0 warnings"}},
    {"a one-column table that the layout reads whole is fine",
     R"({"has_header": true, "fields": [{"name": "code", "x_mm": 5, "y_mm": 10}]})",
     "code\n1\n", "", {"checked 1 record: 0 errors, 0 warnings"}},
    {"a table given to a line-mode layout: no line holds a comma",
     R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10},
                    {"name": "VAR3", "x_mm": 5, "y_mm": 20}]})",
     "name;sku;ean\nA;1;2\n", "",
     {"in.txt: warning: none of the 2 record lines holds a comma, so VAR3 to VAR18 are empty "
      "on every label: the lines look like a table split by ';', which needs \"has_header\": "
      "true and --delimiter ';'",
      "checked 2 records: 0 errors, 1 warning"}},
    {"a byte-order mark names the first column",
     R"({"has_header": true, "fields": [{"name": "C\u00f3digo", "x_mm": 5, "y_mm": 10}]})",
     BOM + "C\xC3\xB3" "digo,Nome\n1,A\n", "",
     {"in.txt:1: warning: the input starts with a byte-order mark (U+FEFF), so the first "
      "column is named '\\uFEFFC\xC3\xB3" "digo', not 'C\xC3\xB3" "digo'; save the file as "
      "UTF-8 without a byte-order mark",
      "in.txt:2: warning: text field fields[0] 'C\xC3\xB3" "digo': 'C\xC3\xB3" "digo' is not a "
      "column; the first column is 'C\xC3\xB3" "digo' behind the byte-order mark the file "
      "starts with: save the file as UTF-8 without a byte-order mark. The field prints empty on "
      "every label",
      "checked 1 record: 0 errors, 2 warnings"}},
    {"a byte-order mark starts VAR1",
     R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10}]})", BOM + "QM-01,x,y\n", "",
     {"in.txt:1: warning: the input starts with a byte-order mark (U+FEFF): it is the first of "
      "the 20 characters of VAR1 on this line, so VAR1 starts with it and VAR2 moves by one "
      "character; save the file as UTF-8 without a byte-order mark",
      "in.txt:1: warning: text field fields[0] 'VAR1': no font can show U+FEFF: "
      "printed as '?' (value: \"" + BOM + "QM-01,x,y\")",
      "checked 1 record: 0 errors, 2 warnings"}},
    {"values the layout does not know, and flags written as text",
     R"({"page": {"orientation": "Landscape"}, "has_header": "false", "vars_mode": "rows",
         "fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10, "align": "Right",
                     "uppercase": "no"}],
         "qrs": [{"field": "VAR1", "x_mm": 5, "y_mm": 50, "error_correction": "X"}],
         "barcodes": [{"field": "code", "type": "CODE128", "x_mm": 50, "y_mm": 100}],
         "images": [{"file": "logo.png", "x_mm": 5, "y_mm": 5, "width_mm": 10,
                     "anchor": "top"}]})",
     "code\n4006381333931\n", "",
     {"layout.json: warning: page orientation \"Landscape\" has no meaning, so the page is made "
      "portrait; the values are \"portrait\" and \"landscape\" (did you mean \"landscape\"?)",
      "layout.json: warning: text field fields[0] 'VAR1': align \"Right\" has no meaning, so "
      "the text is left-aligned; the values are \"left\", \"center\" and \"right\" (did you "
      "mean \"right\"?)",
      "layout.json: warning: QR code qrs[0] 'VAR1': error_correction \"X\" has no meaning, so "
      "level M is used; the values are \"L\", \"M\", \"Q\" and \"H\"",
      "layout.json: warning: barcode barcodes[0] 'code': type \"CODE128\" is not consulted; "
      "add \"symbology\": \"code128\" (the barcode is drawn as an EAN-13)",
      "layout.json: warning: picture images[0] 'logo.png': anchor \"top\" has no meaning, so "
      "y_mm is measured from the bottom edge to the picture's bottom; the values are "
      "\"bottom-left\" and \"top-left\" (did you mean \"top-left\"?)",
      "layout.json: warning: vars_mode \"rows\" is not \"row\", so every record's VAR fields "
      "come from the file's first line, not from its own row (did you mean \"row\"?)",
      "layout.json: warning: has_header is the text \"false\", which counts as true (every "
      "text but \"\" does): write false without quotes",
      "layout.json: warning: text field fields[0] 'VAR1': uppercase is the text \"no\", which "
      "counts as true (every text but \"\" does): write false without quotes",
      "checked 1 record: 0 errors, 8 warnings"},
     "."},
    {"elements off the page as the orientation rule makes it, and a quiet zone off the page",
     R"({"page": {"width_mm": 60, "height_mm": 40},
         "fields": [{"name": "VAR1", "x_mm": 45, "y_mm": 5},
                    {"name": "VAR1", "x_mm": 30, "y_mm": 30, "max_width_mm": 24,
                     "font_size": 8, "align": "center"}],
         "qrs": [{"field": "VAR1", "x_mm": 45, "y_mm": 5, "size_mm": 12}],
         "barcodes": [{"field": "VAR1", "x_mm": 2, "y_mm": 2, "width_mm": 30, "height_mm": 10},
                      {"field": "VAR1", "x_mm": 10, "y_mm": 20, "width_mm": 30,
                       "height_mm": 10, "rotate_deg": 90, "human_readable": false}],
         "images": [{"file": "logo.png", "x_mm": 20, "y_mm": 0, "width_mm": 30,
                     "anchor": "top-left"}]})",
     "4006381333931,x,\n", "",
     {"layout.json: warning: text field fields[0] 'VAR1': lies off the page, past its "
      "right edge: its anchor point (the baseline up to the capital height) is at x 45 mm, y "
      "35 to 37.53 mm" + TURNED,
      "layout.json: warning: text field fields[1] 'VAR1': lies partly off the page, past its "
      "right edge: its box, max_width_mm across, is x 18 to 42 mm, y 10 to 12.03 mm" + TURNED,
      "layout.json: warning: QR code qrs[0] 'VAR1': lies wholly off the page, past its right "
      "edge: its square is x 45 to 57 mm, y 5 to 17 mm" + TURNED,
      "layout.json: warning: picture images[0] 'logo.png': lies partly off the page, past its "
      "right edge: it is drawn at x 20 to 50 mm, y 25 to 40 mm" + TURNED,
      "layout.json: warning: barcode barcodes[0] 'VAR1': the quiet zone left of the bars (11 "
      "modules) falls off the page, past its left edge: x -1.47 to 2 mm, y 2 to 12 mm, the "
      "page 40 × 60 mm; scanners may not read the barcode",
      "in.txt:1: warning: barcode barcodes[0] 'VAR1': the quiet zone right of the bars lies "
      "under the text of text field fields[1] 'VAR1'; scanners may not read the barcode",
      "in.txt:1: warning: text field fields[0] 'VAR1': the start of the text lies under "
      "picture images[0] 'logo.png', which is drawn over it: \"400\" is hidden (value: "
      "\"4006381333931,x,\")",
      "in.txt:1: warning: text field fields[1] 'VAR1': the start of the text lies under the "
      "bars of barcode barcodes[0] 'VAR1', which are drawn over it: \"400638133\" is hidden, "
      "and scanners may not read the barcode (value: \"4006381333931,x,\")",
      "checked 1 record: 0 errors, 8 warnings"},
     "."},
    {"texts that run off the page: one cause for the records whose text is too long",
     R"({"page": {"width_mm": 40, "height_mm": 30, "orientation": "landscape"},
         "fields": [{"name": "VAR1", "x_mm": 20, "y_mm": 5, "font_size": 12}]})",
     "short,\nA much longer name,\nok,\nAnother long name,\n", "",
     {"in.txt:2: warning: text field fields[0] 'VAR1': the text runs off the page, past its "
      "right edge (the page is 40 × 30 mm) (in 2 records: lines 2, 4)",
      "checked 4 records: 0 errors, 1 warning"}},
    {"a quiet zone under another element",
     R"({"page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape"},
         "qrs": [{"field": "VAR1", "x_mm": 5, "y_mm": 5, "size_mm": 20}],
         "barcodes": [{"field": "VAR1", "x_mm": 26, "y_mm": 10, "width_mm": 38,
                       "height_mm": 10}]})",
     "4006381333931,\n", "",
     {"in.txt:1: warning: barcode barcodes[0] 'VAR1': the quiet zone left of the bars lies "
      "under QR code qrs[0] 'VAR1'; scanners may not read the barcode",
      "checked 1 record: 0 errors, 1 warning"}},
    {"a text that reaches into a barcode's quiet zone on some records",
     R"({"page": {"width_mm": 100, "height_mm": 60, "orientation": "landscape"},
         "fields": [{"name": "VAR3", "x_mm": 2, "y_mm": 45, "font_size": 8}],
         "barcodes": [{"field": "VAR1", "x_mm": 20, "y_mm": 10, "width_mm": 38,
                       "height_mm": 10}]})",
     "4006381333931,ab,\n4006381333931,and a long text,\n4006381333931,and more text,\n", "",
     {"in.txt:2: warning: barcode barcodes[0] 'VAR1': the quiet zone left of the bars lies "
      "under the text of text field fields[0] 'VAR3'; scanners may not read the barcode (in 2 "
      "records: lines 2, 3)",
      "in.txt:2: warning: text field fields[0] 'VAR3': the end of the text lies under the bars "
      "of barcode barcodes[0] 'VAR1', which are drawn over it: \"t\" is hidden, and scanners "
      "may not read the barcode (value: \"and a long text\")",
      "checked 3 records: 0 errors, 2 warnings"}},
    {"pictures found only beside the layout",
     R"({"page": {"background_image": "logo.png"},
         "images": [{"file": "logo.png", "x_mm": 5, "y_mm": 5, "width_mm": 10}]})",
     "a,\nb,\n", "",
     {"in.txt:1: warning: background 'logo.png': Background not found: logo.png (logo.png: "
      "cannot open image (No such file or directory)); it is beside the layout, as "
      "labels/logo.png, but the build opens relative paths from the folder it runs in: start "
      "it in labels or give the full path (in 2 records: lines 1, 2)",
      "in.txt:1: warning: picture images[0] 'logo.png': Image not found: logo.png (logo.png: "
      "cannot open image (No such file or directory)); it is beside the layout, as "
      "labels/logo.png, but the build opens relative paths from the folder it runs in: start "
      "it in labels or give the full path (in 2 records: lines 1, 2)",
      "checked 2 records: 0 errors, 2 warnings"},
     "labels"},
    {"values empty on every record, and a cause over many records lists its first lines",
     R"({"has_header": true,
         "fields": [{"name": "name", "x_mm": 5, "y_mm": 10},
                    {"name": "lot", "x_mm": 5, "y_mm": 20, "prefix": "Lot "}],
         "qrs": [{"value_template": "{lot}", "x_mm": 5, "y_mm": 30, "size_mm": 20}],
         "barcodes": [{"field": "ean", "x_mm": 50, "y_mm": 5}],
         "images": [{"file": "none.png", "x_mm": 5, "y_mm": 5, "width_mm": 10}]})",
     "name,lot,ean\na,,\nb,\n\nc,,\nd,,\ne,,\nf,,\n", "",
     {"in.txt:2: warning: picture images[0] 'none.png': Image not found: none.png (none.png: "
      "cannot open image (No such file or directory)) (in 6 records: lines 2, 3, 5, 6, 7, ...)",
      "in.txt:3: warning: the row holds 2 values, the header 3 columns, so 'ean' is empty on its "
      "label: a delimiter is missing, or a line break inside a value that is not quoted ends the "
      "row early",
      "in.txt: warning: text field fields[1] 'lot': the value is empty on every one of the 6 "
      "records: the field prints empty",
      "in.txt: warning: QR code qrs[0] '{lot}': the value is empty on every one of the 6 "
      "records: no QR code is printed",
      "in.txt: warning: barcode barcodes[0] 'ean': the value is empty on every one of the 6 "
      "records: no barcode is printed",
      "checked 6 records: 0 errors, 5 warnings"}},
    {"each symbology's own rules: a type naming another symbology, a value it refuses with its "
     "reason, a module below GS1's least",
     R"({"has_header": true, "page": {"width_mm": 150, "height_mm": 80, "orientation": "landscape"},
         "barcodes": [{"symbology": "gs1-128", "field": "gtin", "x_mm": 10, "y_mm": 40,
                       "width_mm": 60, "height_mm": 15},
                      {"type": "ITF-14", "field": "case", "x_mm": 80, "y_mm": 40,
                       "width_mm": 40, "height_mm": 10},
                      {"symbology": "code39", "type": "Code 128", "field": "lot", "x_mm": 80,
                       "y_mm": 10, "width_mm": 30, "height_mm": 10}]})",
     "gtin,case,lot\n(01)07891234567894(10)L1,4006381333931,abc\n"
     "(01)07891234567895(10)L2,4006381333931,LOT-7\n",
     "",
     {"layout.json: warning: barcode barcodes[1] 'case': type \"ITF-14\" is not consulted; add "
      "\"symbology\": \"itf14\" (the barcode is drawn as an EAN-13)",
      "layout.json: warning: barcode barcodes[2] 'lot': type \"Code 128\" is not consulted: the "
      "barcode is drawn as Code 39 (\"symbology\": \"code39\")",
      "in.txt:3: warning: barcode barcodes[0] 'gtin': modules of 0.337 mm (178 modules across 60 "
      "mm) are below the 0.495 mm GS1-128 needs by GS1's tables: a larger box gives larger "
      "modules (value: \"(01)07891234567895(10)L2\")",
      "in.txt:2: error: barcode barcodes[0] 'gtin': GS1-128 cannot encode "
      "\"(01)07891234567894(10)L1\": AI (01) position 14: wrong check digit '4', expected '5' "
      "(value: \"(01)07891234567894(10)L1\")",
      "in.txt:2: error: barcode barcodes[2] 'lot': Code 39 cannot encode \"abc\": it holds no "
      "small letters ('a'): write the value in capitals, or use \"code128\" (value: \"abc\")",
      "checked 2 records: 2 errors, 3 warnings"}},
    {"a Code 128's quiet zone, ten of the modules its value gives, under a text",
     R"({"has_header": true, "page": {"width_mm": 100, "height_mm": 50, "orientation": "landscape"},
         "fields": [{"name": "T", "x_mm": 41.5, "y_mm": 35, "font_size": 10}],
         "barcode": {"symbology": "code128", "field": "V", "x_mm": 10, "y_mm": 10,
                     "width_mm": 30, "height_mm": 10}})",
     "V,T\nQLM-42,Hello\n", "",
     {"in.txt:2: warning: barcode barcodes[0] 'V': the quiet zone right of the bars lies under "
      "the text of text field fields[0] 'T'; scanners may not read the barcode",
      "checked 1 record: 0 errors, 1 warning"}},
};

// Each case gets a folder of its own, is run once through the command line and is compared on exit
// status and on the whole report. Comparing the whole report means that an extra finding fails a
// case just as a missing one does, which is what makes the rows expecting only "0 errors, 0
// warnings" worth having.
TEST(CheckFindings, EachMistakeIsNamedOnceWithItsPlaceAndTheFix) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        // Made anew inside the loop, so that a logo.png or layout from one case cannot change what
        // the next one finds.
        TempDir dir;
        const fs::path layout_dir = dir / c.layout_dir;
        // For "" and "." this folder is already there, which create_directories accepts without an
        // error; for "labels" it has to be made before the layout can be written into it.
        fs::create_directories(layout_dir);
        write_file(layout_dir / "layout.json", c.layout);
        // The input stays in the run folder even when the layout has a folder of its own, so the
        // two paths differ in the "labels" case.
        write_file(dir / "in.txt", c.input);
        // Tests for an empty string by its first character, since layout_dir is a plain char
        // pointer. A picture copied for the other cases too would do harm to none of their layouts
        // that name no file, but a case naming logo.png must set layout_dir to get it.
        if (*c.layout_dir != '\0') {
            // The picture comes from the source tree, whose path the build passes in as a macro.
            // Its proportions matter: drawn 30 mm wide it is expected to be 15 mm high, from y 25
            // to 40, so another shape of logo would change that finding.
            fs::copy_file(fs::path(LABELGEN_SOURCE_DIR) / "data" / "logo.png",
                          layout_dir / "logo.png", fs::copy_options::overwrite_existing);
        }
        // Normalizing turns "./layout.json" into "layout.json", the name the expected lines of the
        // "." cases start with; an empty folder gives the same name, and "labels/layout.json"
        // stays as it is.
        const std::string layout_arg = (fs::path(c.layout_dir) / "layout.json").lexically_normal();
        const CliRun r =
            run_check(dir.path(), "--input in.txt --layout " + quote(layout_arg) + " " + c.args);
        // The exit status is derived from the expected lines, so a row cannot state a status that
        // contradicts its own findings.
        const bool errors = std::any_of(c.expected.begin(), c.expected.end(),
                                        [](const std::string& l) {
                                            // The colons on both sides matter: they match a
                                            // finding such as "in.txt:2: error: barcode ..." but
                                            // not the summary, where "checked 1 record: 0 errors"
                                            // also holds the word.
                                            return l.find(": error: ") != std::string::npos;
                                        });
        // Warnings alone leave the status at 0, because no row passes --strict. As an EXPECT it
        // lets the test go on, so a wrong status is still followed by the comparison of the report
        // that explains it.
        EXPECT_EQ(r.status, errors ? 1 : 0);
        expect_lines(r.out, c.expected);
    }
}

// The README shows checks of the files in examples/ (a realistic mistake, a misspelt template
// key) as they run: every command there gives the report printed beneath it.
TEST(CheckFindings, ReadmeExamplesAreTheReportsTheyShow) {
    // An absolute starting point, so the test finds README.md and examples/ whatever folder it is
    // started in.
    const fs::path source(LABELGEN_SOURCE_DIR);
    TempDir dir;
    // Copying a folder onto one that exists puts its contents there, not the folder itself. The
    // README's commands therefore run as if started inside examples/, and anything a run wrote
    // would land in the temporary copy.
    fs::copy(source / "examples", dir.path(), fs::copy_options::recursive);
    const std::vector<std::string> readme = lines_of(read_file(source / "README.md"));
    // Four blanks of Markdown code indentation, the prompt, and the program with --check as its
    // first option. A README command written in another form is passed over by the loop, and the
    // count at the end is what would show it.
    const std::string command = "    $ labelgen-cli --check ";
    std::size_t shown = 0;
    for (std::size_t i = 0; i < readme.size(); ++i) {
        // The scan goes on from the next line after a match; the report lines it then meets are
        // skipped here, as they do not start with the command.
        if (!readme[i].starts_with(command)) continue;
        std::string expected;
        // The report is taken to run until the first line without four leading blanks, or the end
        // of the README. Two commands need such a line between them, or the second would be read
        // as part of the first one's report.
        for (std::size_t k = i + 1; k < readme.size() && readme[k].starts_with("    "); ++k) {
            // Only the four blanks of the code block are cut, so deeper indentation in a report is
            // kept. Each line gets its newline back, which means the program's output has to end
            // with one too.
            expected += readme[k].substr(4) + "\n";
        }
        SCOPED_TRACE(readme[i]);
        // The command's own arguments are used, so a reader who types the line gets what is
        // tested. The output is compared as one string, and the exit status is left out, since the
        // README text shows none.
        EXPECT_EQ(run_check(dir.path(), readme[i].substr(command.size())).out, expected);
        ++shown;
    }
    // Without this count the test would pass with nothing compared if the README's layout or the
    // command prefix changed. Adding or removing an example there means changing the number here.
    EXPECT_EQ(shown, 3u);
}

// --strict fails on warnings; errors fail either way; a clean check passes either way.
TEST(CheckFindings, StrictCountsWarningsAsErrors) {
    // One folder serves all three layouts and both runs of each, since they share the same input.
    TempDir dir;
    // VAR11 is outside the known VAR keys, and a text field with an unknown name only prints
    // empty: that is a warning, with no error beside it.
    write_file(dir / "warns.json", R"({"fields": [{"name": "VAR11", "x_mm": 5, "y_mm": 10}]})");
    // The same unknown key inside a value template is an error, because the template cannot be
    // filled for the record. The pair shows that the way a key is used, not the key alone, decides
    // the severity.
    write_file(dir / "fails.json", R"({"qrs": [{"value_template": "{VAR11}"}]})");
    write_file(dir / "clean.json", R"({"fields": [{"name": "VAR1", "x_mm": 5, "y_mm": 10}]})");
    write_file(dir / "in.txt", "one,two\n");
    struct Row {
        const char* layout;
        // Exit status without the option: 1 only for the layout that has an error.
        int status;
        // Exit status with --strict. It differs from status in the warns.json row alone, the one
        // case the option is there to change.
        int strict_status;
    } rows[] = {{"warns.json", 0, 1}, {"fails.json", 1, 1}, {"clean.json", 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.layout);
        // The explicit std::string is needed: the literal and row.layout are both char pointers,
        // which cannot be added to each other.
        const std::string args = std::string("--input in.txt --layout ") + row.layout;
        const CliRun plain = run_check(dir.path(), args);
        const CliRun strict = run_check(dir.path(), args + " --strict");
        EXPECT_EQ(plain.status, row.status);
        EXPECT_EQ(strict.status, row.strict_status);
        // The option changes the verdict and nothing else: warnings are still worded and counted
        // as warnings, so the two reports must be identical to the last character.
        EXPECT_EQ(strict.out, plain.out);
    }
}

// The library call without options hands a cause over on every record it touches, as it is
// met, for a listener that follows the records (a proof page per label).
TEST(CheckFindings, LibraryCallReportsEachRecordOfACauseUnlessAskedForOneLine) {
    TempDir dir;
    // One unknown key touches each record in the same way, which gives one cause with three
    // occurrences, enough to tell separate findings from a merged one.
    write_file(dir / "layout.json", R"({"fields": [{"name": "VAR11", "x_mm": 5, "y_mm": 10}]})");
    write_file(dir / "in.txt", "one,\ntwo,\nthree,\n");
    // Filled by the callback through a reference, in the order the findings arrive, so comparing
    // it also tests that order.
    std::vector<std::pair<std::size_t, std::size_t>> per_record;  // line, records
    // Both calls below use this one Run, so the difference in their findings can come only from
    // the options.
    const labelgen::Run run = testsupport::run_of(dir / "in.txt", dir / "layout.json");
    labelgen::check_build(run, [&](const labelgen::Finding& f) {
                              // Checked inside the callback, so it holds for each finding handed
                              // over: one with another cause would fail here, and would also
                              // lengthen the list compared below.
                              EXPECT_EQ(f.code, "unknown_key");
                              per_record.emplace_back(f.line, f.records);
                          });
    // Each finding stands for its own record: the line moves from 1 to 3 while the number of
    // records stays 1.
    EXPECT_EQ(per_record, (std::vector<std::pair<std::size_t, std::size_t>>{
                              {1, 1}, {2, 1}, {3, 1}}));

    // Keeps copies of the findings, because the callback gets only a reference and the fields are
    // read after the call has returned.
    std::vector<labelgen::Finding> once;
    labelgen::CheckOptions options;
    // Asks for the merged form that the command line's report shows: a single finding for the
    // cause instead of one for each record it touches.
    options.one_line_per_cause = true;
    labelgen::check_build(run, options, [&](const labelgen::Finding& f) { once.push_back(f); });
    // An ASSERT, not an EXPECT: it leaves the test if nothing was reported, before once[0] would
    // read past the end of an empty vector.
    ASSERT_EQ(once.size(), 1u);
    // The merged finding is placed at the first record it touches, so a front end that shows only
    // one line still leads to a real occurrence.
    EXPECT_EQ(once[0].line, 1u);
    EXPECT_EQ(once[0].records, 3u);
    // The lines come as numbers in input order, so a caller can reach each touched record without
    // parsing the "(in 3 records: ...)" wording of the text report.
    EXPECT_EQ(once[0].lines, (std::vector<std::size_t>{1, 2, 3}));
}

}  // namespace
