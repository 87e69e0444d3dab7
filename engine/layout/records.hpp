// Where every build and check starts: the layout loaded and its page sized, then the input cut
// into records, one per page.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layout.hpp"
#include "record.hpp"
#include "run.hpp"
#include "sheet.hpp"

namespace labelgen {

// The document's page size in points: the layout's width and height, turned to landscape (longer
// side across) when `orientation` is exactly "landscape", else portrait. Throws Error for a
// width or height that is not a positive number (or too large for a double in points).
struct PageSizePt {
    double width_pt = 0.0;
    double height_pt = 0.0;
};
PageSizePt document_page_size(const Layout& layout);

// A layout ready to build with: loaded from its file, its page sized and its sheet, if any.
struct OpenedLayout {
    Layout layout;
    PageSizePt page;  // a label's page; on a sheet, the label as the sheet places it
    std::optional<SheetGeometry> sheet;
    // The size of the document's pages: the label's, or the sheet's paper.
    PageSizePt document_page() const {
        return sheet ? PageSizePt{sheet->paper_width_pt, sheet->paper_height_pt} : page;
    }
};
// Loads the run's layout file and sizes its page and its sheet, as every build and check does
// before its first record. The run's `printer_dpi`, when given (the command line's
// --printer-dpi), stands for the page's `printer_dpi`; its `sheet` for the sheet's `start` and
// `outlines` (a start without a sheet in the layout fails). Throws Error as load_layout_file,
// document_page_size and sheet_geometry do.
OpenedLayout open_build(const Run& run);

// What the record loop read besides the records, told to a listener that looks at the input's
// shape (the pre-flight check). A build passes none.
class InputEvents {
public:
    virtual ~InputEvents() = default;
    // The decoded input's first line without its terminator; not told for an empty input.
    virtual void first_line(std::string_view text) = 0;
    // Table mode: the header row's column names, in order, and the line it starts on.
    virtual void header(const std::vector<std::string>& columns, std::size_t line) = 0;
    // Line mode: the text of the line the next record is cut from, and its number.
    virtual void record_line(std::string_view text, std::size_t line) = 0;
    // Table mode: the values of the row the next record is gathered from, as read, and the line
    // it starts on.
    virtual void row(const std::vector<std::string>& fields, std::size_t line) = 0;
};

// Reads the run's input (decoded from its encoding) and calls `each` for its records in input
// order, as the layout's record mode cuts them; stops once the run's limit of records were
// handed over (0 or none: all; negative: one). The delimiter: one character, table mode only.
// Throws Error for an input that cannot be read or decoded, a bad delimiter or CSV; lets every
// error of `each` through.
// `input_lines`, when given, receives the number of lines of the decoded input before the first
// record: an estimate of the records to come, for a progress display. `events`, when given, is
// told what was read.
void for_each_record(const Layout& layout, const Run& run,
                     const std::function<void(const Record&)>& each,
                     std::size_t* input_lines = nullptr, InputEvents* events = nullptr);

// A record as the input cut it, before its values are gathered: a line in line mode, a row's
// values in table mode. Cutting is the reading thread's share of a record; gathering
// (make_record) can be done elsewhere.
struct RawRecord {
    std::size_t line = 0;             // 1-based input line where the record starts
    std::string text;                 // line mode: the line
    std::vector<std::string> fields;  // table mode: the row's values
};

// What gathers the raw records of one input into records, fixed before its first record.
struct RecordShape {
    const Layout* layout = nullptr;
    bool table = false;
    std::vector<std::string> columns;    // table mode: the header's
    std::optional<VarFields> file_vars;  // the input's leading VAR line, if any
    std::string delimiter;
    // Tells this shape's records from those of any other, for make_record's reuse of their keys.
    std::uint64_t id = next_shape_id();
    static std::uint64_t next_shape_id();
};

// Gathers `raw` into `record`, reusing its storage, as for_each_record hands records over.
// Throws Error for a layout whose vars_mode is not text (table mode).
void make_record(const RecordShape& shape, const RawRecord& raw, Record& record);

// for_each_record's reading alone: calls `each` with the shape (the same for every call) and
// each raw record in input order; `each` may take the raw record's storage (swap it). Errors
// as for_each_record, less make_record's.
void for_each_raw_record(const Layout& layout, const Run& run,
                         const std::function<void(const RecordShape&, RawRecord&)>& each,
                         std::size_t* input_lines = nullptr, InputEvents* events = nullptr);

}  // namespace labelgen
