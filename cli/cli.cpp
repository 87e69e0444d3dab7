// labelgen-cli: one build from the command line, with explicit paths, delimiter, encoding and
// record limit; "-" reads the input from standard input and writes the PDF to standard output.
// Prints nothing on success; a failed build's message goes to standard error.
// With --check it writes no PDF but reports every problem of the input on standard output;
// with --proof it writes the layout's proof in place of the labels.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "build.hpp"
#include "check.hpp"
#include "errors.hpp"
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
    // The message echoes the user's arguments: their control bytes are written out, not sent.
    std::cerr << "labelgen-cli: " << labelgen::shown_text(message)
              << "\nRun with --help for more information.\n";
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

// --jobs and --dpi: a whole number in a range.
int parse_whole_number(const std::string& option, const std::string& text, int min, int max) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max) {
        throw UsageError(option + " '" + text + "' is not a whole number from " +
                         std::to_string(min) + " to " + std::to_string(max));
    }
    return value;
}

// --jobs: worker threads, 1 to MAX_JOBS.
constexpr int MAX_JOBS = 1024;

// --printer-dpi: the bound of the layout's page `printer_dpi`.
constexpr int MAX_PRINTER_DPI = 10000;

// --start: a position on a sheet; the sheet itself tells how many it has (at most 1000 x 1000).
constexpr int MAX_START = 1000000;

// The name that stands for standard input as --input and for standard output as --output.
constexpr std::string_view STANDARD_STREAM = "-";

// --output must end in a file name, into which the stamp goes: a folder would get a hidden
// "_DDMMYYHHMM.pdf" in it.
void check_output_name(const std::string& output) {
    if (output.empty()) throw UsageError("--output '' holds no file name");
    const std::string_view name = std::string_view(output).substr(output.find_last_of('/') + 1);
    if (name.empty() || name == "." || name == "..") {
        throw UsageError("--output '" + output + "' names a folder, not a file");
    }
}

// The arguments as this program reads them, before CLI11 binds the values: an option with a
// value takes it after '=' or as the next argument, whatever that is ("--limit -1",
// "--input -"); a flag takes none; "--" ends the options, and the program takes no other
// arguments. What CLI11 would refuse in its own words (a value missing, an option given twice,
// a flag given a value) is found here, the first in the order of the arguments.
struct ScannedArguments {
    std::vector<std::string> tokens;  // for CLI11: "--name" for a flag, "--name" "value" else
    // --help or --version anywhere before "--": either wins over any usage error.
    bool help = false;
    bool version = false;
    std::optional<std::string> error;
};

ScannedArguments scan_arguments(const CLI::App& app, int argc, const char* const* argv) {
    ScannedArguments scanned;
    const auto fail = [&](std::string message) {
        if (!scanned.error) scanned.error = std::move(message);
    };
    std::map<const CLI::Option*, std::string> given;  // each option's first value
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_ended || arg.size() < 2 || arg.front() != '-') {
            fail("unexpected argument '" + arg + "'");
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const CLI::Option* option = app.get_option_no_throw(name);
        if (option == nullptr) {
            fail("unknown option '" + name + "'");
            continue;
        }
        if (option->get_expected_max() == 0) {  // a flag
            if (equals != std::string::npos) {
                fail(name + " takes no value");
            } else if (option == app.get_help_ptr()) {
                scanned.help = true;
            } else if (option == app.get_version_ptr()) {
                scanned.version = true;
            } else {
                scanned.tokens.push_back(name);
            }
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            fail(name + " needs a value");
            continue;
        }
        const auto [first, fresh] = given.try_emplace(option, value);
        if (!fresh) {
            fail(name + " is given twice: '" + first->second + "' and '" + value + "'");
            continue;
        }
        // Split in two, a value is never read as an option or as the end of the options.
        scanned.tokens.push_back(name);
        scanned.tokens.push_back(value);
    }
    return scanned;
}

