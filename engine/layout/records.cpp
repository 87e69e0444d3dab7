// The record loop: the input read and decoded, its leading VAR line and header found, and each
// line or table row turned into one record; the page size of the layout.
#include "records.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "errors.hpp"
#include "input.hpp"
#include "placement.hpp"

namespace labelgen {

namespace {

void overlay(RecordValues& values, const VarFields& vars) {
    for (std::size_t i = 0; i < VAR_KEYS.size(); ++i) {
        auto it = values.find(VAR_KEYS[i]);
        if (it == values.end()) {
            values.emplace(std::string(VAR_KEYS[i]), vars.values[i]);
        } else {
            it->second = vars.values[i];
        }
    }
}

bool is_row_mode(const Layout& layout) {
    const Text& mode = layout.vars_mode;
    if (mode.is_null || !mode.is_text) {
        const std::string detail =
            "vars_mode must be text, got " + (mode.is_null ? "null" : mode.value);
        throw Error(ErrorPlace{"", 0, "vars_mode"}, detail, "layout: " + detail);
    }
    if (mode.value.size() != 3) return false;
    std::string lower = mode.value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; });
    return lower == "row";
}

// Counts pages and tells when the limit is reached. The loops ask after each page, never before
// the first, so that a negative limit stops after one page rather than before any.
struct PageCounter {
    std::optional<long long> limit;
    long long count = 0;
    bool page_done() {
        ++count;
        return limit && *limit != 0 && count >= *limit;
    }
};

void table_records(InputText& in, std::size_t table_offset, std::size_t first_line,
                   const std::string& source, RecordShape& shape, PageCounter& pages,
                   const std::function<void(const RecordShape&, RawRecord&)>& each,
                   InputEvents* events) {
    // Rows and lines longer than MAX_RECORD_BYTES are refused by the cursors as they read them,
    // before they are held whole.
    CsvCursor reader(in, table_offset, shape.delimiter, source, first_line, MAX_RECORD_BYTES);
    CsvRow row;
    // The header is the first row that holds anything.
    bool have_header = false;
    while (reader.next(row, "header row")) {
        if (row.fields.empty()) continue;
        shape.columns = row.fields;
        have_header = true;
        if (events) events->header(shape.columns, row.line);
        break;
    }
    if (!have_header) return;

    RawRecord raw;
    while (reader.next(row)) {
        if (row.fields.empty()) continue;
        if (events) events->row(row.fields, row.line);
        raw.line = row.line;
        // Swapped rather than copied: the reader refills the storage `each` gave back.
        raw.fields.swap(row.fields);
        each(shape, raw);
        if (pages.page_done()) break;
    }
}

void line_records(InputText& in, std::size_t table_offset, std::size_t first_line,
                  const std::string& source, const RecordShape& shape, PageCounter& pages,
                  const std::function<void(const RecordShape&, RawRecord&)>& each,
                  InputEvents* events) {
    LineCursor lines(in, table_offset, first_line, MAX_RECORD_BYTES, source);
    Line line;
    RawRecord raw;
    while (lines.next(line)) {
        if (trim(line.text).empty()) continue;
        if (events) events->record_line(line.text, line.number);
        raw.line = line.number;
        raw.text.assign(line.text);
        each(shape, raw);
        if (pages.page_done()) break;
    }
}

// The smallest page side a PDF can have (the largest is MAX_PAGE_SIDE_MM): 3 pt. A side below
// it is written as it is (a width of 0.00001 mm gives a page 0 pt wide), and readers refuse or
// mangle such a page.
constexpr double MIN_PAGE_SIDE_PT = 3.0;

// A page side in points from its layout key. The writer refuses a page of no or of endless size
// too, but without naming the key.
double page_side_pt(const Number& side_mm, const char* what) {
    const double v = side_mm.get(what);
    const double pt = mm(v);
    char buffer[32];
    const std::string written(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr);
    if (!(v > 0.0) || !std::isfinite(pt)) {
        throw Error(std::string(what) + " must be a positive number of millimetres, got " +
                    written);
    }
    if (v > MAX_PAGE_SIDE_MM) {
        throw Error(std::string(what) + " must be at most " +
                    std::to_string(static_cast<int>(MAX_PAGE_SIDE_MM)) + " millimetres (" +
                    std::to_string(static_cast<int>(MAX_PAGE_SIDE_PT)) +
                    " pt, the largest page a PDF can have), got " + written);
    }
    if (pt < MIN_PAGE_SIDE_PT) {
        throw Error(std::string(what) + " must be at least 3 pt (about 1.06 millimetres, the " +
                    "smallest page a PDF can have), got " + written);
    }
    return pt;
}

// With a printer resolution, a page side of whole dots, the fewest that hold it (so that nothing
// on the layout's page falls off the page), within the sides a PDF can have. Ghostscript counts
// the rows of dots from a page's bottom edge, MuPDF from its top: on the shipped 60 mm label,
// 479.53 dots at 203 dpi, the two fell half a dot apart, and no QR code nor turned barcode
// could lie on the dots of both.
double on_whole_dots(double pt, double dot) {
    double n = std::max(1.0, std::ceil(pt / dot - 1e-9));
    if (n * dot > mm(MAX_PAGE_SIDE_MM) && n * dot > pt) n -= 1.0;
    if (n * dot < MIN_PAGE_SIDE_PT) n = std::ceil(MIN_PAGE_SIDE_PT / dot);
    return n * dot;
}

}  // namespace

