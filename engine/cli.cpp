// labelgen-cli: one build from the command line, with explicit paths, delimiter, encoding and
// record limit. Prints nothing on success; a failed build's message goes to standard error.
// With --check it writes no PDF but reports every problem of the input on standard output.
#include <exception>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "check.hpp"
#include "main.hpp"
#include "pdf/signal_cleanup.hpp"
#include "progress.hpp"

namespace {

// Told before parsing, so that a usage error of a check can end with the check's own status.
bool asks_for_check(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--check" || arg.starts_with("--check=")) return true;
    }
    return false;
}

// The check's exit statuses: findings without errors pass.
constexpr int CHECK_PASSED = 0;
constexpr int CHECK_FOUND_ERRORS = 1;
constexpr int CHECK_USAGE_ERROR = 2;

}  // namespace

int main(int argc, char** argv) {
    // Interrupted, hung up, terminated, cut off from its reader or its disk quota: a build ends
    // without a temporary file left behind, wherever the output folder could not take an
    // unnamed one.
    pdf::remove_temporary_files_on_signals();
    CLI::App app{std::string(labelgen::APP_TITLE), "labelgen-cli"};

    std::string input;
    std::string layout;
    std::string output;
    std::string delimiter = ",";
    std::string encoding = "utf-8";
    std::optional<long long> limit;
    bool check = false;
    bool progress = false;
    std::string report_format = "text";

    app.add_option("--input", input, "Path to TXT/CSV")->required();
    app.add_option("--layout", layout, "Path to layout.json")->required();
    CLI::Option* output_option =
        app.add_option("--output", output, "Path to output PDF")->required();
    app.add_option("--delimiter", delimiter, "TXT delimiter")->capture_default_str();
    app.add_option("--encoding", encoding, "TXT encoding")->capture_default_str();
    app.add_option("--limit", limit, "Limit number of records");
    app.add_flag("--progress", progress,
                 "Show pages done, pages per second and the time left on standard error");
    CLI::Option* check_flag = app.add_flag(
        "--check", check, "Check every record and report each problem; write no PDF");
    app.add_option("--report", report_format, "Report format of --check: text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->needs(check_flag)
        ->capture_default_str();

    const bool checking = asks_for_check(argc, argv);
    // A check writes nothing, so it needs no output path.
    if (checking) output_option->required(false);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return checking && status != 0 ? CHECK_USAGE_ERROR : status;
    }
    // "--check" seen as the value of another option: a build after all, which needs --output.
    if (!check && output_option->count() == 0) return app.exit(CLI::RequiredError("--output"));

    if (check) {
        try {
            const labelgen::ReportFormat format = report_format == "json"
                                                      ? labelgen::ReportFormat::Json
                                                      : labelgen::ReportFormat::Text;
            const labelgen::CheckSummary summary = labelgen::write_check_report(
                std::cout, format, input, layout, delimiter, encoding, limit);
            std::cout.flush();
            return summary.errors > 0 ? CHECK_FOUND_ERRORS : CHECK_PASSED;
        } catch (const std::exception& e) {
            std::cerr << "labelgen-cli: " << e.what() << '\n';
            return CHECK_FOUND_ERRORS;
        }
    }

    labelgen::ProgressPrinter printer(std::cerr);
    try {
        labelgen::build_pdf(input, layout, labelgen::timestamped_output_name(output), delimiter,
                            encoding, limit,
                            progress ? labelgen::ProgressCallback(std::ref(printer)) : nullptr);
        printer.finish();
    } catch (const std::exception& e) {
        printer.finish();
        const labelgen::FailureReport report = labelgen::describe_failure(e);
        std::cerr << "labelgen-cli: " << report.message << '\n';
        for (const std::string& place : report.trace) std::cerr << "  at " << place << '\n';
        return 1;
    }
    return 0;
}
