// The engine tests' way of running labelgen-cli as a user does, in a folder of its own, and of
// comparing its report line by line.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace testsupport {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Runs labelgen-cli with `args` (shell words) in `dir`; its standard error goes through a file
// that is removed again, so the folder holds only what the program wrote.
inline CliRun run_cli(const fs::path& dir, const std::string& args) {
    const std::string err_file = (dir / ".stderr").string();
    RunResult r = run("cd " + quote(dir.string()) + " && " + quote(LABELGEN_CLI) + " " + args +
                      " 2>" + quote(err_file));
    CliRun result{r.status, r.output, read_file(err_file)};
    fs::remove(err_file);
    return result;
}

inline CliRun run_cli(const TempDir& dir, const std::string& args) {
    return run_cli(dir.path(), args);
}

// The lines of `text`; a last line without its newline counts.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        lines.push_back(text.substr(start, nl - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Expects `out` to be the lines `expected`, naming each line that differs.
inline void expect_lines(const std::string& out, const std::vector<std::string>& expected) {
    const std::vector<std::string> lines = lines_of(out);
    for (std::size_t i = 0; i < std::max(lines.size(), expected.size()); ++i) {
        EXPECT_EQ(i < lines.size() ? lines[i] : "<missing>",
                  i < expected.size() ? expected[i] : "<none>")
            << "line " << i + 1;
    }
}

// Runs `--check --input in.txt --layout layout.json` (then `args`) in `dir` and expects the
// report to be the lines `expected`, with the exit status they call for: 1 when one is an error.
inline void expect_check_report(const fs::path& dir, const std::vector<std::string>& expected,
                                const std::string& args = "") {
    const CliRun r = run_cli(dir, "--check --input in.txt --layout layout.json " + args);
    const bool errors = std::any_of(expected.begin(), expected.end(), [](const std::string& l) {
        return l.find(": error: ") != std::string::npos;
    });
    EXPECT_EQ(r.status, errors ? 1 : 0) << r.err;
    expect_lines(r.out, expected);
}

}  // namespace testsupport