// --help fits 80 columns on any machine: what the program does, how it is called, then each
// option with its argument named in plain words and its help text wrapped beside it.
constexpr std::size_t HELP_WIDTH = 80;
constexpr std::size_t HELP_TEXT_COLUMN = 20;

// `text` filled into lines of HELP_WIDTH, starting at column `column` of a line already begun
// in `out`; later lines start at column `indent`.
void append_filled(std::string& out, std::string_view text, std::size_t column,
                   std::size_t indent) {
    bool line_empty = true;
    while (!text.empty()) {
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (word.empty()) continue;
        if (!line_empty && column + 1 + word.size() > HELP_WIDTH) {
            out += '\n';
            out.append(indent, ' ');
            column = indent;
            line_empty = true;
        }
        if (!line_empty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        line_empty = false;
    }
    out += '\n';
}

constexpr std::string_view HELP_OPENING =
    "labelgen-cli builds a PDF of labels from a text export and a JSON layout.";
constexpr std::string_view HELP_USAGE =
    "Usage: labelgen-cli --input FILE --layout FILE --output FILE [options]\n"
    "       labelgen-cli --check --input FILE --layout FILE [options]\n"
    "       labelgen-cli --proof --input FILE --layout FILE --output FILE [options]\n";
constexpr std::string_view HELP_NOTES[] = {
    "--input and --layout are required, and --output unless --check is given; -- ends the "
    "options, and every argument after it is refused.",
    "The PDF's name is the --output name with _DDMMYYHHMM (day, month, year, hour, minute of "
    "the build) before the extension .pdf: --output out/labels.pdf at 09:30 on 1 December 2025 "
    "writes out/labels_0112250930.pdf; with --proof, _proof comes before the stamp: "
    "out/labels_proof_0112250930.pdf.",
    "--output - writes the PDF to standard output once it is complete, and nothing if the build "
    "fails; the warning lines then go to standard error.",
    "Exit status: 0 done (a check without errors); 1 the build failed or the check found "
    "errors; 2 a usage error.",
};

std::string help_text(const CLI::App& app) {
    std::string out;
    append_filled(out, HELP_OPENING, 0, 0);
    append_filled(out, app.get_description(), 0, 0);
    out += '\n';
    out += HELP_USAGE;
    out += "\nOptions:\n";
    for (const CLI::Option* option : app.get_options()) {
        std::string names = "  ";
        for (const std::string& name : option->get_snames()) names += "-" + name + ", ";
        for (const std::string& name : option->get_lnames()) names += "--" + name + ", ";
        names.resize(names.size() - 2);
        if (option->get_expected_max() > 0) names += " " + option->get_type_name();
        out += names;
        std::size_t column = names.size();
        if (column + 2 > HELP_TEXT_COLUMN) {
            out += '\n';
            column = 0;
        }
        out.append(HELP_TEXT_COLUMN - column, ' ');
        append_filled(out, option->get_description(), HELP_TEXT_COLUMN, HELP_TEXT_COLUMN);
    }
    for (const std::string_view note : HELP_NOTES) {
        out += '\n';
        append_filled(out, note, 0, 0);
    }
    return out;
}

// Sends what is written to `from` to the buffer of `to`, while it lives.
class StreamRedirect {
public:
    StreamRedirect(std::ostream& from, std::ostream& to)
        : from_(from), saved_(from.rdbuf(to.rdbuf())) {}
    ~StreamRedirect() { from_.rdbuf(saved_); }
    StreamRedirect(const StreamRedirect&) = delete;
    StreamRedirect& operator=(const StreamRedirect&) = delete;

private:
    std::ostream& from_;
    std::streambuf* saved_;
};

// --output -: the PDF goes to standard output only once it is whole. It is written as any
// other, under a name of its own in the temporary folder ($TMPDIR, else /tmp), then opened, its
// name removed and its bytes copied out: a failed build writes nothing to standard output, and
// only the moment between the document's rename and that removal sees a name, which a fatal
// signal removes too.
class StandardOutputPdf {
public:
    StandardOutputPdf() {
        // A closed standard output would be taken by the first file opened here.
        if (::fcntl(STDOUT_FILENO, F_GETFL) < 0) fail(errno);
        const char* tmpdir = std::getenv("TMPDIR");
        folder_ = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
        folder_fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder_fd_ < 0) {
            throw std::runtime_error("cannot use the temporary folder '" + folder_.string() +
                                     "' for the PDF on standard output: " +
                                     std::strerror(errno));
        }
        static constexpr char ALPHABET[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device random;
        std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
        struct stat st {};
        do {
            name_ = "labelgen-cli-";
            for (int i = 0; i < 12; ++i) name_ += ALPHABET[pick(random)];
            name_ += ".pdf";
        } while (::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
        cleanup_.arm(folder_fd_, name_);
    }
    ~StandardOutputPdf() {
        // A build that failed left no file; one that succeeded and was not copied leaves none.
        if (!copied_) ::unlinkat(folder_fd_, name_.c_str(), 0);
        cleanup_.disarm();
        ::close(folder_fd_);
    }
    StandardOutputPdf(const StandardOutputPdf&) = delete;
    StandardOutputPdf& operator=(const StandardOutputPdf&) = delete;

    // Where the build writes the document.
    std::string path() const { return (folder_ / name_).string(); }

    // Copies the complete document to standard output.
    void copy_out() {
        const int fd = ::openat(folder_fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) fail(errno);
        ::unlinkat(folder_fd_, name_.c_str(), 0);
        cleanup_.disarm();
        copied_ = true;
        char buffer[1 << 16];
        int error = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got < 0) error = errno;
                break;
            }
            for (ssize_t done = 0; done < got && error == 0;) {
                const ssize_t put = ::write(STDOUT_FILENO, buffer + done,
                                            static_cast<std::size_t>(got - done));
                if (put > 0) {
                    done += put;
                } else if (put == 0 || errno != EINTR) {
                    error = put == 0 ? EIO : errno;
                }
            }
            if (error != 0) break;
        }
        ::close(fd);
        if (error != 0) fail(error);
    }

