// One run of the engine (a build, a check or a proof): what it reads and how, as one value.
// What a run tells as it goes (its progress, its warnings, what it draws) is run_listener.hpp's.
#pragma once

#include <optional>
#include <string>

namespace labelgen {

// What the command line sets over the layout's sheet keys (see sheet.hpp).
struct SheetOptions {
    std::optional<long long> start;  // --start: the first position filled on the first sheet
    bool outlines = false;           // --sheet-outlines
};

// What one run reads and how. Made once by the front end and passed down whole.
struct Run {
    std::string input;               // the input text file ("/dev/stdin" for standard input)
    std::string layout;              // the layout file
    std::string delimiter = ",";     // the column separator in table mode, one character
    std::string encoding = "utf-8";  // the input's encoding: an ICU converter name
    std::optional<long long> limit;  // stop after this many records (0 or none: all;
                                     // negative: one)
    std::optional<double> printer_dpi;  // stands for the layout's page `printer_dpi` when given
    // The folder that relative picture paths of the layout are found in (the window's own
    // folder); empty: the working folder. The paths keep their own words in warnings and
    // findings.
    std::string base_folder;
    SheetOptions sheet;  // stand for the layout's sheet `start` and `outlines` when given
};

}  // namespace labelgen
