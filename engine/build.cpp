// build_pdf: the page loop. Opens the layout and the document, composes one page for each
// record of the input, then saves the document.
#include "main.hpp"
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
        rethrow_with_context(source + ", line " + std::to_string(record.line));
    }
    doc.end_page();
}

}  // namespace

void build_pdf(const std::string& input_txt, const std::string& layout_path,
               const std::string& output_pdf, const std::string& delimiter,
               const std::string& encoding, std::optional<long long> limit,
               const ProgressCallback& progress, const WarningSink& warnings) {
    const OpenedLayout opened = open_build(layout_path);
    const Layout& layout = opened.layout;

    pdf::Document doc(output_pdf, opened.page.width_pt, opened.page.height_pt);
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

    doc.save();
}

}  // namespace labelgen
