// The record loop: the input read and decoded, its leading VAR line and header found, and each
// line or table row turned into one record; the page size of the layout.
#include "records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "errors.hpp"
#include "input.hpp"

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

void table_records(const Layout& layout, InputText& in, std::size_t table_offset,
                   std::size_t first_line, const std::string& delimiter,
                   const std::string& source, const std::optional<VarFields>& file_vars,
                   PageCounter& pages, const std::function<void(const Record&)>& each,
                   InputEvents* events) {
    // Rows and lines longer than MAX_RECORD_BYTES are refused by the cursors as they read them,
    // before they are held whole.
    CsvCursor reader(in, table_offset, delimiter, source, first_line, MAX_RECORD_BYTES);
    CsvRow row;
    std::vector<std::string> columns;
    // The header is the first row that holds anything.
    bool have_header = false;
    while (reader.next(row, "header row")) {
        if (row.fields.empty()) continue;
        columns = row.fields;
        have_header = true;
        if (events) events->header(columns, row.line);
        break;
    }
    if (!have_header) return;

    Record record;
    std::string joined;
    while (reader.next(row)) {
        if (row.fields.empty()) continue;
        record.values.clear();
        record.line = row.line;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::optional<std::string> value;
            if (i < row.fields.size()) value = row.fields[i];
            record.values.insert_or_assign(columns[i], std::move(value));
        }
        if (is_row_mode(layout)) {
            joined.clear();
            for (std::size_t i = 0; i < columns.size(); ++i) {
                if (i > 0) joined += delimiter;
                joined += record.get(columns[i]);
            }
            overlay(record.values, parse_vars_from_line(joined));
        } else if (file_vars) {
            overlay(record.values, *file_vars);
        }
        each(record);
        if (pages.page_done()) break;
    }
}

void line_records(InputText& in, std::size_t table_offset, std::size_t first_line,
                  const std::string& source, PageCounter& pages,
                  const std::function<void(const Record&)>& each, InputEvents* events) {
    LineCursor lines(in, table_offset, first_line, MAX_RECORD_BYTES, source);
    Line line;
    Record record;
    while (lines.next(line)) {
        if (trim(line.text).empty()) continue;
        if (events) events->record_line(line.text);
        const VarFields vars = parse_vars_from_line(line.text);
        record.values.clear();
        record.line = line.number;
        overlay(record.values, vars);
        each(record);
        if (pages.page_done()) break;
    }
}

// The largest page side a PDF can have: 14400 pt, 200 inches.
constexpr double MAX_PAGE_SIDE_MM = 5080.0;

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
        throw Error(std::string(what) + " must be at most 5080 millimetres (14400 pt, the " +
                    "largest page a PDF can have), got " + written);
    }
    return pt;
}

}  // namespace

PageSizePt document_page_size(const Layout& layout) {
    const double w = page_side_pt(layout.page.width_mm, "PageConfig 'width_mm'");
    const double h = page_side_pt(layout.page.height_mm, "PageConfig 'height_mm'");
    const bool landscape = layout.page.orientation.is_text &&
                           layout.page.orientation.value == "landscape";
    return {landscape ? std::max(w, h) : std::min(w, h),
            landscape ? std::min(w, h) : std::max(w, h)};
}

void for_each_record(const Layout& layout, const std::string& input_txt,
                     const std::string& delimiter, const std::string& encoding,
                     std::optional<long long> limit,
                     const std::function<void(const Record&)>& each,
                     std::size_t* input_lines, InputEvents* events) {
    InputText in(input_txt, encoding);
    if (input_lines != nullptr) *input_lines = in.line_count();

    LineCursor lines(in, 0, 1, MAX_RECORD_BYTES, input_txt);
    Line first;
    const bool has_first = lines.next(first);
    std::optional<VarFields> file_vars;
    if (has_first && events) events->first_line(first.text);
    if (has_first && !first.text.empty()) file_vars = parse_vars_from_line(first.text);

    std::size_t table_offset = 0;
    std::size_t first_line = 1;
    if (layout.has_leading_varline && has_first && !lines.rest().empty()) {
        table_offset = lines.offset();
        first_line = 2;
    }

    PageCounter pages{limit};
    if (layout.has_header) {
        table_records(layout, in, table_offset, first_line, delimiter, input_txt, file_vars, pages,
                      each, events);
    } else {
        line_records(in, table_offset, first_line, input_txt, pages, each, events);
    }
}

OpenedLayout open_build(const std::string& layout_path) {
    OpenedLayout opened{load_layout_file(layout_path), {}};
    try {
        opened.page = document_page_size(opened.layout);
    } catch (const Error& e) {
        // The message names the page key; the place adds the file it belongs to.
        throw Error(ErrorPlace{layout_path, 0, "page"}, e.what(), e.what());
    }
    return opened;
}

}  // namespace labelgen
