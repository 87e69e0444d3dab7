// build_pdf: the page loop. Opens the layout and the document, composes one page for each
// record of the input, then saves the document.
#include <optional>
#include <stdexcept>

#include "build.hpp"
#include "drawing.hpp"
#include "pdf/document.hpp"
#include "records.hpp"

namespace labelgen {

namespace {

// One page for one record; a failure names the input line the record came from.
void compose_page(pdf::Document& doc, const Layout& layout, const Record& record,
                  const std::string& source, const WarningSink& warnings) {
    try {
        render_record(doc.canvas(), layout, record, nullptr, warnings);
    } catch (...) {
        rethrow_with_context(ErrorPlace{source, record.line});
    }
    doc.end_page();
}

// The writer names the output file in its own words; the place is added as data.
[[noreturn]] void output_failed(const std::string& output_pdf, const std::runtime_error& e) {
    throw Error(ErrorPlace{output_pdf}, e.what(), e.what());
}

}  // namespace

void build_pdf(const std::string& input_txt, const std::string& layout_path,
               const std::string& output_pdf, const std::string& delimiter,
               const std::string& encoding, std::optional<long long> limit,
               const ProgressCallback& progress, const WarningSink& warnings) {
    const OpenedLayout opened = open_build(layout_path);
    const Layout& layout = opened.layout;

    std::optional<pdf::Document> opened_doc;
    try {
        opened_doc.emplace(output_pdf, opened.page.width_pt, opened.page.height_pt);
    } catch (const std::runtime_error& e) {
        output_failed(output_pdf, e);
    }
    pdf::Document& doc = *opened_doc;
    doc.set_title(APP_TITLE);
    doc.set_author(MAKER_ADDRESS);

    BuildProgress done{0, 0, 0, limit};
    for_each_record(
        layout, input_txt, delimiter, encoding, limit,
        [&](const Record& record) {
            compose_page(doc, layout, record, input_txt, warnings);
            if (progress) {
                ++done.pages;
                done.line = record.line;
                progress(done);
            }
        },
        progress ? &done.input_lines : nullptr);

    try {
        doc.save();
    } catch (const std::runtime_error& e) {
        output_failed(output_pdf, e);
    }
}

}  // namespace labelgen
