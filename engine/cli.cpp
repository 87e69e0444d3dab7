// labelgen-cli: one build from the command line, with explicit paths, delimiter, encoding and
// record limit. Prints nothing on success; a failed build's message goes to standard error.
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "main.hpp"

int main(int argc, char** argv) {
    CLI::App app{std::string(labelgen::APP_TITLE), "labelgen-cli"};

    std::string input;
    std::string layout;
    std::string output;
    std::string delimiter = ",";
    std::string encoding = "utf-8";
    std::optional<long long> limit;

    app.add_option("--input", input, "Path to TXT/CSV")->required();
    app.add_option("--layout", layout, "Path to layout.json")->required();
    app.add_option("--output", output, "Path to output PDF")->required();
    app.add_option("--delimiter", delimiter, "TXT delimiter")->capture_default_str();
    app.add_option("--encoding", encoding, "TXT encoding")->capture_default_str();
    app.add_option("--limit", limit, "Limit number of records");

    CLI11_PARSE(app, argc, argv);

    try {
        labelgen::build_pdf(input, layout, labelgen::timestamped_output_name(output), delimiter,
                            encoding, limit);
    } catch (const std::exception& e) {
        const labelgen::FailureReport report = labelgen::describe_failure(e);
        std::cerr << "labelgen-cli: " << report.message << '\n';
        for (const std::string& place : report.trace) std::cerr << "  at " << place << '\n';
        return 1;
    }
    return 0;
}
