// The pre-flight check's analyses that look past one record: the layout on its own, the shape
// of the input, keys the records lack, and findings gathered into one line per cause.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check.hpp"
#include "drawing.hpp"
#include "placement.hpp"
#include "records.hpp"
#include "run_listener.hpp"

namespace labelgen::check_detail {

using Emit = std::function<void(const Finding&)>;

// A place in the layout: an element's kind and index.
using ElementRef = std::pair<ElementKind, std::size_t>;

// A JSON string literal: unambiguous quoting for values holding quotes or control characters.
std::string json_quoted(std::string_view s);

// An element's name (element_name) as a message echoes it: a key or template cut as echoed
// cuts it, a file's path where no path could be longer.
std::string shown_name(ElementKind kind, std::string_view name);

// What the layout alone shows, found before the first record.
// The white beside a barcode's bars that a scanner needs, as placed on the page.
struct QuietZone {
    std::size_t barcode = 0;  // within the layout's barcodes
    bool left = true;         // left of the bars in the barcode's own frame, else right
    double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;  // points, from the lower-left corner
};

struct LayoutFindings {
    // Pictures (and the background, index 0) named by a relative path that the working folder
    // lacks and the layout's folder holds: the sentence to add to their "not found" warning.
    std::map<ElementRef, std::string> picture_hints;
    // Elements with a length or count that is not a number: whatever record they are drawn
    // for, they fail alike.
    std::set<ElementRef> broken;
    // Elements reported off the page: a text field among them is not told of again for the
    // texts of its records.
    std::set<ElementRef> off_page;
    // The quiet zones that lie on the page, for the ink of the records to be tested against.
    std::vector<QuietZone> quiet_zones;
};

// Reports what the layout says that the build takes otherwise than its author meant: values
// without a meaning, flags written as text, elements off the page as the build makes it,
// barcode quiet zones off the page, sizes a printer cannot hold, and pictures found only beside
// the layout file. `page` is the document's page.
LayoutFindings check_layout(const Layout& layout, const PageSizePt& page,
                            const std::string& layout_path, const Emit& emit);

// A name as the suggestions compare it: its code points with the accents composed (Unicode NFC),
// without a leading byte-order mark, A to Z in lower case.
std::u32string folded_name(std::string_view name);

// The work of comparing names, counted and capped: a cell of the edit table, or a name looked at.
struct DistanceWork {
    std::size_t spent = 0;
    std::size_t cap = SIZE_MAX;
    bool exhausted = false;            // the cap was reached: a comparison was given up
    std::vector<std::size_t> row;      // the table's row, kept from one comparison to the next
};

// The edits (insert, delete, replace one code point) from `a` to `b` when there are at most
// `limit`, else limit + 1. Names whose lengths differ by more than the limit are told at once;
// otherwise work stays within the 2 limit + 1 cells beside the diagonal of each row and stops at
// the first row none of whose cells is within the limit. Also limit + 1, with work.exhausted set,
// when the cells would pass work.cap.
std::size_t bounded_edit_distance(std::u32string_view a, std::u32string_view b,
                                  std::size_t limit, DistanceWork& work);

// The keys a record holds, each once and in the order first met, each also in the form the
// suggestions compare: worked out once per input, however many keys are looked up in them.
class KeyNames {
public:
    // The work all suggestions of one input may take: some hundred milliseconds. It is never
    // reached but by names made to reach it (a hundred random names of 200 characters against
    // a header of 150-character random names); past it no more names are suggested.
    static constexpr std::size_t WORK_CAP = std::size_t{1} << 26;

    // The VAR keys after `columns`.
    explicit KeyNames(const std::vector<std::string>& columns = {});

    const std::vector<std::string>& names() const { return names_; }
    // The names that `key` was most likely meant to be, closest first (at most 3): those within
    // a third of its length in edits (at least one). None once the work cap is reached.
    std::vector<std::string> closest(std::string_view key);
    const DistanceWork& work() const { return work_; }

private:
    // Keys up to this long are compared with every name at once, by the starts the names share
    // (a table of (length + limit) rows of 2 limit + 1 cells); longer ones with one name at a time.
    static constexpr std::size_t SHARED_ROWS_UP_TO = 256;

