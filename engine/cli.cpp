// labelgen-cli: one build from the command line, with explicit paths, delimiter, encoding and
// record limit. Prints nothing on success; a failed build's message goes to standard error.
// With --check it writes no PDF but reports every problem of the input on standard output;
// with --proof it writes the layout's proof in place of the labels.
#include <algorithm>
#include <charconv>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include <CLI/CLI.hpp>

#include "check.hpp"
#include "main.hpp"
#include "pdf/signal_cleanup.hpp"
#include "progress.hpp"
#include "proof.hpp"
#include "render/proof_png.hpp"

#ifndef LABELGEN_VERSION
#define LABELGEN_VERSION "unknown"
#endif

namespace {

// The exit statuses, the same for a build and a check.
constexpr int SUCCEEDED = 0;
constexpr int FAILED = 1;  // the build failed, or the check found errors or could not run
constexpr int USAGE_ERROR = 2;

// A command line that asks for something the program cannot do; found before any file is
// touched.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int report_usage_error(const std::string& message) {
    std::cerr << "labelgen-cli: " << message << "\nRun with --help for more information.\n";
    return USAGE_ERROR;
}

// --limit: a whole number in decimal digits, with an optional sign.
long long parse_limit(const std::string& text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    const bool decimal = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
    if (!decimal) {
        throw UsageError("--limit '" + text + "' is not a whole number in decimal digits");
    }
    long long value = 0;
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), value);
    if (ec != std::errc()) {
        throw UsageError("--limit '" + text + "' is out of range: it must lie from " +
                         std::to_string(std::numeric_limits<long long>::min()) + " to " +
                         std::to_string(std::numeric_limits<long long>::max()));
    }
    return value;
}

// --jobs: a whole number of worker threads, 1 to MAX_JOBS.
constexpr int MAX_JOBS = 1024;
int parse_jobs(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 1 ||
        value > MAX_JOBS) {
        throw UsageError("--jobs '" + text + "' is not a whole number from 1 to " +
                         std::to_string(MAX_JOBS));
    }
    return value;
}

// --output must end in a file name, into which the stamp goes: a folder would get a hidden
// "_DDMMYYHHMM.pdf" in it.
void check_output_name(const std::string& output) {
    if (output.empty()) throw UsageError("--output '' holds no file name");
    const std::string_view name = std::string_view(output).substr(output.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") {
        throw UsageError("--output '" + output + "' names a folder, not a file");
    }
}

// Records a proof shows when --limit is not given.
constexpr long long PROOF_LIMIT = 3;

// Standard output for a check's report while the progress line stands on the same terminal:
// the line is wiped before each piece of the report, and drawn again at the next record.
class ReportBesideProgress : public std::streambuf {
public:
    ReportBesideProgress(std::streambuf* out, labelgen::ProgressPrinter& printer)
        : out_(out), printer_(printer) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        printer_.suspend();
        return out_->sputc(traits_type::to_char_type(ch));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        printer_.suspend();
        return out_->sputn(s, n);
    }
    int sync() override { return out_->pubsync(); }

private:
    std::streambuf* out_;
    labelgen::ProgressPrinter& printer_;
};

}  // namespace

