// Pages composed on worker threads: the same bytes, the same warning lines in the same order
// and the same first failure as one page at a time, whatever the number of workers; pictures
// that come, go and change during the build are seen page by page as one thread sees them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "image_files.hpp"
#include "page_pipeline.hpp"
#include "pdf/document.hpp"
#include "records.hpp"
#include "run_listener.hpp"
#include "run_support.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

// A table of products: code, name, a QR code and an EAN-13 from them, a background and three
// pictures, as the product labels this program makes.
std::string product_layout(const TempDir& dir, const std::string& background) {
    return R"({"page":{"width_mm":100,"height_mm":60,"margin_mm":2,"background_image":")" +
           background + R"("},"has_header":true,
        "fields":[{"name":"code","x_mm":0,"y_mm":4,"font_size":10,"bold":true},
                  {"name":"name","x_mm":0,"y_mm":10,"font_size":8,"max_width_mm":40}],
        "qrs":[{"value_template":"https://example.com/p/{code}?n={name}","x_mm":70,"y_mm":0,
                "size_mm":20}],
        "barcodes":[{"type":"EAN13","field":"ean","x_mm":0,"y_mm":20,"width_mm":40,
                     "height_mm":15}],
        "images":[{"file":")" + dir / "logo.png" + R"(","x_mm":50,"y_mm":0,"width_mm":10},
                  {"file":")" + dir / "gone.png" + R"(","x_mm":50,"y_mm":20,"width_mm":10},
                  {"file":")" + dir / "changing.png" + R"(","x_mm":50,"y_mm":40,"width_mm":10}]})";
}

// `text` with the scratch folder's name, different in every build, as DIR.
std::string without_folder(std::string text, const TempDir& dir) {
    const std::string folder = dir.path().string();
    for (std::size_t at; (at = text.find(folder)) != std::string::npos;) {
        text.replace(at, folder.size(), "DIR");
    }
    return text;
}

std::string products(int rows) {
    std::string csv = "code,name,ean\n";
    for (int i = 1; i <= rows; ++i) {
        csv += "P-" + std::to_string(1000 + i) + ",Produto número " + std::to_string(i) +
               (i % 3 == 0 ? " com um nome longo demais para o campo" : "") + "," +
               std::to_string(789000000000 + i * 7) + "\n";
    }
    return csv;
}

// Replaces a file by a new one (a new inode), as a program saving a picture does.
void replace_png(const std::string& path, int width_px, int height_px) {
    write_png(path + ".new", width_px, height_px);
    fs::rename(path + ".new", path);
}

struct Outcome {
    std::string pdf;
    std::vector<std::string> warnings;
};