    // The names within `limit` edits of `wanted`: (edits, position in names_), in no order.
    std::vector<std::pair<std::size_t, std::size_t>> near_by_start(const std::u32string& wanted,
                                                                   std::size_t limit);
    std::vector<std::pair<std::size_t, std::size_t>> near_one_by_one(
        const std::u32string& wanted, std::size_t limit);
    using Positions = std::vector<std::size_t>::const_iterator;
    // The stretch of by_length_ whose names are of a length within `limit` of `length`.
    std::pair<Positions, Positions> within_reach(std::size_t length, std::size_t limit) const;
    // Counts `units` of work; false, and the work exhausted, when they would pass the cap.
    bool spend(std::size_t units);

    std::vector<std::string> names_;
    std::vector<std::u32string> folded_;
    // Positions in names_ by the length of their folded name, so that only the names of a
    // length within reach are compared one by one.
    std::vector<std::size_t> by_length_;
    // Positions in names_ in the order of their folded text, and the code points each shares
    // with the one before it.
    std::vector<std::size_t> by_text_;
    std::vector<std::size_t> shared_;
    DistanceWork work_{0, WORK_CAP, false, {}};
};

// What one record's page puts on paper, element by element, and what of it the elements drawn
// later hide or a barcode's quiet zone takes in: a text's glyph boxes as drawn, a QR square
// with its modules and finder patterns, a barcode's bars and digits, a picture's placed box.
// Told by the record loop as the composer draws; `finish` reports once the page is drawn.
class InkChecker {
public:
    // What a record's page shows wrong: the element that suffers and what happens to it.
    struct Found {
        ElementKind kind = ElementKind::None;
        std::size_t index = 0;
        std::string code;
        std::string message;
        std::optional<std::string> value;
        // A finding of this record's own value (a text's glyphs hidden), gathered over the
        // records by element and `topic` with the worst example: the most `weight`. Else a
        // cause, the same on every record.
        bool own_value = false;
        std::string topic;
        double weight = 0.0;
    };

    InkChecker(const Layout& layout, const LayoutFindings& layout_findings);
    ~InkChecker();
    InkChecker(const InkChecker&) = delete;
    InkChecker& operator=(const InkChecker&) = delete;

    void begin_record();
    // A text field's text: `shown` the UTF-8 text draw_text kept (after any cut), `drawn` its
    // WinAnsi bytes, one per code point, with the baseline starting at (x_pt, y_pt); `extents`
    // each code point's place on the line for a text drawn from embedded fonts, else empty.
    void text(std::size_t field, std::string_view shown, std::string_view drawn,
              const std::vector<CharExtent>& extents, double x_pt,
              double y_pt, double font_size, const std::optional<std::string>& value);
    // A QR symbol `modules` wide with `border` modules of quiet zone, drawn in its square.
    void qr(std::size_t index, int modules, int border, const std::optional<std::string>& value);
    // A barcode whose bars were drawn; `symbol` as draw_symbol told it, none for an EAN-13.
    void barcode(std::size_t index, const std::optional<std::string>& value,
                 const DrawnSymbol* symbol = nullptr);
    void picture(std::size_t index, const PlacedRect& rect);
    // Hands over what the page drawn since begin_record hides.
    void finish(const std::function<void(const Found&)>& report);
    // Gives back what it holds of the page's elements, until the next begin_record.
    void release();

private:
    struct Piece;
    const Layout& layout_;
    const LayoutFindings& layout_findings_;
    double margin_pt_ = 0.0;
    std::vector<Piece> pieces_;  // in painting order within their kind
};

// What to add to the layout error `message` of an unknown key in the object at `element`
// ("fields[0]"): "; did you mean 'font_size'?", or nothing when no known key is close.
std::string layout_key_hint(const std::string& layout_path, const std::string& element,
                            const std::string& message);

// Reports a top-level key of the layout that the build leaves out as a comment although it is
// a letter or two from a key it reads ("has_headers", "field").
void top_level_keys(const std::string& layout_path, const Emit& emit);

// Adds to `found`'s picture hints what tells of a picture that cannot be read: a file the folder
// holds under the name in another case, or an SVG drawing (and the formats that are read).
void picture_name_hints(const Layout& layout, LayoutFindings& found,
                        const std::string& base_folder = {});

// Reports what the value templates of QR codes and barcodes print otherwise than their author
// meant: a key in doubled braces ("{{code}}" prints "{code}") and, in a QR code, "${code}" (a
// '$' before the value).
void check_templates(const Layout& layout, const std::string& layout_path, const Emit& emit);

// What the record loop read of the input, kept for the findings of its shape and for the names
// a key could have meant.
class InputShape final : public InputEvents {
public:
    InputShape(const Layout& layout, const std::string& input, const std::string& delimiter,
               const std::string& encoding, const Emit& emit)
        : layout_(layout), input_(input), delimiter_(delimiter), encoding_(encoding),
          emit_(emit) {}

