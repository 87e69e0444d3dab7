// build_pdf: opens the layout and the document, has one page composed for each record of the
// input (page_pipeline.cpp), then saves the document.
#include <optional>
#include <stdexcept>

#include <unistd.h>

#include "build.hpp"
#include "page_pipeline.hpp"
#include "pdf/document.hpp"
#include "records.hpp"

namespace labelgen {

namespace {

// The writer names the output file in its own words; the place is added as data.
[[noreturn]] void output_failed(const std::string& output_pdf, const std::runtime_error& e) {
    throw Error(ErrorPlace{output_pdf}, e.what(), e.what());
}

}  // namespace

void write_document(const std::string& output_pdf, double width_pt, double height_pt,
                    std::string_view title,
                    const std::function<void(pdf::Document&)>& write_pages,
                    const std::function<void(const std::string&)>& before_placing) {
    std::optional<pdf::Document> opened_doc;
    try {
        opened_doc.emplace(output_pdf, width_pt, height_pt);
    } catch (const std::runtime_error& e) {
        output_failed(output_pdf, e);
    }
    pdf::Document& doc = *opened_doc;
    doc.set_title(title);
    doc.set_author(MAKER_ADDRESS);

    write_pages(doc);

    try {
        doc.save(before_placing);
    } catch (const Error&) {
        throw;
    } catch (const std::runtime_error& e) {
        output_failed(output_pdf, e);
    }
}

int default_jobs() {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

void build_pdf(const Run& run, const std::string& output_pdf, RunListener* listener, int jobs) {
    const OpenedLayout opened = open_build(run);
    const PageSizePt page = opened.document_page();
    write_document(output_pdf, page.width_pt, page.height_pt, APP_TITLE,
                   [&](pdf::Document& doc) {
                       build_pages(doc, opened.layout, run, listener, jobs);
                   });
}

}  // namespace labelgen
