// Runs for tests: a run of two files, and a listener that keeps each warning as the front ends
// show it ("[WARN] ...").
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run.hpp"
#include "run_listener.hpp"

namespace testsupport {

// A run of `input` with `layout`, every other setting its default.
inline labelgen::Run run_of(std::string input, std::string layout) {
    labelgen::Run run;
    run.input = std::move(input);
    run.layout = std::move(layout);
    return run;
}

struct WarningLines final : labelgen::RunListener {
    std::vector<std::string> lines;
    void warning(const labelgen::Warning& w) override {
        lines.push_back(labelgen::warning_line(w));
    }
};

}  // namespace testsupport
