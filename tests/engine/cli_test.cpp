// labelgen-cli as a user runs it: options, usage errors, output naming and failure reports.
#include <regex>

#include <gtest/gtest.h>

#include "cli_run.hpp"
#include "main.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

std::vector<std::string> pdfs_in(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().extension() == ".pdf") names.push_back(e.path().filename().string());
    }
    return names;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir / "layout.json",
                   R"({"page":{"width_mm":50,"height_mm":30},"fields":[{"name":"VAR1","x_mm":2,"y_mm":5}]})");
        write_file(dir / "in.txt", "one\ntwo\nthree\n");
        fs::create_directory(dir.path() / "out");
    }
    TempDir dir;
};

TEST_F(Cli, HelpShowsTheDescriptionAndEveryHelpText) {
    const CliRun r = run_cli(dir, "--help");
    EXPECT_EQ(r.status, 0);
    for (const char* text : {"Quellmar Label Generator Application - Version 1.0 (Orvanta)",
                             "Path to TXT/CSV", "Path to layout.json", "Path to output PDF",
                             "TXT delimiter", "TXT encoding", "Limit number of records",
                             "--version", "_DDMMYYHHMM", "out/labels_0112250930.pdf",
                             "Exit status: 0"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
}

TEST_F(Cli, VersionNamesTheProgramOnStandardOutput) {
    const CliRun r = run_cli(dir, "--version");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "labelgen-cli " LABELGEN_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, UsageErrorsComeBeforeAnyFileIsTouched) {
    const std::string build = "--input in.txt --layout layout.json ";
    const std::string out = build + "--output out/l.pdf ";
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"--layout layout.json --output out/l.pdf", "--input is required"},
        {"--input in.txt --output out/l.pdf", "--layout is required"},
        {build, "--output is required"},
        {out + "--limit abc", "--limit 'abc' is not a whole number in decimal digits"},
        {out + "--limit 2.5", "--limit '2.5' is not a whole number in decimal digits"},
        {out + "--limit ''", "--limit '' is not a whole number in decimal digits"},
        {out + "--limit 0x10", "--limit '0x10' is not a whole number in decimal digits"},
        {out + "--limit ' 5'", "--limit ' 5' is not a whole number in decimal digits"},
        {out + "--limit 99999999999999999999",
         "--limit '99999999999999999999' is out of range: it must lie from "
         "-9223372036854775808 to 9223372036854775807"},
        {out + "--limit -9223372036854775809", "--limit '-9223372036854775809' is out of range"},
        {out + "--limit", "--limit"},
        // An unknown option is named before any missing one.
        {"--bogus", "unknown option '--bogus'"},
        {out + "--bogus=3", "unknown option '--bogus'"},
        {out + "extra", "unexpected argument 'extra'"},
        {build + "--output ''", "--output '' holds no file name"},
        {build + "--output out/", "--output 'out/' names a folder, not a file"},
        {build + "--output out/..", "--output 'out/..' names a folder, not a file"},
    };
    for (const auto& c : cases) {
        const CliRun r = run_cli(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        EXPECT_TRUE(r.err.starts_with("labelgen-cli: " + c.message)) << c.args << "\n" << r.err;
        EXPECT_TRUE(pdfs_in(dir.path()).empty()) << c.args;
        EXPECT_TRUE(pdfs_in(dir.path() / "out").empty()) << c.args;
    }
}

TEST_F(Cli, SuccessWritesTheTimestampedNameAndPrintsNothing) {
    const CliRun r = run_cli(dir, "--input in.txt --layout layout.json --output out/labels.pdf");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const auto names = pdfs_in(dir.path() / "out");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(labels_\d{10}\.pdf)"))) << names[0];
    EXPECT_EQ(qpdf_problems(dir.path() / "out" / names[0]), "");
    EXPECT_EQ(page_texts(dir.path() / "out" / names[0]).size(), 3u);
}

TEST_F(Cli, LimitAndOutputWithoutExtension) {
    const std::vector<std::string> all = {"one", "two", "three"};
    struct Case {
        const char* limit;
        std::vector<std::string> pages;
    } cases[] = {
        {"--limit 0", all},          {"--limit 2", {"one", "two"}}, {"--limit +2", {"one", "two"}},
        {"--limit 007", all},        {"--limit -0", all},
        // Tested after each page: a negative limit keeps the first record's page.
        {"--limit -1", {"one"}},     {"--limit=-1", {"one"}},
        {"--limit -9223372036854775808", {"one"}},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const CliRun r = run_cli(dir, std::string("--input in.txt --layout layout.json "
                                                  "--output out/labels ") + c.limit);
        ASSERT_EQ(r.status, 0) << c.limit << ": " << r.err;
        const auto names = pdfs_in(dir.path() / "out");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(page_texts(dir.path() / "out" / names[0]), c.pages) << c.limit;
    }
}

TEST_F(Cli, FailedBuildReportsOnStandardErrorAndWritesNothing) {
    const CliRun r = run_cli(dir, "--input missing.txt --layout nolayout.json --output out/l.pdf");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The layout is read first, so its absence is the error reported.
    EXPECT_NE(r.err.find("nolayout.json"), std::string::npos) << r.err;
    EXPECT_TRUE(pdfs_in(dir.path() / "out").empty());
}

}  // namespace