// One build of 40 products with `jobs` workers and `budget` bytes of records and pages in
// flight. The background and the logo, the first two pictures read, are read when the clock
// says an hour has passed since they were made, so that they have settled and are not read
// again; the other two were changed a moment ago by the document's clock, so that they have
// not settled: each is read again, and the clock asked, on every page that opens it. The clock counts those reads, which come in the
// order the pages open their pictures, and at fixed counts one picture is deleted (the pages
// after it warn), comes back, and another changes.
Outcome build_changing(int jobs, std::size_t budget = labelgen::BYTES_IN_FLIGHT) {
    TempDir dir;
    write_png(dir / "background.png", 60, 36);
    write_png(dir / "logo.png", 30, 10);
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(dir / "background.png", long_ago);
    fs::last_write_time(dir / "logo.png", long_ago);
    write_png(dir / "gone.png", 20, 20);
    write_png(dir / "changing.png", 24, 12);
    write_file(dir / "layout.json", product_layout(dir, dir / "background.png"));
    write_file(dir / "in.csv", products(40));

    const labelgen::Run run = testsupport::run_of(dir / "in.csv", dir / "layout.json");
    const labelgen::OpenedLayout opened = labelgen::open_build(run);
    Outcome out;
    testsupport::WarningLines warnings;
    {
        pdf::Document doc(dir / "out.pdf", opened.page.width_pt, opened.page.height_pt);
        const std::int64_t now = pdf::system_wall_clock();
        int reads = 0;
        doc.images().set_clock([&] {
            switch (++reads) {
                case 10: fs::remove(dir / "gone.png"); break;
                case 20: replace_png(dir / "changing.png", 12, 24); break;
                case 30: write_png(dir / "gone.png", 20, 20); break;
                default: break;
            }
            return reads <= 2 ? now + 3'600'000'000'000 : now;
        });
        labelgen::build_pages(doc, opened.layout, run, &warnings, jobs, budget);
        doc.save();
    }
    out.warnings = warnings.lines;
    EXPECT_EQ(qpdf_problems(dir / "out.pdf"), "");
    out.pdf = read_file(dir / "out.pdf");
    for (std::string& w : out.warnings) w = without_folder(w, dir);
    return out;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(PagePipeline, PicturesThatComeGoAndChangeGiveTheBytesOfOneThread) {
    const Outcome one = build_changing(1);
    // The deleted picture is missed on the pages between its deletion and its return, each
    // with its warning; the changed one adds an image and its mask.
    ASSERT_EQ(one.warnings.size(), 20u);
    for (const std::string& w : one.warnings) {
        EXPECT_EQ(w.rfind("[WARN] Image not found: DIR/gone.png (", 0), 0u) << w;
    }
    // Background; logo, gone and both versions of changing, each with its mask.
    EXPECT_EQ(count(one.pdf, "/Subtype /Image"), 9u);
    // A budget of one byte: every page is larger, so each goes alone; of 4 KiB: a few pages
    // at a time, the oldest written while the next waits for room.
    for (std::size_t budget : {labelgen::BYTES_IN_FLIGHT, std::size_t{4096}, std::size_t{1}}) {
        for (int jobs : {2, 8}) {
            const Outcome many = build_changing(jobs, budget);
            EXPECT_EQ(many.warnings, one.warnings) << jobs << " workers, budget " << budget;
            EXPECT_TRUE(many.pdf == one.pdf)
                << jobs << " workers, budget " << budget << ": the PDF differs";
        }
    }
}

// A failing build, as the front ends see it: the report, the warnings before it, and the
// folder afterwards.
struct Failure {
    std::string message;
    std::vector<std::string> trace;
    std::vector<std::string> warnings;
    std::vector<std::string> files;
};

Failure build_failing(const std::string& csv, int jobs,
                      std::size_t budget = labelgen::BYTES_IN_FLIGHT) {
    TempDir dir;
    write_png(dir / "logo.png", 30, 10);
    write_png(dir / "changing.png", 24, 12);
    // No background and no gone.png: two warnings on every page, one before the page's QR
    // code and barcode and one after.
    write_file(dir / "layout.json", product_layout(dir, dir / "background.png"));
    write_file(dir / "in.csv", csv);
    write_file(dir / "labels.pdf", "the previous build");
    Failure f;
    try {
        // As build_pdf, with the budget given.
        const labelgen::Run run = testsupport::run_of(dir / "in.csv", dir / "layout.json");
        const labelgen::OpenedLayout opened = labelgen::open_build(run);
        struct Kept final : labelgen::RunListener {
            Failure& f;
            const TempDir& dir;
            Kept(Failure& f_, const TempDir& dir_) : f(f_), dir(dir_) {}
            void warning(const labelgen::Warning& w) override {
                f.warnings.push_back(without_folder(labelgen::warning_line(w), dir));
            }
        } kept(f, dir);
        labelgen::write_document(
            dir / "labels.pdf", opened.page.width_pt, opened.page.height_pt, "",
            [&](pdf::Document& doc) {
                labelgen::build_pages(doc, opened.layout, run, &kept, jobs, budget);
            });
        ADD_FAILURE() << "the build did not fail";
    } catch (const std::exception& e) {
        const labelgen::FailureReport report = labelgen::describe_failure(e);
        f.message = without_folder(report.message, dir);
        for (const std::string& place : report.trace) f.trace.push_back(without_folder(place, dir));
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        f.files.push_back(entry.path().filename().string());
    }
    std::sort(f.files.begin(), f.files.end());
    EXPECT_EQ(read_file(dir / "labels.pdf"), "the previous build");
    return f;
}

TEST(PagePipeline, FirstFailureInInputOrderWithTheWarningsBeforeIt) {
    const std::string rows = products(300);
    // The offset of data row `row` (1-based) in `csv`.
    const auto row_start = [](const std::string& csv, int row) {
        std::size_t at = csv.find('\n');
        for (int i = 1; i < row; ++i) at = csv.find('\n', at + 1);
        return at + 1;
    };
    const std::string too_long_qr = std::string(3000, 'q');
    struct Case {
        const char* what;
        std::string csv;
        const char* expected;  // a piece of the message
    };
    std::string qr_late = rows;
    qr_late.insert(row_start(rows, 250) + 7, too_long_qr);  // into the name, in the QR value
    const std::string unclosed_late = rows.substr(0, row_start(rows, 280)) +
                                      "P-9,\"never closed\n" + rows.substr(row_start(rows, 280));
    const std::string both = qr_late.substr(0, row_start(qr_late, 281)) + "P-9,\"never closed\n";
    std::string qr_early_many_late = rows;
    qr_early_many_late.insert(row_start(rows, 200) + 7, too_long_qr);
    qr_early_many_late.insert(row_start(rows, 120) + 7, too_long_qr);
    const Case cases[] = {
        {"a QR value too long on row 250", qr_late, "does not fit in a QR code"},
        {"a quote never closed on row 280", unclosed_late, "quoted field never closed"},
        {"a page failure before a failure of the input", both, "does not fit in a QR code"},
        {"two failing pages", qr_early_many_late, "does not fit in a QR code"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const Failure one = build_failing(tc.csv, 1);
        EXPECT_NE(one.message.find(tc.expected), std::string::npos) << one.message;
        EXPECT_GT(one.warnings.size(), 200u);
        // Nothing but the inputs and the untouched previous build.
        const std::vector<std::string> inputs = {"changing.png", "in.csv", "labels.pdf",
                                                 "layout.json", "logo.png"};
        EXPECT_EQ(one.files, inputs);
        for (std::size_t budget : {labelgen::BYTES_IN_FLIGHT, std::size_t{4096}, std::size_t{1}}) {
            SCOPED_TRACE("budget " + std::to_string(budget));
            const Failure many = build_failing(tc.csv, 8, budget);
            EXPECT_EQ(many.message, one.message);
            EXPECT_EQ(many.trace, one.trace);
            EXPECT_EQ(many.warnings, one.warnings);
            EXPECT_EQ(many.files, inputs);
        }
    }
}

// From the command line: --jobs 1 and --jobs 8 write the same file and the same warning lines
// on standard output; a number of workers that is not one is a usage error.
TEST(PagePipeline, CommandLineJobs) {
    TempDir dir;
    write_png(dir / "logo.png", 30, 10);
    write_png(dir / "changing.png", 24, 12);
    write_file(dir / "layout.json", product_layout(dir, dir / "background.png"));
    write_file(dir / "in.csv", products(120));
    std::string pdf[2], out[2];
    const int jobs[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        const std::string folder = dir / ("jobs" + std::to_string(jobs[i]));
        fs::create_directory(folder);
        const RunResult r = run(quote(LABELGEN_CLI) + " --input " + quote(dir / "in.csv") +
                                " --layout " + quote(dir / "layout.json") + " --output " +
                                quote(folder + "/labels.pdf") + " --jobs " +
                                std::to_string(jobs[i]) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.output;
        out[i] = r.output;
        const auto written = fs::directory_iterator(folder);
        ASSERT_NE(written, fs::directory_iterator());
        pdf[i] = read_file(written->path());
    }
    EXPECT_EQ(std::count(out[0].begin(), out[0].end(), '\n'), 240);  // two pictures missing
    EXPECT_EQ(out[1], out[0]);
    EXPECT_TRUE(pdf[1] == pdf[0]) << "the PDFs differ";

    for (const char* bad : {"0", "-2", "x", "1.5", "1025", "99999999999", "''"}) {
        const RunResult r = run(quote(LABELGEN_CLI) + " --input " + quote(dir / "in.csv") +
                                " --layout " + quote(dir / "layout.json") + " --output " +
                                quote(dir / "never.pdf") + " --jobs " + bad + " 2>&1");
        EXPECT_EQ(r.status, 2) << bad;
        const std::string shown = std::string(bad) == "''" ? "" : bad;
        EXPECT_NE(r.output.find("labelgen-cli: --jobs '" + shown +
                                "' is not a whole number from 1 to 1024"),
                  std::string::npos)
            << r.output;
    }
}

#ifndef __SANITIZE_ADDRESS__
// Long records from a pipe, on 64 workers: what the pages in flight hold is bounded in bytes,
// not in pages for each worker, so each build fits in a fixed address space, 512 MiB of it the
// workers' stacks. Holding 64 pages for each worker failed here after 30 lines of 1 MB (and
// took 3.2 GB with no limit, 3.9 GB for the rows of 100,000 values). The child has glibc keep
// two arenas, each of which reserves 64 MiB of address space however little it holds. Not
// under the address sanitizer, whose shadow memory no such limit allows for.
TEST(PagePipeline, LongRecordsOnManyWorkersStayWithinAMemoryLimit) {
    std::string columns = "c0";
    for (int i = 1; i < 100000; ++i) columns += ",c" + std::to_string(i);
    struct Case {
        const char* what;
        std::string layout;
        std::string head;  // then `body` `repeats` times
        std::string body;
        int repeats;
        int limit_mib;
    };
    const Case cases[] = {
        {"lines of 1 MB",
         R"({"fields":[{"name":"VAR1","x_mm":1,"y_mm":5},
                       {"name":"VAR2","x_mm":1,"y_mm":10,"max_width_mm":60}]})",
         "", "QM-1" + std::string(16, ' ') + std::string(1000000, 'x') + "\n", 200, 768},
        {"table rows of 100,000 values",
         R"({"has_header":true,"fields":[{"name":"c0","x_mm":1,"y_mm":5}]})", columns + "\n",
         "r" + std::string(99999, ',') + "\n", 40, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "layout.json", c.layout);
        write_file(dir / "head.txt", c.head);
        write_file(dir / "body.txt", c.body);
        fs::create_directory(dir / "out");
        const RunResult r = run(
            "cd " + quote(dir.path().string()) + " && { cat head.txt; for i in $(seq " +
            std::to_string(c.repeats) + "); do cat body.txt; done; } | (ulimit -v " +
            std::to_string(c.limit_mib * 1024) + " && MALLOC_ARENA_MAX=2 exec " +
            quote(LABELGEN_CLI) +
            " --input /dev/stdin --layout layout.json --output out/l.pdf --jobs 64) 2>&1");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output, "");
        const auto written = fs::directory_iterator(dir / "out");
        if (r.status != 0 || written == fs::directory_iterator()) continue;
        EXPECT_EQ(qpdf_problems(written->path()), "");
        EXPECT_NE(pdfinfo(written->path()).find("Pages: " + std::string(10, ' ') +
                                                 std::to_string(c.repeats) + "\n"),
                  std::string::npos)
            << pdfinfo(written->path());
    }
}
#endif

}  // namespace