private:
    [[noreturn]] static void fail(int error) {
        throw std::runtime_error(std::string("cannot write the PDF to standard output: ") +
                                 std::strerror(error));
    }

    std::filesystem::path folder_;
    int folder_fd_ = -1;
    std::string name_;
    bool copied_ = false;  // the name is gone: the document is open for copying only
    pdf::detail::SignalCleanup cleanup_;
};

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

// What the command line asks for, once its arguments are judged.
struct Request {
    labelgen::Run run;
    std::string output;
    bool check = false;
    bool proof = false;
    bool progress = false;
    bool strict = false;
    labelgen::ReportFormat report = labelgen::ReportFormat::Text;
    int jobs = 0;
    std::string png_dir;
    int png_dpi = labelgen::PROOF_PNG_DPI;
};

// The arguments as CLI11 binds them: every value as text, judged by judge_options, so that
// every usage error is worded there.
struct OptionTexts {
    std::string limit;
    std::string report = "text";
    std::string jobs;
    std::string dpi;
    std::string printer_dpi;
    std::string start;
};

// The options whose presence judge_options looks at.
struct Options {
    CLI::Option* input = nullptr;
    CLI::Option* layout = nullptr;
    CLI::Option* output = nullptr;
    CLI::Option* limit = nullptr;
    CLI::Option* jobs = nullptr;
    CLI::Option* printer_dpi = nullptr;
    CLI::Option* start = nullptr;
    CLI::Option* check = nullptr;
    CLI::Option* report = nullptr;
    CLI::Option* strict = nullptr;
    CLI::Option* proof = nullptr;
    CLI::Option* png = nullptr;
    CLI::Option* dpi = nullptr;
};