    void first_line(std::string_view text) override;
    void header(const std::vector<std::string>& columns, std::size_t line) override;
    void record_line(std::string_view text, std::size_t line) override;
    void row(const std::vector<std::string>& fields, std::size_t line) override;

    // Once the records are read: what the lines, all of them together, show. `keys_missing`:
    // the layout named a key that the records lack.
    void finish(std::size_t records, bool keys_missing);
    // Hands over the findings of the rows read so far (finish does too): before the error of an
    // input that cannot be read on, they stand as the records' findings do.
    void flush_rows();

    bool table() const { return layout_.has_header; }
    // The keys a record holds: the header's columns and the VAR keys (table mode), the VAR keys
    // (line mode); in order, each once.
    // Worked out when first asked for: a check without an unknown key never needs them.
    KeyNames& keys() const;
    const std::vector<std::string>& columns() const { return columns_; }
    // Line mode: records were read and none of their lines holds a comma (told by finish), so
    // VAR3 and the later VAR keys are empty everywhere for that one reason.
    bool lines_without_commas() const { return no_commas_; }
    // The header came out as one column holding another separator (told by header): every key
    // the layout names is missing for that one reason.
    bool header_misread() const { return header_misread_; }

private:
    void report(std::size_t line, std::string code, std::string message);
    // A finding of the rows' or lines' shape: those of one `key` are told once, when the records
    // are read, with the first line's message and the number of lines they touched.
    void gather(const std::string& key, std::size_t line, std::string code,
                const std::function<std::string()>& message);
    void duplicate_columns();
    // A table row of `values` values, fewer than the header has columns, on `line`.
    void short_row(std::size_t values, std::size_t line);
    // Line mode: the line's commas and the width of its first column, for finish_lines.
    void measure_line(std::string_view text, std::size_t line);
    void finish_lines();
    // The layout names a VAR key that the header does not name as a column.
    bool reads_var_keys() const;
    // Tells the first mark of each kind that another encoding left in the decoded `text`: NUL
    // bytes (UTF-16), C1 control characters (Windows-1252 read as Latin-1), a UTF-8 letter
    // read as two ("Ã§").
    void foreign_marks(std::string_view text, std::size_t line);