int main(int argc, char** argv) {
    // Interrupted, hung up, terminated, cut off from its reader or its disk quota: a build ends
    // without a temporary file left behind, wherever the output folder could not take an
    // unnamed one.
    pdf::remove_temporary_files_on_signals();
    CLI::App app{std::string(labelgen::APP_TITLE), "labelgen-cli"};
    app.set_version_flag("--version", "labelgen-cli " LABELGEN_VERSION,
                         "Show the program's name and version and exit");
    app.footer(
        "--input and --layout are required, and --output unless --check is given.\n"
        "\n"
        "The PDF's name is the --output name with _DDMMYYHHMM (day, month, year, hour, minute\n"
        "of the build) before the extension .pdf: --output out/labels.pdf at 09:30 on\n"
        "1 December 2025 writes out/labels_0112250930.pdf; with --proof, _proof comes before\n"
        "the stamp: out/labels_proof_0112250930.pdf.\n"
        "\n"
        "Exit status: 0 done (a check without errors); 1 the build failed or the check found\n"
        "errors; 2 a usage error.");
    // Unknown arguments are collected rather than refused at once, so that they are named
    // before any missing option.
    app.allow_extras();

    std::string input;
    std::string layout;
    std::string output;
    std::string delimiter = ",";
    std::string encoding = "utf-8";
    std::string limit_text;
    bool check = false;
    bool proof = false;
    bool progress = false;
    std::string report_format = "text";
    std::string jobs_text;

    CLI::Option* input_option = app.add_option("--input", input, "Path to TXT/CSV");
    CLI::Option* layout_option = app.add_option("--layout", layout, "Path to layout.json");
    CLI::Option* output_option = app.add_option("--output", output, "Path to output PDF");
    app.add_option("--delimiter", delimiter, "TXT delimiter")->capture_default_str();
    app.add_option("--encoding", encoding, "TXT encoding")->capture_default_str();
    CLI::Option* limit_option =
        app.add_option("--limit", limit_text, "Limit number of records")->type_name("INT");
    CLI::Option* jobs_option =
        app.add_option("--jobs", jobs_text,
                       "Worker threads composing pages (default: the processors online, " +
                           std::to_string(labelgen::default_jobs()) +
                           " here); the PDF is the same for any number")
            ->type_name("N");
    app.add_flag("--progress", progress,
                 "Show pages done, pages per second and the time left on standard error");
    CLI::Option* proof_flag = app.add_flag(
        "--proof", proof,
        "Write a proof instead: the labels with the millimetre grid, every element's box and "
        "name and the check's findings drawn over them, named with _proof before the stamp; "
        "--limit defaults to 3 (0: all)");
    std::string png_dir;
    int png_dpi = labelgen::PROOF_PNG_DPI;
    CLI::Option* png_option =
        app.add_option("--proof-png", png_dir,
                       "With --proof: also render each proof page to DIR/<proof name>-<n>.png")
            ->type_name("DIR")
            ->needs(proof_flag);
    app.add_option("--dpi", png_dpi, "Resolution of the --proof-png pictures")
        ->check(CLI::Range(labelgen::MIN_PNG_DPI, labelgen::MAX_PNG_DPI))
        ->needs(png_option)
        ->capture_default_str();
    CLI::Option* check_flag = app.add_flag(
        "--check", check, "Check every record and report each problem; write no PDF");
    app.add_option("--report", report_format, "Report format of --check: text or json")
        ->check(CLI::IsMember({"text", "json"}))
        ->needs(check_flag)
        ->capture_default_str();
    bool strict = false;
    app.add_flag("--strict", strict, "With --check: warnings count as errors (exit status 1)")
        ->needs(check_flag);
    check_flag->excludes(proof_flag);

    std::optional<long long> limit;
    int jobs = 0;
    try {
        app.parse(argc, argv);
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty()) {
            const std::string& arg = extras.front();
            if (arg.size() > 1 && arg.front() == '-') {
                throw UsageError("unknown option '" + arg.substr(0, arg.find('=')) + "'");
            }
            throw UsageError("unexpected argument '" + arg + "'");
        }
        for (const CLI::Option* option : {input_option, layout_option, output_option}) {
            // A check writes nothing, so it needs no output path.
            if (option == output_option && check) continue;
            if (option->count() == 0) throw UsageError(option->get_name() + " is required");
        }
        if (limit_option->count() > 0) limit = parse_limit(limit_text);
        if (jobs_option->count() > 0) jobs = parse_jobs(jobs_text);
        if (!check) check_output_name(output);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here too, with status 0.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) return app.exit(e);
        return report_usage_error(e.what());
    } catch (const UsageError& e) {
        return report_usage_error(e.what());
    }

    labelgen::ProgressPrinter printer(std::cerr);
    const labelgen::ProgressCallback on_progress =
        progress ? labelgen::ProgressCallback(std::ref(printer)) : nullptr;

    if (check) {
        // The report and the progress line share the terminal when neither is redirected.
        ReportBesideProgress beside(std::cout.rdbuf(), printer);
        std::ostream report(progress && ::isatty(STDOUT_FILENO) == 1 &&
                                    ::isatty(STDERR_FILENO) == 1
                                ? &beside
                                : std::cout.rdbuf());
        try {
            const labelgen::ReportFormat format = report_format == "json"
                                                      ? labelgen::ReportFormat::Json
                                                      : labelgen::ReportFormat::Text;
            const labelgen::CheckSummary summary = labelgen::write_check_report(
                report, format, input, layout, delimiter, encoding, limit, on_progress);
            report.flush();
            printer.finish();
            const bool failed = summary.errors > 0 || (strict && summary.warnings > 0);
            return failed ? FAILED : SUCCEEDED;
        } catch (const std::exception& e) {
            printer.finish();
            std::cerr << "labelgen-cli: " << e.what() << '\n';
            return FAILED;
        }
    }

    try {
        if (proof) {
            // A proof is for looking at: a few labels unless asked for more.
            const std::string proof_pdf = labelgen::proof_output_name(output);
            // A folder the pictures cannot go to fails the run before the proof is written.
            if (!png_dir.empty()) labelgen::prepare_png_folder(png_dir);
            labelgen::build_proof(input, layout, proof_pdf, delimiter, encoding,
                                  limit ? limit : PROOF_LIMIT,
                                  progress ? labelgen::ProgressCallback(std::ref(printer))
                                           : nullptr);
            printer.finish();
            if (!png_dir.empty()) {
                labelgen::render_pages_png(proof_pdf, png_dir,
                                           std::filesystem::path(proof_pdf).stem().string(),
                                           png_dpi);
            }
            return SUCCEEDED;
        }
        labelgen::build_pdf(input, layout, labelgen::timestamped_output_name(output), delimiter,
                            encoding, limit, on_progress, {}, jobs);
        printer.finish();
    } catch (const std::exception& e) {
        printer.finish();
        const labelgen::FailureReport report = labelgen::describe_failure(e);
        std::cerr << "labelgen-cli: " << report.message << '\n';
        for (const std::string& place : report.trace) std::cerr << "  at " << place << '\n';
        return FAILED;
    }
    return SUCCEEDED;
}