// The program's options, in the order --help lists them, bound to `request` and `texts`.
Options add_options(CLI::App& app, Request& request, OptionTexts& texts) {
    Options o;
    labelgen::Run& run = request.run;
    o.input = app.add_option("--input", run.input, "Path to TXT/CSV ('-': standard input)")
                  ->type_name("FILE");
    o.layout = app.add_option("--layout", run.layout, "Path to layout.json")->type_name("FILE");
    o.output = app.add_option("--output", request.output,
                              "Path to output PDF, named with the stamp (see below); '-': "
                              "standard output, without the stamp")
                   ->type_name("FILE");
    app.add_option("--delimiter", run.delimiter,
                   "TXT delimiter: the column separator in table mode, one character "
                   "(default: ,)")
        ->type_name("CHAR");
    app.add_option("--encoding", run.encoding,
                   "TXT encoding: utf-8 (default), latin1, cp1252, utf-16 or any ICU "
                   "converter name")
        ->type_name("NAME");
    o.limit = app.add_option("--limit", texts.limit,
                             "Limit number of records: stop after N labels (0: all)")
                  ->type_name("N");
    o.jobs = app.add_option("--jobs", texts.jobs,
                            "Worker threads composing pages, 1 to " + std::to_string(MAX_JOBS) +
                                " (default: one for each processor online); the PDF is the "
                                "same for any number")
                 ->type_name("N");
    o.printer_dpi =
        app.add_option("--printer-dpi", texts.printer_dpi,
                       "Resolution of the printer, 1 to " + std::to_string(MAX_PRINTER_DPI) +
                           " dpi: bars and QR modules on its dots (default: the layout's "
                           "page printer_dpi, else none)")
            ->type_name("N");
    o.start = app.add_option("--start", texts.start,
                             "With a layout's sheet: the first label goes to position N of the "
                             "first sheet, counted in the sheet's order (default: the sheet's "
                             "start, else 1)")
                  ->type_name("N");
    app.add_flag("--sheet-outlines", request.run.sheet.outlines,
                 "With a layout's sheet: draw each label's outline in a thin light line, for a "
                 "test print held against the sheet");
    app.add_flag("--progress", request.progress,
                 "Show pages done, pages per second and the time left on standard error");
    o.check = app.add_flag("--check", request.check,
                           "Check every record and report each problem; write no PDF");
    o.report = app.add_option("--report", texts.report,
                              "Report format of --check: text (default) or json")
                   ->type_name("FORMAT");
    o.strict = app.add_flag("--strict", request.strict,
                            "With --check: warnings count as errors (exit status 1)");
    o.proof = app.add_flag(
        "--proof", request.proof,
        "Write a proof instead: the labels with the millimetre grid, every element's box and "
        "name and the check's findings drawn over them, named with _proof before the stamp; "
        "--limit defaults to 3 (0: all)");
    o.png = app.add_option("--proof-png", request.png_dir,
                           "With --proof: also render each proof page to DIR/NAME-<n>.png, "
                           "NAME the proof's file name without .pdf")
                ->type_name("DIR");
    o.dpi = app.add_option("--dpi", texts.dpi,
                           "Resolution of --proof-png, " +
                               std::to_string(labelgen::MIN_PNG_DPI) + " to " +
                               std::to_string(labelgen::MAX_PNG_DPI) + " dpi (default " +
                               std::to_string(labelgen::PROOF_PNG_DPI) + ")")
                ->type_name("N");
    // Set last, so that the help lists them last.
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.set_version_flag("--version", "labelgen-cli " LABELGEN_VERSION,
                         "Show the program's name and version and exit");
    return o;
}