PageSizePt document_page_size(const Layout& layout) {
    double w = page_side_pt(layout.page.width_mm, "PageConfig 'width_mm'");
    double h = page_side_pt(layout.page.height_mm, "PageConfig 'height_mm'");
    if (const double dot = printer_dot_pt(layout.page); dot > 0.0) {
        w = on_whole_dots(w, dot);
        h = on_whole_dots(h, dot);
    }
    const bool landscape = layout.page.orientation.is_text &&
                           layout.page.orientation.value == "landscape";
    return {landscape ? std::max(w, h) : std::min(w, h),
            landscape ? std::min(w, h) : std::max(w, h)};
}

std::uint64_t RecordShape::next_shape_id() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

void make_record(const RecordShape& shape, const RawRecord& raw, Record& record) {
    // A record of the same shape has the same keys, filled in below: its nodes and their strings
    // are kept rather than freed and allocated again (19 of each a page in a table of six
    // columns). Only the values change, and a table row too short for a column makes its value
    // absent again.
    if (record.gathered_by != shape.id) {
        record.values.clear();
        record.gathered_by = shape.id;
    }
    record.line = raw.line;
    if (!shape.table) {
        overlay(record.values, parse_vars_from_line(raw.text));
        return;
    }
    const std::vector<std::string>& columns = shape.columns;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        auto it = record.values.find(columns[i]);
        if (it == record.values.end()) it = record.values.emplace(columns[i], std::nullopt).first;
        if (i < raw.fields.size()) {
            if (it->second) {
                it->second->assign(raw.fields[i]);
            } else {
                it->second.emplace(raw.fields[i]);
            }
        } else {
            it->second.reset();
        }
    }
    if (is_row_mode(*shape.layout)) {
        std::string joined;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i > 0) joined += shape.delimiter;
            joined += record.get(columns[i]);
        }
        overlay(record.values, parse_vars_from_line(joined));
    } else if (shape.file_vars) {
        overlay(record.values, *shape.file_vars);
    }
}

void for_each_record(const Layout& layout, const Run& run,
                     const std::function<void(const Record&)>& each,
                     std::size_t* input_lines, InputEvents* events) {
    Record record;
    for_each_raw_record(
        layout, run,
        [&](const RecordShape& shape, RawRecord& raw) {
            make_record(shape, raw, record);
            each(record);
        },
        input_lines, events);
}

void for_each_raw_record(const Layout& layout, const Run& run,
                         const std::function<void(const RecordShape&, RawRecord&)>& each,
                         std::size_t* input_lines, InputEvents* events) {
    const std::string& input_txt = run.input;
    InputText in(input_txt, run.encoding);
    if (input_lines != nullptr) *input_lines = in.line_count();

    LineCursor lines(in, 0, 1, MAX_RECORD_BYTES, input_txt);
    Line first;
    // In a table without a line of variables above it, the first line is the header row.
    const bool first_is_header = layout.has_header && !layout.has_leading_varline;
    const bool has_first = lines.next(first, first_is_header ? "header row" : "line");
    std::optional<VarFields> file_vars;
    if (has_first && events) events->first_line(first.text);
    if (has_first && !first.text.empty()) file_vars = parse_vars_from_line(first.text);

    std::size_t table_offset = 0;
    std::size_t first_line = 1;
    if (layout.has_leading_varline && has_first && !lines.rest().empty()) {
        table_offset = lines.offset();
        first_line = 2;
    }

    PageCounter pages{run.limit};
    RecordShape shape{&layout, layout.has_header, {}, std::move(file_vars), run.delimiter};
    if (shape.table) {
        table_records(in, table_offset, first_line, input_txt, shape, pages, each, events);
    } else {
        line_records(in, table_offset, first_line, input_txt, shape, pages, each, events);
    }
}

OpenedLayout open_build(const Run& run) {
    const std::string& layout_path = run.layout;
    const SheetOptions& sheet = run.sheet;
    OpenedLayout opened{load_layout_file(layout_path, run.base_folder), {}, {}};
    if (run.printer_dpi) opened.layout.page.printer_dpi = Number(*run.printer_dpi);
    try {
        opened.page = document_page_size(opened.layout);
    } catch (const Error& e) {
        // The message names the page key; the place adds the file it belongs to, in the message
        // too, as every other layout key's error does.
        throw Error(ErrorPlace{layout_path, 0, "page"}, e.what());
    }
    std::optional<SheetConfig>& config = opened.layout.sheet;
    if (!config) {
        if (sheet.start) {
            throw Error(ErrorPlace{layout_path, 0, "sheet"},
                        "--start needs a layout with a sheet: its labels are a page each");
        }
        if (sheet.outlines) {
            throw Error(ErrorPlace{layout_path, 0, "sheet"},
                        "--sheet-outlines needs a layout with a sheet: its labels are a page "
                        "each");
        }
        return opened;
    }
    try {
        opened.sheet = sheet_geometry(*config, opened.page.width_pt, opened.page.height_pt, sheet);
    } catch (const Error& e) {
        throw Error(ErrorPlace{layout_path, 0, "sheet"}, e.what());
    }
    // What the command line set now stands in the layout, for whatever sizes the sheet again.
    config->start = Number(static_cast<double>(opened.sheet->start));
    config->outlines = opened.sheet->outlines;
    return opened;
}

}  // namespace labelgen
