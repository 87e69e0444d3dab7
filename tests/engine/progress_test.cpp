// The progress line: its figures, how often it is rewritten, and --progress on the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "progress.hpp"
#include "support.hpp"

namespace {

using labelgen::BuildProgress;
using namespace testsupport;

TEST(Progress, LineShowsShareRateAndTimeLeft) {
    struct Case {
        const char* what;
        BuildProgress progress;
        double elapsed_s;
        std::string line;
    };
    const Case cases[] = {
        {"first page, no time yet", {1, 2, 101, std::nullopt}, 0,
         "  1%  1 page  --:--:-- left"},
        {"halfway through the lines", {50, 51, 101, std::nullopt}, 5,
         " 50%  50 pages  10 pages/s  0:00:05 left"},
        {"the limit ends first", {150, 151, 1001, 200}, 15,
         " 75%  150 pages  10 pages/s  0:00:05 left"},
        {"limit 0 is no limit", {150, 151, 1001, 0}, 15,
         " 15%  150 pages  10 pages/s  0:01:24 left"},
        {"nothing tells the end", {12, 12, 0, std::nullopt}, 2,
         "12 pages  6 pages/s  --:--:-- left"},
        {"lines miscounted low", {30, 40, 20, std::nullopt}, 3,
         "100%  30 pages  10 pages/s  0:00:00 left"},
        {"hours", {1000, 1000, 1000000, std::nullopt}, 100,
         "  0%  1000 pages  10 pages/s  27:45:00 left"},
        {"beyond 99 hours", {1, 1, 1000000, std::nullopt}, 1,
         "  0%  1 page  1 pages/s  --:--:-- left"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(labelgen::format_progress(tc.progress, tc.elapsed_s), tc.line) << tc.what;
    }
}

TEST(Progress, PrinterRewritesOneLineAtMostOncePerInterval) {
    std::ostringstream out;
    labelgen::ProgressPrinter printer(out, std::chrono::hours(1));
    printer.finish();
    EXPECT_EQ(out.str(), "") << "no page, no line";

    printer({1, 1, 0, std::nullopt});
    for (std::size_t line = 2; line <= 1000; ++line) {
        printer({static_cast<long long>(line), line, 0, std::nullopt});
    }
    const std::string first = out.str();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.substr(0, 8), "\r1 page ") << first;
    EXPECT_EQ(first.find('\r', 1), std::string::npos) << "printed again within the interval";

    // The last state is written over the line before it, which then ends.
    printer.finish();
    const std::string all = out.str();
    const std::string last = all.substr(first.size());
    EXPECT_EQ(last.substr(0, 11), "\r1000 pages");
    EXPECT_EQ(last.back(), '\n');
    printer.finish();
    EXPECT_EQ(out.str(), all);
}

TEST(Progress, ShorterLineBlanksTheRestOfTheLongerOne) {
    std::ostringstream out;
    labelgen::ProgressPrinter printer(out, std::chrono::milliseconds(0));
    printer({100000, 100000, 0, std::nullopt});
    printer({1, 1, 0, std::nullopt});
    const std::string s = out.str();
    const std::size_t second = s.find('\r', 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(s.size() - second, second) << "both lines as long: " << s;
}

TEST(Progress, CommandLineShowsItOnStandardErrorOnlyWhenAsked) {
    TempDir dir;
    write_file(dir / "layout.json",
               R"({"page":{"width_mm":50,"height_mm":30},"fields":[{"name":"VAR1","x_mm":2,"y_mm":5}]})");
    write_file(dir / "in.txt", "one\ntwo\nthree\n");
    const auto run_cli = [&](const std::string& extra) {
        const std::string err_file = dir / "stderr.txt";
        const RunResult r = run("cd " + quote(dir.path().string()) + " && " + quote(LABELGEN_CLI) +
                                " --input in.txt --layout layout.json --output out.pdf" + extra +
                                " 2>" + quote(err_file));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "") << "standard output stays silent";
        return read_file(err_file);
    };
    EXPECT_EQ(run_cli(""), "");
    const std::string err = run_cli(" --progress");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], '\r');
    EXPECT_NE(err.rfind("\r100%  3 pages  "), std::string::npos) << err;
    EXPECT_EQ(err.substr(err.size() - 6), " left\n") << err;
}

}  // namespace
