// labelgen-cli as a user runs it: options, usage errors, output naming and failure reports.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "cli_run.hpp"
#include "support.hpp"

namespace {

using namespace testsupport;

// Runs labelgen-cli as a child process and judges it from outside: by its exit status, what it
// puts on its two output streams, and the files it leaves. The fixture gives each test its own
// temporary folder with a small layout, a three-line input and an empty out folder, and the
// arguments pass through a shell, so the tests can also use quotes and redirections. A PDF written
// to a file gets a time stamp in its name, so tests find it by listing the folder, where a folder
// that does not exist counts as holding none. Tests of "-" as output also point TMPDIR at a folder
// of their own, to see that nothing stays there.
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
    // Each input line becomes one page that shows its text, so the page texts of a PDF tell which
    // records were built. Tests that need another layout or input write it over these or beside
    // them.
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

// The help reads in an 80-column terminal: it opens with what the program does, names every
// option's argument in plain words, and tells nothing of the machine it runs on.
TEST_F(Cli, HelpFitsEightyColumnsAndNamesArgumentsInPlainWords) {
    for (const char* help : {"--help", "-h"}) {
        const CliRun r = run_cli(dir, help);
        EXPECT_EQ(r.status, 0) << help;
        const std::vector<std::string> lines = lines_of(r.out);
        // Stops the test here on a short or empty answer, since the next check reads the first
        // line and the loop would pass on no lines at all.
        ASSERT_GT(lines.size(), 20u) << help;
        EXPECT_EQ(lines[0],
                  "labelgen-cli builds a PDF of labels from a text export and a JSON layout.");
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), 80u) << line;
            // Only printable ASCII from space to tilde is let through. This is also what lets the
            // size in bytes above stand for the width in columns: a tab or an accented letter
            // would break that.
            EXPECT_TRUE(std::all_of(line.begin(), line.end(),
                                    [](char c) { return c >= ' ' && c <= '~'; }))
                << line;
        }
        for (const char* option :
             {"--input FILE", "--layout FILE", "--output FILE", "--delimiter CHAR",
              "--encoding NAME", "--limit N", "--jobs N", "--report FORMAT", "--proof-png DIR",
              "--dpi N", "--printer-dpi N", "-h, --help", "(default: one for"}) {
            EXPECT_NE(r.out.find(option), std::string::npos) << option;
        }
        // The match is by whole word and by case, so "text export" in the opening line passes
        // while a bare TEXT as an argument's name does not.
        for (const std::regex& unwanted :
             {std::regex(R"(\b(TEXT|INT|UINT|OPTIONS|REQUIRED|Excludes|Needs)\b)"),
              std::regex(R"(\bhere\b)")}) {
            EXPECT_FALSE(std::regex_search(r.out, unwanted)) << r.out;
        }
    }
}

