// build_pdf: the page loop. Loads the layout, opens the document, cuts the input into records
// and composes one page for each, then saves the document.
#include <algorithm>

#include "input.hpp"
#include "main.hpp"
#include "pdf/document.hpp"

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
        throw Error("layout: vars_mode must be text, got " + (mode.is_null ? "null" : mode.value));
    }
    if (mode.value.size() != 3) return false;
    std::string lower = mode.value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char ch) { return (ch >= 'A' && ch <= 'Z') ? char(ch - 'A' + 'a') : ch; });
    return lower == "row";
}

// One page for one record; a failure names the input line the record came from.
void compose_page(pdf::Document& doc, const Layout& layout, const Record& record,
                  const std::string& source) {
    try {
        render_record(doc.canvas(), layout, record);
    } catch (...) {
        rethrow_with_context(source + ", line " + std::to_string(record.line));
    }
    doc.end_page();
}

// Counts pages and tells when the limit is reached; a negative limit stops after one page.
struct PageCounter {
    std::optional<long long> limit;
    long long count = 0;
    bool done() const { return limit && *limit != 0 && count >= *limit; }
};

void build_table(pdf::Document& doc, const Layout& layout, std::string_view table_text,
                 std::size_t first_line, const std::string& delimiter, const std::string& source,
                 const std::optional<VarFields>& file_vars, PageCounter& pages) {
    CsvReader reader(table_text, delimiter, source, first_line);
    CsvRow row;
    std::vector<std::string> columns;
    // The header is the first row that holds anything.
    bool have_header = false;
    while (reader.next(row)) {
        if (row.fields.empty()) continue;
        columns = row.fields;
        have_header = true;
        break;
    }
    if (!have_header) return;

    Record record;
    std::string joined;
    while (!pages.done() && reader.next(row)) {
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
        compose_page(doc, layout, record, source);
        ++pages.count;
    }
}

void build_lines(pdf::Document& doc, const Layout& layout, std::string_view table_text,
                 std::size_t first_line, const std::string& source, PageCounter& pages) {
    LineReader lines(table_text, first_line);
    Line line;
    Record record;
    while (!pages.done() && lines.next(line)) {
        if (trim(line.text).empty()) continue;
        const VarFields vars = parse_vars_from_line(line.text);
        record.values.clear();
        record.line = line.number;
        overlay(record.values, vars);
        compose_page(doc, layout, record, source);
        ++pages.count;
    }
}

}  // namespace

void build_pdf(const std::string& input_txt, const std::string& layout_path,
               const std::string& output_pdf, const std::string& delimiter,
               const std::string& encoding, std::optional<long long> limit) {
    const Layout layout = load_layout_file(layout_path);

    const double w = mm(layout.page.width_mm.get("PageConfig 'width_mm'"));
    const double h = mm(layout.page.height_mm.get("PageConfig 'height_mm'"));
    const bool landscape = layout.page.orientation.is_text &&
                           layout.page.orientation.value == "landscape";
    const double across = landscape ? std::max(w, h) : std::min(w, h);
    const double up = landscape ? std::min(w, h) : std::max(w, h);

    pdf::Document doc(output_pdf, across, up);
    doc.set_title(APP_TITLE);
    doc.set_author(MAKER_ADDRESS);

    const std::string text = read_text_file(input_txt, encoding);

    LineReader lines(text);
    Line first;
    const bool has_first = lines.next(first);
    std::optional<VarFields> file_vars;
    if (has_first && !first.text.empty()) file_vars = parse_vars_from_line(first.text);

    std::string_view table_text = text;
    std::size_t first_line = 1;
    if (layout.has_leading_varline && has_first && !lines.rest().empty()) {
        table_text = lines.rest();
        first_line = 2;
    }

    PageCounter pages{limit};
    if (layout.has_header) {
        build_table(doc, layout, table_text, first_line, delimiter, input_txt, file_vars, pages);
    } else {
        build_lines(doc, layout, table_text, first_line, input_txt, pages);
    }

    doc.save();
}

}  // namespace labelgen