// Judges the parsed options and fills in what `request` takes from their texts; throws
// UsageError for the first fault, the likeliest slip first.
void judge_options(const Options& o, const OptionTexts& texts, Request& request) {
    // An option out of place: the likelier slip than whatever else is missing.
    const struct {
        const CLI::Option* option;
        const CLI::Option* needs;
    } needs[] = {{o.report, o.check}, {o.strict, o.check}, {o.png, o.proof}, {o.dpi, o.png}};
    for (const auto& [option, needed] : needs) {
        if (option->count() > 0 && needed->count() == 0) {
            throw UsageError(option->get_name() + " requires " + needed->get_name());
        }
    }
    const bool check = request.check;
    if (check && request.proof) throw UsageError("--check and --proof cannot be given together");
    for (const CLI::Option* option : {o.input, o.layout, o.output}) {
        // A check writes nothing, so it needs no output path.
        if (option == o.output && check) continue;
        if (option->count() == 0) throw UsageError(option->get_name() + " is required");
    }
    if (o.limit->count() > 0) request.run.limit = parse_limit(texts.limit);
    if (o.jobs->count() > 0) {
        request.jobs = parse_whole_number("--jobs", texts.jobs, 1, MAX_JOBS);
    }
    if (o.printer_dpi->count() > 0) {
        request.run.printer_dpi =
            parse_whole_number("--printer-dpi", texts.printer_dpi, 1, MAX_PRINTER_DPI);
    }
    if (o.start->count() > 0) {
        request.run.sheet.start = parse_whole_number("--start", texts.start, 1, MAX_START);
    }
    if (o.dpi->count() > 0) {
        request.png_dpi = parse_whole_number("--dpi", texts.dpi, labelgen::MIN_PNG_DPI,
                                             labelgen::MAX_PNG_DPI);
    }
    if (texts.report != "text" && texts.report != "json") {
        throw UsageError("--report '" + texts.report + "' is not a report format: text or "
                         "json");
    }
    request.report =
        texts.report == "json" ? labelgen::ReportFormat::Json : labelgen::ReportFormat::Text;
    const std::string& output = request.output;
    if (!check && output != STANDARD_STREAM) check_output_name(output);
    if (o.png->count() > 0 && request.png_dir.empty()) {
        throw UsageError("--proof-png '' holds no folder name");
    }
    if (!check && output == STANDARD_STREAM && o.png->count() > 0) {
        // The pictures are named after the proof's file, which standard output has not.
        throw UsageError("--proof-png needs an --output file name, not -");
    }
}

// Reads the arguments into `request`. Returns the exit status when they leave nothing to run
// (--help, --version, a usage error, each answered here), none when the request stands.
std::optional<int> read_arguments(int argc, char** argv, Request& request) {
    CLI::App app{std::string(labelgen::APP_TITLE), "labelgen-cli"};
    OptionTexts texts;
    const Options options = add_options(app, request, texts);
    try {
        const ScannedArguments scanned = scan_arguments(app, argc, argv);
        if (scanned.help) {
            std::cout << help_text(app);
            return SUCCEEDED;
        }
        if (scanned.version) {
            std::cout << "labelgen-cli " LABELGEN_VERSION "\n";
            return SUCCEEDED;
        }
        if (scanned.error) throw UsageError(*scanned.error);
        std::vector<std::string> tokens = scanned.tokens;
        // CLI11 takes the arguments last first.
        std::reverse(tokens.begin(), tokens.end());
        app.parse(tokens);
        judge_options(options, texts, request);
    } catch (const CLI::ParseError& e) {
        return report_usage_error(e.what());
    } catch (const UsageError& e) {
        return report_usage_error(e.what());
    }
    if (request.run.input == STANDARD_STREAM) request.run.input = "/dev/stdin";
    return std::nullopt;
}

// What a run tells the command line: its progress as the progress line on standard error (with
// --progress), and each warning as its line on standard output, flushed, so that it stands in
// order with what else the program prints there.
class CommandLineListener final : public labelgen::RunListener {
public:
    // `printer`: where the progress goes; null without --progress.
    explicit CommandLineListener(labelgen::ProgressPrinter* printer) : printer_(printer) {}

