// The progress line: its figures, how often it is rewritten, and --progress on the command line.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <utility>

#include "progress.hpp"
#include "support.hpp"

namespace {

using labelgen::BuildProgress;
using namespace testsupport;

// Checks the build's progress display at three levels: the text of one line, the printer that
// decides when a line reaches a stream, and the command-line program run as a process.
// format_progress takes a fixed state and elapsed time, so its text is compared whole. The printer
// goes by the clock, so its tests choose an interval of an hour or of zero to make the outcome
// certain, and leave the varying rate out of what they compare.
TEST(Progress, LineShowsShareRateAndTimeLeft) {
    struct Case {
        const char* what;
        // In order: pages made, lines read, lines in the input (0 when unknown) and the page
        // limit, if any.
        BuildProgress progress;
        double elapsed_s;
        std::string line;
    };
    // Without a limit the share is lines read over all lines, and the time left is elapsed * (1 -
    // share) / share. With limit 0, 151 / 1001 shows 15%, and 15 s * 850 / 151 is about 84 s, or
    // 0:01:24. With limit 200 the share is 150 / 200.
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
        {"beyond 99 hours", {2, 2, 1000000, std::nullopt}, 2,
         "  0%  2 pages  1 pages/s  --:--:-- left"},
        // The first pages carry the start of the build: their rate would tell eight minutes.
        {"too early to tell", {100, 101, 100001, std::nullopt}, 0.5,
         "  0%  100 pages  200 pages/s  --:--:-- left"},
        {"soon enough", {4000, 4001, 100001, std::nullopt}, labelgen::MIN_ESTIMATE_S,
         "  4%  4000 pages  2000 pages/s  0:00:48 left"},
        {"done before then", {3, 4, 4, std::nullopt}, 0.01, "100%  3 pages  300 pages/s  0:00:00 left"},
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
    // These updates print nothing within the hour, yet the printer must keep the newest state:
    // finish() shows page 1000.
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
    // A second finish() adds nothing, as the line has already ended.
    printer.finish();
    EXPECT_EQ(out.str(), all);
}

TEST(Progress, SuspendWipesTheLineUntilTheNextUpdate) {
    std::ostringstream out;
    labelgen::ProgressPrinter printer(out, std::chrono::hours(1));
    printer.suspend();
    EXPECT_EQ(out.str(), "") << "no line to wipe";
    printer({1, 1, 0, std::nullopt});
    const std::size_t shown = out.str().size() - 1;  // without its carriage return
    printer.suspend();
    // The wipe goes back to the start, covers the line with as many spaces and goes back again, so
    // other output can begin in the first column.
    EXPECT_EQ(out.str().substr(shown + 1), "\r" + std::string(shown, ' ') + "\r");
    const std::string wiped = out.str();
    // A wipe does not restart the interval: this state waits for finish().
    printer({2, 2, 0, std::nullopt});
    EXPECT_EQ(out.str(), wiped) << "printed again within the interval";
    printer.finish();
    EXPECT_EQ(out.str().substr(wiped.size(), 9), "\r2 pages ");
    EXPECT_EQ(out.str().back(), '\n');
}

TEST(Progress, ShorterLineBlanksTheRestOfTheLongerOne) {
    std::ostringstream out;
    // With no interval both updates print.
    labelgen::ProgressPrinter printer(out, std::chrono::milliseconds(0));
    printer({100000, 100000, 0, std::nullopt});
    printer({1, 1, 0, std::nullopt});
    const std::string s = out.str();
    const std::size_t second = s.find('\r', 1);
    ASSERT_NE(second, std::string::npos);
    // second is also the length of the first line with its carriage return, so equality means the
    // short line was padded to cover the long one.
    EXPECT_EQ(s.size() - second, second) << "both lines as long: " << s;
}

TEST(Progress, CommandLineShowsItOnStandardErrorOnlyWhenAsked) {
    TempDir dir;
    write_file(dir / "layout.json",
               R"({"page":{"width_mm":50,"height_mm":30},"fields":[{"name":"VAR1","x_mm":2,"y_mm":5}]})");
    write_file(dir / "in.txt", "one\ntwo\nthree\n");
    const auto run_cli = [&](const std::string& extra) {
        const std::string err_file = dir / "stderr.txt";
        // Standard error goes to its own file, which keeps it apart from the output the two runs
        // are compared by.
        RunResult r = run("cd " + quote(dir.path().string()) + " && " + quote(LABELGEN_CLI) +
                          " --input in.txt --layout layout.json" + extra + " 2>" +
                          quote(err_file));
        return std::make_pair(r, read_file(err_file));
    };
    // A build prints nothing on standard output, a check its report: both as without --progress.
    for (const char* mode : {" --output out.pdf", " --check"}) {
        SCOPED_TRACE(mode);
        const auto [quiet, quiet_err] = run_cli(mode);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet_err, "");
        const auto [shown, err] = run_cli(std::string(mode) + " --progress");
        EXPECT_EQ(shown.status, 0);
        EXPECT_EQ(shown.output, quiet.output) << "standard output stays as it was";
        ASSERT_FALSE(err.empty());
        EXPECT_EQ(err[0], '\r');
        // The last line, blanked to the length of a longer one before it, tells the end.
        const std::string last = err.substr(err.rfind('\r'));
        // The rate depends on the machine, so any digits pass; the spaces before the newline are
        // the padding.
        const std::regex end_line("\r100%  3 pages  \\d+ pages/s  0:00:00 left *\n");
        EXPECT_TRUE(std::regex_match(last, end_line)) << err;
    }
}

}  // namespace