TEST_F(Cli, VersionNamesTheProgramOnStandardOutput) {
    const CliRun r = run_cli(dir, "--version");
    EXPECT_EQ(r.status, 0);
    // The version macro is a string literal joined in at compile time, so the expected line
    // follows the version the tests are built with.
    EXPECT_EQ(r.out, "labelgen-cli " LABELGEN_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Cli, UsageErrorsComeBeforeAnyFileIsTouched) {
    // `build` lacks only the output and `out` is complete, so a case that adds to `out` has its
    // addition as the one thing wrong. Both end in a space because the cases append to them
    // directly.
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
        // Every option with a value, given none.
        {out + "--input", "--input needs a value"},
        {build + "--output", "--output needs a value"},
        {out + "--layout", "--layout needs a value"},
        {out + "--delimiter", "--delimiter needs a value"},
        {out + "--encoding", "--encoding needs a value"},
        {out + "--jobs", "--jobs needs a value"},
        {out + "--check --report", "--report needs a value"},
        {out + "--proof --proof-png", "--proof-png needs a value"},
        {out + "--proof --proof-png p --dpi", "--dpi needs a value"},
        // Given twice, whichever way.
        {out + "--input other.txt", "--input is given twice: 'in.txt' and 'other.txt'"},
        {out + "--output=-", "--output is given twice: 'out/l.pdf' and '-'"},
        {out + "--limit 1 --limit=2", "--limit is given twice: '1' and '2'"},
        // A flag given a value.
        {out + "--progress=yes", "--progress takes no value"},
        {out + "--check=false", "--check takes no value"},
        {out + "--version=2", "--version takes no value"},
        // A value out of range or not one of those known.
        {out + "--proof --proof-png p --dpi abc",
         "--dpi 'abc' is not a whole number from 10 to 1200"},
        {out + "--proof --proof-png p --dpi 5", "--dpi '5' is not a whole number from 10 to 1200"},
        {out + "--check --report xml", "--report 'xml' is not a report format: text or json"},
        {out + "--printer-dpi 0", "--printer-dpi '0' is not a whole number from 1 to 10000"},
        {out + "--printer-dpi 203.2",
         "--printer-dpi '203.2' is not a whole number from 1 to 10000"},
        {out + "--check --printer-dpi=", "--printer-dpi '' is not a whole number from 1 to 10000"},
        {out + "--printer-dpi", "--printer-dpi needs a value"},
        // An option out of place.
        {out + "--strict", "--strict requires --check"},
        {out + "--report json", "--report requires --check"},
        {out + "--proof-png p", "--proof-png requires --proof"},
        {out + "--proof --dpi 72", "--dpi requires --proof-png"},
        {out + "--check --proof", "--check and --proof cannot be given together"},
        {build + "--proof --proof-png p --output -",
         "--proof-png needs an --output file name, not -"},
        // After --, nothing is an option, and the program takes no other argument.
        {"-- " + out, "unexpected argument '--input'"},
        {out + "-- --bogus", "unexpected argument '--bogus'"},
        {out + "-", "unexpected argument '-'"},
        {out + "-x", "unknown option '-x'"},
        // An argument's control bytes are written out, not sent to the terminal.
        {out + "'x\x1b[2Jy'", "unexpected argument 'x\\u001B[2Jy'"},
    };
    for (const auto& c : cases) {
        const CliRun r = run_cli(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
        // The message is matched from the start but need not be whole: the case for
        // -9223372036854775809 stops at "is out of range" and leaves out the range that follows.
        EXPECT_TRUE(r.err.starts_with("labelgen-cli: " + c.message)) << c.args << "\n" << r.err;
        EXPECT_TRUE(r.err.ends_with("\nRun with --help for more information.\n")) << r.err;
        // One line break ends the message and one the hint, so no argument echoed in a message may
        // add a line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
        // The working folder is searched as well as out, since a case such as --output out/..
        // names a place outside out.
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
    // The stamp _DDMMYYHHMM is five pairs, so ten digits. They are counted and not compared with
    // the clock, so a minute that turns during the run does not fail the test.
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(labels_\d{10}\.pdf)"))) << names[0];
    EXPECT_EQ(qpdf_problems(dir.path() / "out" / names[0]), "");
    EXPECT_EQ(page_texts(dir.path() / "out" / names[0]).size(), 3u);
}

// The output is given as out/labels, and pdfs_in lists only names ending in .pdf, so finding one
// shows that the extension was added. Of the limits, 0 and -0 mean no limit, and 007 is seven,
// more than the three records there are, so all three give every page.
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
        // Without a fresh folder the last case's PDF would still be there: under the same name
        // within one minute, or as a second file after it, which would upset the count below.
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

// "--" ends the options: nothing after it, and the build runs as without it.
TEST_F(Cli, DoubleDashEndsTheOptions) {
    const CliRun r = run_cli(dir, "--input in.txt --layout layout.json --output out/labels.pdf --");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pdfs_in(dir.path() / "out").size(), 1u);
}

// $TMPDIR for the programs a test starts, while it lives.
class TemporaryFolderForChildren {
public:
    // Changes this process's own environment, which the programs started afterwards inherit.
    explicit TemporaryFolderForChildren(const fs::path& folder) {
        // The old value is copied before setenv runs, because the pointer getenv returns may not
        // outlive a change to the variable.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", folder.c_str(), 1);
    }
    // Objects of this class may be nested, as locals are destroyed in reverse order: the inner one
    // puts back the outer one's folder, then the outer one puts back what was set before the test.
    ~TemporaryFolderForChildren() {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

private:
    // Empty means TMPDIR was not set and must be removed again, which is different from having
    // been set to an empty string.
    std::optional<std::string> old_;
};

// "-" as --input reads standard input, a pipe or a file, and as --output writes the PDF to
// standard output, unstamped: the same bytes as the build writes to a file, with the warning
// lines on standard error. The PDF is built in $TMPDIR, which it leaves as it found it.
TEST_F(Cli, DashReadsStandardInputAndWritesThePdfToStandardOutput) {
    // Replaces the fixture's layout with one that names a picture that is not there, so a build
    // has warnings to send somewhere.
    write_file(dir / "layout.json",
               R"({"page":{"width_mm":50,"height_mm":30},"fields":[{"name":"VAR1","x_mm":2,"y_mm":5}],)"
               R"("images":[{"file":"missing.png","x_mm":1,"y_mm":1,"width_mm":5}]})");
    const std::string warning =
        "[WARN] Image not found: missing.png (missing.png: cannot open image (No such file or "
        "directory))\n";
    fs::create_directory(dir.path() / "tmp");
    const TemporaryFolderForChildren tmp(dir.path() / "tmp");
    for (const std::string mode : {"", "--proof "}) {
        SCOPED_TRACE(mode);
        // Each mode starts with an empty out folder, so the one PDF found there is this mode's,
        // and the count at the end of the loop shows that the builds to standard output added
        // none.
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const CliRun file =
            run_cli(dir, mode + "--input in.txt --layout layout.json --output out/labels.pdf");
        ASSERT_EQ(file.status, 0) << file.err;
        const std::vector<std::string> written = pdfs_in(dir.path() / "out");
        ASSERT_EQ(written.size(), 1u);
        const std::string expected = read_file(dir.path() / "out" / written[0]);
        // What a build to a file prints on standard output goes to standard error.
        const std::string warnings = file.out;
        if (mode.empty()) {
            // One warning for each of the three records. With --proof the text is not spelled out,
            // but it must still come out the same on standard error below.
            EXPECT_EQ(warnings, warning + warning + warning);
        }
        for (const char* args : {"--input in.txt --layout layout.json --output -",
                                 "--input - --layout layout.json --output - < in.txt",
                                 "--input=- --layout=layout.json --output=- < in.txt",
                                 "< in.txt --input - --layout layout.json --output - --"}) {
            const CliRun r = run_cli(dir, mode + args);
            EXPECT_EQ(r.status, 0) << args << ": " << r.err;
            // Compared inside EXPECT_TRUE so that a failure prints a short message and not two
            // whole PDFs. Equal bytes also mean that the PDF may not depend on its own name or on
            // how its input was named.
            EXPECT_TRUE(r.out == expected) << args << ": the PDFs differ";
            EXPECT_EQ(r.err, warnings) << args;
        }
        if (mode.empty()) {
            // A pipe gives its bytes once.
            const RunResult piped =
                run("cd " + quote(dir.path().string()) + " && cat in.txt | " +
                    quote(LABELGEN_CLI) + " --input - --layout layout.json --output - 2>/dev/null");
            // A pipeline's status is that of its last command, here labelgen-cli and not cat. The
            // warnings are sent to /dev/null, which keeps them out of the bytes compared next.
            EXPECT_EQ(piped.status, 0);
            EXPECT_TRUE(piped.output == expected) << "the PDFs differ";
        }
        EXPECT_EQ(pdfs_in(dir.path() / "out").size(), 1u);
        EXPECT_TRUE(fs::is_empty(dir.path() / "tmp"));
    }
}

// A build that fails, at its first page or its last, writes nothing to standard output, and
// leaves nothing in $TMPDIR.
TEST_F(Cli, FailedBuildWritesNothingToStandardOutput) {
    fs::create_directory(dir.path() / "tmp");
    const TemporaryFolderForChildren tmp(dir.path() / "tmp");
    write_file(dir / "late.txt", "one\ntwo\n\xff\n");
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"--input late.txt --layout layout.json",
         "labelgen-cli: late.txt, line 3: cannot decode byte 0xff at offset 8 as utf-8\n"},
        {"--input - --layout missing.json < in.txt",
         "labelgen-cli: missing.json: cannot open layout file (No such file or directory)\n"},
        {"--proof --input late.txt --limit 0 --layout layout.json",
         "labelgen-cli: late.txt, line 3: cannot decode byte 0xff at offset 8 as utf-8\n"},
        {"--input in.txt --layout layout.json >&-",
         "labelgen-cli: cannot write the PDF to standard output: Bad file descriptor\n"},
    };
    for (const auto& c : cases) {
        // The option is added behind redirections such as "< in.txt" and ">&-"; the shell accepts
        // these anywhere in a command, so the program still receives it.
        const CliRun r = run_cli(dir, c.args + " --output -");
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_EQ(r.out.size(), 0u) << c.args;
        // These messages end in a line break, so the match covers the whole first line, with
        // nothing added to the reason.
        EXPECT_TRUE(r.err.starts_with(c.message)) << c.args << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(dir.path() / "tmp")) << c.args;
    }
    // A temporary folder that is not there fails before the build, naming it.
    const TemporaryFolderForChildren none(dir.path() / "none");
    const CliRun r = run_cli(dir, "--input in.txt --layout layout.json --output -");
    // Status 1, as for other failed builds: the arguments are in order, so it is not the 2 of a
    // usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("labelgen-cli: cannot use the temporary folder '" +
                                  (dir.path() / "none").string() + "'"))
        << r.err;
}

TEST_F(Cli, FailedBuildReportsOnStandardErrorAndWritesNothing) {
    // All three required options are given, so the run passes the usage checks and fails only when
    // it comes to open its files.
    const CliRun r = run_cli(dir, "--input missing.txt --layout nolayout.json --output out/l.pdf");
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The layout is read first, so its absence is the error reported.
    EXPECT_NE(r.err.find("nolayout.json"), std::string::npos) << r.err;
    EXPECT_TRUE(pdfs_in(dir.path() / "out").empty());
}

}  // namespace