    const Layout& layout_;
    const std::string& input_;
    const std::string& delimiter_;
    const std::string& encoding_;
    const Emit& emit_;
    std::vector<std::string> columns_;
    mutable std::optional<KeyNames> keys_;
    std::size_t lines_ = 0;
    std::size_t lines_with_comma_ = 0;
    // Lines holding each other separator a table could use: ';', tab, '|'.
    std::size_t lines_with_[3] = {0, 0, 0};
    bool bom_in_header_ = false;  // the header row starts the input, with a byte-order mark
    bool no_commas_ = false;
    bool header_misread_ = false;
    std::size_t single_column_line_ = 0;  // the header's, when it is a single column
    std::size_t header_line_ = 0;
    // Findings gathered by `gather`, in the order their keys were first met.
    std::vector<Finding> gathered_;
    // The last row read, when it held fewer values than the header has columns: its values and
    // its line (0: none).
    std::pair<std::size_t, std::size_t> short_row_{0, 0};
    std::map<std::string, std::size_t> gathered_index_;
    // Line mode: lines by the number of commas they hold, with the first of them.
    struct LinesOf {
        std::size_t count = 0;
        std::size_t first_line = 0;
        std::vector<std::size_t> lines;  // the first MAX_LISTED_LINES
        std::string first_text;          // the first line's text, cut to a bounded length
    };
    std::map<std::size_t, LinesOf> commas_;
    // Line mode: lines by the character at which the blank padding of their first column ends
    // (where VAR2 would start), and among those not at 20 the lines it cuts wrongly.
    std::map<std::size_t, std::size_t> padded_to_;
    std::map<std::size_t, LinesOf> cut_wrongly_;
    bool told_nul_ = false, told_c1_ = false, told_mojibake_ = false;
};

// What to add to the error of an input whose byte at `offset` does not decode in `encoding`:
// the encoding its bytes look like and the options to read it so ("; the file starts with a
// UTF-16 byte-order mark: ... (--encoding utf-16)"); empty when they look like none.
std::string undecodable_hint(const std::string& path, const std::string& encoding,
                             const std::string& delimiter, std::uint64_t offset);

// What to tell about `key`, which no record holds: "'Preco' is not a column; did you mean
// 'Preço'?", or the keys there are when none is close.
std::string unknown_key_message(std::string_view key, const InputShape& shape);
// Its start: "'Preco' is not a column" (table mode), "'VAR11' is not a VAR key" (line mode).
std::string not_a_key(std::string_view key, const InputShape& shape);
// The end of that message after "'Preco' is not a column": "; did you mean 'Preço'?" or
// " (the columns are ...)".
std::string key_suggestion(std::string_view key, const InputShape& shape);
// `name` as the report shows a key: quoted, cut after `max_chars` characters as echoed cuts a
// text, a byte-order mark and control characters escaped.
// The names among a short list of `names` (a layout's keys, an option's values) that `key` was
// most likely meant to be, closest first (at most 3), by the rule of KeyNames::closest.
std::vector<std::string> closest_keys(std::string_view key, const std::vector<std::string>& names);
std::string shown_key(std::string_view name, std::size_t max_chars = ECHOED_CHARS);

// Gathers findings of one cause over the records and hands each over once, at the end, with
// the number of records it touched and their first lines. A cause is the finding without its
// record: the same severity, code, element and message; the value is kept when every record
// had the same.
// What findings gathered into one line share: severity, code, element and `detail` (the message
// of a cause, the topic of a record's own value), as one key.
std::string gathering_key(const Finding& f, std::string_view detail);

class CauseGatherer {
public:
    void add(const Finding& f);
    // Hands the gathered findings to `emit` in the order their causes were first met.
    void flush(const Emit& emit);

private:
    struct Cause {
        Finding finding;
        bool same_value = true;
    };
    std::vector<Cause> causes_;
    std::map<std::string, std::size_t> index_;
};

// Gathers the findings of one record's own value (a text cut, a wrong check digit) over the
// records into one line for each element, code and topic (what the finding is about beyond
// its code: the element drawn over a hidden text), handed over at the end with the number of
// records, their first lines and the worst example: the one of the greatest weight (characters
// lost or hidden, ...), else the first.
class RecordGatherer {
public:
    void add(const Finding& f, std::string_view topic = {}, double weight = 0.0);
    // Hands the gathered lines to `emit` in the order their groups were first met.
    void flush(const Emit& emit);

private:
    struct Group {
        Finding worst;
        double weight = 0.0;
        bool weighed = false;  // some finding of the group had a weight
        bool same_message = true;
        bool same_value = true;
        std::size_t records = 0;
        std::vector<std::size_t> lines;
    };
    std::vector<Group> groups_;
    std::map<std::string, std::size_t> index_;
};

}  // namespace labelgen::check_detail