    bool wants_progress() const override { return printer_ != nullptr; }
    void progress(const labelgen::BuildProgress& done) override { (*printer_)(done); }
    void warning(const labelgen::Warning& w) override {
        std::cout << labelgen::warning_line(w) << '\n' << std::flush;
    }

private:
    labelgen::ProgressPrinter* printer_;
};

// --check: the report on standard output; the exit status tells whether it found errors (with
// --strict, any finding).
int run_check(const Request& request, labelgen::ProgressPrinter& printer,
              CommandLineListener& listener) {
    // The report and the progress line share the terminal when neither is redirected.
    ReportBesideProgress beside(std::cout.rdbuf(), printer);
    std::ostream report(request.progress && ::isatty(STDOUT_FILENO) == 1 &&
                                ::isatty(STDERR_FILENO) == 1
                            ? &beside
                            : std::cout.rdbuf());
    try {
        const labelgen::CheckSummary summary =
            labelgen::write_check_report(report, request.report, request.run, &listener,
                                         request.jobs);
        report.flush();
        printer.finish();
        const bool failed = summary.errors > 0 || (request.strict && summary.warnings > 0);
        return failed ? FAILED : SUCCEEDED;
    } catch (const std::exception& e) {
        printer.finish();
        std::cerr << "labelgen-cli: " << e.what() << '\n';
        return FAILED;
    }
}

// A build or a proof (with its pictures); a failure is reported with its places on standard
// error.
int run_build(const Request& request, labelgen::ProgressPrinter& printer,
              CommandLineListener& listener) {
    try {
        std::optional<StandardOutputPdf> to_stdout;
        if (request.output == STANDARD_STREAM) to_stdout.emplace();
        // With the PDF on standard output, whatever the build prints there (the warning lines
        // of a build and of a proof) goes to standard error: the PDF cannot share the stream.
        std::optional<StreamRedirect> prints_to_stderr;
        if (to_stdout) prints_to_stderr.emplace(std::cout, std::cerr);
        if (request.proof) {
            // A proof is for looking at: a few labels unless asked for more.
            labelgen::Run run = request.run;
            if (!run.limit) run.limit = PROOF_LIMIT;
            const std::string proof_pdf =
                to_stdout ? to_stdout->path() : labelgen::proof_output_name(request.output);
            if (request.png_dir.empty()) {
                labelgen::build_proof(run, proof_pdf, &listener, {}, request.jobs);
            } else {
                // The proof and its pictures land together, or neither does.
                labelgen::write_proof_with_pictures(run, proof_pdf, &listener, request.png_dir,
                                                    request.png_dpi, request.jobs);
            }
        } else {
            labelgen::build_pdf(request.run,
                                to_stdout ? to_stdout->path()
                                          : labelgen::timestamped_output_name(request.output),
                                &listener, request.jobs);
        }
        printer.finish();
        if (to_stdout) to_stdout->copy_out();
    } catch (const std::exception& e) {
        printer.finish();
        const labelgen::FailureReport report = labelgen::describe_failure(e);
        std::cerr << "labelgen-cli: " << report.message << '\n';
        for (const std::string& place : report.trace) std::cerr << "  at " << place << '\n';
        return FAILED;
    }
    return SUCCEEDED;
}

}  // namespace

int main(int argc, char** argv) {
    // Interrupted, hung up, terminated, cut off from its reader or its disk quota: a build ends
    // without a temporary file left behind, wherever the output folder could not take an
    // unnamed one.
    pdf::remove_temporary_files_on_signals();
    Request request;
    if (const std::optional<int> answered = read_arguments(argc, argv, request)) return *answered;

    labelgen::ProgressPrinter printer(std::cerr);
    CommandLineListener listener(request.progress ? &printer : nullptr);
    return request.check ? run_check(request, printer, listener)
                         : run_build(request, printer, listener);
}
