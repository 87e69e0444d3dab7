// The bad-input matrix: broken layouts, inputs, outputs and pictures through labelgen-cli, each
// with its exit status and message, and the proof that no PDF was written and an older one kept.
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <nlohmann/json.hpp>

#include "build.hpp"
#include "proof.hpp"
#include "record.hpp"
#include "seed_images.hpp"
#include "support.hpp"
#include "syscall_signal.hpp"

namespace {

using namespace testsupport;
using nlohmann::json;

const std::string CLI = LABELGEN_CLI;

// One element of each kind, every number key given, all drawing VAR1.
const char* const GOOD_LAYOUT = R"({
  "page": {"width_mm": 60, "height_mm": 40, "margin_mm": 1},
  "fields": [{"name": "VAR1", "x_mm": 2, "y_mm": 5, "font_size": 9, "max_width_mm": 50}],
  "qrs": [{"field": "VAR1", "x_mm": 30, "y_mm": 2, "size_mm": 20, "border": 2}],
  "barcodes": [{"field": "VAR1", "x_mm": 2, "y_mm": 10, "width_mm": 30, "height_mm": 10,
                "rotate_deg": 90}],
  "images": [{"file": "pic.png", "x_mm": 1, "y_mm": 1, "width_mm": 5, "height_mm": 5,
              "keep_aspect": false}]
})";
const char* const GOOD_INPUT = "4006381333931\n";

// GOOD_LAYOUT with `key` of `where` ("page", or the first element of "fields", "qrs",
// "barcodes", "images") set to `value`, or removed when there is none.
std::string layout_with(const std::string& where, const std::string& key,
                        const std::optional<json>& value) {
    json layout = json::parse(GOOD_LAYOUT);
    json& record = where == "page" ? layout["page"] : layout[where][0];
    if (value) {
        record[key] = *value;
    } else {
        record.erase(key);
    }
    return layout.dump();
}

// The names labelgen-cli gives `output` in this minute and the next, so that an old PDF of the
// same name stands in the way whenever the build runs.
std::vector<std::string> stamped_names(const std::string& output) {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (const std::time_t t : {now, now + 60}) {
        struct tm local {};
        localtime_r(&t, &local);
        names.push_back(labelgen::timestamped_output_name(output, local));
    }
    return names;
}

// Every file and folder under `root` with its bytes, to show that a failed build changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            files[name] = "<folder>";
        } else {
            try {
                files[name] = read_file(entry.path());
            } catch (const std::runtime_error&) {
                files[name] = "<unreadable>";
            }
        }
    }
    return files;
}

struct CliResult {
    int status;
    std::string out;
    std::string err;
};

// A working folder holding a good layout, input and picture, and an output folder in which old
// PDFs carry the names the next build would write.
class Scene {
public:
    Scene() {
        write_file(dir / "layout.json", GOOD_LAYOUT);
        write_file(dir / "in.txt", GOOD_INPUT);
        write_file(dir / "pic.png", fuzzseeds::png_seeds().front().bytes);
        fs::create_directory(dir.path() / "out");
        put_old_pdfs("out/labels.pdf");
    }

    void put_old_pdfs(const std::string& output) const {
        for (const std::string& name : stamped_names(output)) {
            write_file(dir / name, "%PDF-1.4 an earlier build, " + name + "\n");
        }
    }

    // Runs labelgen-cli in the working folder; standard error is kept outside it.
    CliResult run(const std::string& args) const {
        const std::string err_file = logs / "stderr.txt";
        const RunResult r = testsupport::run("cd " + quote(dir.path().string()) + " && " +
                                             quote(CLI) + " " + args + " 2>" + quote(err_file));
        return {r.status, r.output, read_file(err_file)};
    }

    TempDir dir;
    TempDir logs;
};

std::string build_args(const std::string& input, const std::string& layout,
                       const std::string& output, const std::string& options = "") {
    return "--input " + quote(input) + " --layout " + quote(layout) + " --output " +
           quote(output) + (options.empty() ? "" : " " + options);
}

void expect_words(const std::string& text, const std::vector<std::string>& words) {
    for (const std::string& w : words) {
        EXPECT_NE(text.find(w), std::string::npos) << "missing \"" << w << "\" in:\n" << text;
    }
}

// A tmpfs mounted for the life of the object, where the machine lets us (root in a container
// that allows it); the folder stays a plain folder otherwise.
class Tmpfs {
public:
    Tmpfs(const fs::path& at, const char* options) : at_(at) {
        fs::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~Tmpfs() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    bool make_read_only() {
        const bool ok = ::mount("tmpfs", at_.c_str(), "tmpfs",
                                MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
        if (!ok) error_ = std::strerror(errno);
        return ok;
    }

private:
    fs::path at_;
    bool mounted_ = false;
    std::string error_;
};

// ---- the matrix -------------------------------------------------------------------------------

// One row: what goes wrong, the words its message must hold, and how the scene differs from the
// good one.
struct Case {
    Case(std::string what_, std::vector<std::string> words_)
        : what(std::move(what_)), words(std::move(words_)) {}
    Case&& with_layout(std::string text) && {
        layout = std::move(text);
        return std::move(*this);
    }
    Case&& with_input(std::string bytes) && {
        input = std::move(bytes);
        return std::move(*this);
    }
    Case&& with_options(std::string text) && {
        options = std::move(text);
        return std::move(*this);
    }
    Case&& reading(std::string path) && {
        input_path = std::move(path);
        return std::move(*this);
    }
    Case&& laid_out_by(std::string path) && {
        layout_path = std::move(path);
        return std::move(*this);
    }
    Case&& writing(std::string path) && {
        output = std::move(path);
        return std::move(*this);
    }
    Case&& with_folder_at_output() && {
        folder_at_output = true;
        return std::move(*this);
    }
    Case&& unreadable_by_permissions() && {
        no_read_permission = true;
        return std::move(*this);
    }

    std::string what;
    std::vector<std::string> words;    // all found in the message on standard error
    std::string layout = GOOD_LAYOUT;  // the text of layout.json
    std::string input = GOOD_INPUT;    // the bytes of in.txt
    std::string options;               // after --input, --layout and --output
    std::string input_path = "in.txt";
    std::string layout_path = "layout.json";
    std::string output = "out/labels.pdf";
    // in.txt loses its read permission, which does not stop root: the row is then skipped.
    bool no_read_permission = false;
    bool folder_at_output = false;  // folders stand at the names the build would write
};

// Every number key of the layout, with the context the composer names when it fails there
// (none for the page size, which is read before any record).
struct NumberKey {
    const char* where;
    const char* key;
    const char* record_type;
    const char* element;
};
constexpr NumberKey NUMBER_KEYS[] = {
    {"page", "width_mm", "PageConfig", nullptr},
    {"page", "height_mm", "PageConfig", nullptr},
    {"page", "margin_mm", "PageConfig", "in.txt, line 1"},
    {"page", "printer_dpi", "PageConfig", nullptr},
    {"fields", "x_mm", "FieldConfig", "text field fields[0]"},
    {"fields", "y_mm", "FieldConfig", "text field fields[0]"},
    {"fields", "font_size", "FieldConfig", "text field fields[0]"},
    {"fields", "max_width_mm", "FieldConfig", "text field fields[0]"},
    {"qrs", "x_mm", "QRConfig", "QR code qrs[0]"},
    {"qrs", "y_mm", "QRConfig", "QR code qrs[0]"},
    {"qrs", "size_mm", "QRConfig", "QR code qrs[0]"},
    {"qrs", "border", "QRConfig", "QR code qrs[0]"},
    {"barcodes", "x_mm", "BarcodeConfig", "barcode barcodes[0]"},
    {"barcodes", "y_mm", "BarcodeConfig", "barcode barcodes[0]"},
    {"barcodes", "width_mm", "BarcodeConfig", "barcode barcodes[0]"},
    {"barcodes", "height_mm", "BarcodeConfig", "barcode barcodes[0]"},
    {"barcodes", "rotate_deg", "BarcodeConfig", "barcode barcodes[0]"},
    {"images", "x_mm", "ImageConfig", "picture images[0]"},
    {"images", "y_mm", "ImageConfig", "picture images[0]"},
    {"images", "width_mm", "ImageConfig", "picture images[0]"},
    {"images", "height_mm", "ImageConfig", "picture images[0]"},
};

std::vector<Case> matrix() {
    std::vector<Case> cases;
    const auto add = [&](Case&& c) { cases.push_back(std::move(c)); };
    // the layout file
    add(Case("malformed JSON", {"layout.json: invalid JSON at line 1, column 26: unexpected '}'"})
            .with_layout(R"({"page": {"width_mm": 60,}})"));
    add(Case("layout not an object", {"layout.json: layout must be a JSON object, got array"})
            .with_layout("[1, 2]"));
    add(Case("layout missing",
             {"missing.json: cannot open layout file (No such file or directory)"})
            .laid_out_by("missing.json"));
    add(Case("layout a folder", {"out: cannot open layout file (Is a directory)"})
            .laid_out_by("out"));
    add(Case("unknown page key", {"layout.json: PageConfig: unknown key 'widht_mm' (page)"})
            .with_layout(layout_with("page", "widht_mm", 60)));
    add(Case("unknown field key", {"layout.json: FieldConfig: unknown key 'fontsize' (fields[0])"})
            .with_layout(layout_with("fields", "fontsize", 9)));
    add(Case("unknown QR key", {"layout.json: QRConfig: unknown key 'size' (qrs[0])"})
            .with_layout(layout_with("qrs", "size", 20)));
    add(Case("unknown barcode key",
             {"layout.json: BarcodeConfig: unknown key 'rotate' (barcodes[0])"})
            .with_layout(layout_with("barcodes", "rotate", 90)));
    add(Case("unknown picture key", {"layout.json: ImageConfig: unknown key 'anchors' (images[0])"})
            .with_layout(layout_with("images", "anchors", "top-left")));
    add(Case("page width zero",
             {"layout.json: PageConfig 'width_mm' must be a positive number of millimetres, "
              "got 0"})
            .with_layout(layout_with("page", "width_mm", 0)));
    add(Case("page height negative",
             {"PageConfig 'height_mm' must be a positive number of millimetres, got -40"})
            .with_layout(layout_with("page", "height_mm", -40)));
    add(Case("page width beyond any size",
             {"PageConfig 'width_mm' must be a positive number of millimetres, got 1e+308"})
            .with_layout(layout_with("page", "width_mm", 1e308)));
    // numbers no PDF can hold, refused as the layout is loaded
    add(Case("page wider than any PDF page",
             {"layout.json: PageConfig 'width_mm' must be at most 5080 millimetres (14400 pt, "
              "the largest page a PDF can have), got 1e+20"})
            .with_layout(layout_with("page", "width_mm", 1e20)));
    add(Case("page a little higher than any PDF page",
             {"PageConfig 'height_mm' must be at most 5080 millimetres", "got 5080.001"})
            .with_layout(layout_with("page", "height_mm", 5080.001)));
    add(Case("page narrower than any PDF page",
             {"layout.json: PageConfig 'width_mm' must be at least 3 pt (about 1.06 millimetres, "
              "the smallest page a PDF can have), got 1e-05"})
            .with_layout(layout_with("page", "width_mm", 0.00001)));
    add(Case("page a little lower than any PDF page",
             {"PageConfig 'height_mm' must be at least 3 pt", "got 1.058"})
            .with_layout(layout_with("page", "height_mm", 1.058)));
    const struct {
        const char* where;
        const char* key;
        double value;
        const char* message;
    } out_of_range[] = {
        {"page", "margin_mm", 1e306,
         "PageConfig 'margin_mm' must be a number from -1000000 to 1000000 mm, got 1e+306 (page)"},
        // No dots to put a code on.
        {"page", "printer_dpi", 0,
         "PageConfig 'printer_dpi' must be a number above 0 up to 10000 dpi, got 0 (page)"},
        {"page", "printer_dpi", -203,
         "PageConfig 'printer_dpi' must be a number above 0 up to 10000 dpi, got -203 (page)"},
        {"page", "printer_dpi", 24000,
         "PageConfig 'printer_dpi' must be a number above 0 up to 10000 dpi, got 24000 (page)"},
        {"fields", "font_size", 1e30,
         "FieldConfig 'font_size' must be a number above 0 up to 10000 pt, got 1e+30 "
         "(fields[0])"},
        // The glyphs are scaled by it: turned upside down, or drawn at no size.
        {"fields", "font_size", -10,
         "FieldConfig 'font_size' must be a number above 0 up to 10000 pt, got -10 (fields[0])"},
        {"fields", "font_size", 0,
         "FieldConfig 'font_size' must be a number above 0 up to 10000 pt, got 0 (fields[0])"},
        {"fields", "x_mm", 1e300,
         "FieldConfig 'x_mm' must be a number from -1000000 to 1000000 mm, got 1e+300 "
         "(fields[0])"},
        {"fields", "max_width_mm", 1000000.5,
         "FieldConfig 'max_width_mm' must be a number from -1000000 to 1000000 mm, got "
         "1000000.5 (fields[0])"},
        {"qrs", "y_mm", -1e300,
         "QRConfig 'y_mm' must be a number from -1000000 to 1000000 mm, got -1e+300 (qrs[0])"},
        {"barcodes", "width_mm", 1e300,
         "BarcodeConfig 'width_mm' must be a number from -1000000 to 1000000 mm, got 1e+300 "
         "(barcodes[0])"},
        {"images", "width_mm", 1e300,
         "ImageConfig 'width_mm' must be a number from -1000000 to 1000000 mm, got 1e+300 "
         "(images[0])"},
    };
    for (const auto& c : out_of_range) {
        add(Case(std::string("out of range: ") + c.where + " " + c.key,
                 {std::string("layout.json: ") + c.message})
                .with_layout(layout_with(c.where, c.key, c.value)));
    }
    // A sum of numbers in range, each checked as it is drawn: the text's left end lies 2.8e9 pt
    // to the left.
    add(Case("text wider than a PDF can hold",
             {"PDF writer: number -2.832e+09 is beyond the numbers a PDF can hold (from "
              "-2147483647 to 2147483647)",
              "at in.txt, line 2", "at text field fields[0]"})
            .with_layout(R"({"has_header": true, "fields": [{"name": "code", "x_mm": 0,
                             "y_mm": 5, "font_size": 10000, "align": "right"}]})")
            .with_input("code\n" + std::string(300000, 'W') + "\n"));
    // the input file
    add(Case("undecodable bytes", {"in.txt, line 1: cannot decode byte 0xff at offset 5 as utf-8"})
            .with_input("40063\xFF" "81333931\n"));
    add(Case("unknown encoding", {"in.txt: unknown encoding 'klingon'"})
            .with_options("--encoding klingon"));
    add(Case("two-character delimiter in table mode",
             {"delimiter must be exactly one character, got ';;'"})
            .with_layout(R"({"has_header": true,
                             "fields": [{"name": "code", "x_mm": 1, "y_mm": 5}]})")
            .with_input("code\n4006381333931\n")
            .with_options("--delimiter ';;'"));
    add(Case("input missing", {"missing.txt: cannot open input file (No such file or directory)"})
            .reading("missing.txt"));
    add(Case("input a folder", {"out: cannot open input file (Is a directory)"}).reading("out"));
    // Readable by nobody, root included: reading at offset 0 fails with an I/O error.
    add(Case("input unreadable", {"/proc/self/mem: cannot", "input file ("})
            .reading("/proc/self/mem"));
    add(Case("input without read permission",
             {"in.txt: cannot open input file (Permission denied)"})
            .unreadable_by_permissions());
    // the output
    add(Case("output folder missing",
             {"cannot create output file 'nowhere/labels_", "No such file or directory"})
            .writing("nowhere/labels.pdf"));
    add(Case("output folder is a file",
             {"cannot create output file 'in.txt/labels_", "Not a directory"})
            .writing("in.txt/labels.pdf"));
    // Refused before the first page: the record's own error is never reached.
    add(Case("output name taken by a folder",
             {"cannot create output file 'out/taken_", "Is a directory"})
            .with_layout(layout_with("qrs", "value_template", "{VAR11}"))
            .writing("out/taken.pdf")
            .with_folder_at_output());
    // the records
    add(Case("template naming a missing key",
             {"value template \"https://x.example/{VAR11}\": the record has no key 'VAR11'",
              "at in.txt, line 1", "at QR code qrs[0]"})
            .with_layout(layout_with("qrs", "value_template", "https://x.example/{VAR11}")));
    add(Case("line longer than the limit",
             {"in.txt, line 1: line is longer than the limit of 1048576 bytes"})
            .with_input(std::string(labelgen::MAX_RECORD_BYTES + 1, 'x') + "\n"));
    add(Case("table row longer than the limit",
             {"in.txt, line 2: row is longer than the limit of 1048576 bytes"})
            .with_layout(R"({"has_header": true,
                             "fields": [{"name": "code", "x_mm": 1, "y_mm": 5}]})")
            .with_input("code\n\"" + std::string(labelgen::MAX_RECORD_BYTES, 'x') + "\"\n"));
    add(Case("table row of empty fields beyond the limit",
             {"in.txt, line 2: row is longer than the limit of 1048576 bytes"})
            .with_layout(R"({"has_header": true,
                             "fields": [{"name": "code", "x_mm": 1, "y_mm": 5}]})")
            .with_input("code\n" + std::string(labelgen::MAX_RECORD_BYTES, ',') + "\n"));
    add(Case("QR value over capacity",
             {"QR value of 3000 bytes does not fit in a QR code at level M", "at QR code qrs[0]"})
            .with_layout(layout_with("qrs", "value_template", "{VAR1:a<3000}")));
    add(Case("QR template filled beyond any QR code",
             {"value template \"{VAR1:A<8000}\": the filled value is longer than 7089 bytes, "
              "the most a QR code holds",
              "at QR code qrs[0]"})
            .with_layout(layout_with("qrs", "value_template", "{VAR1:A<8000}")));

    // A number key holding something else, a different kind of value for each.
    const std::pair<json, std::string> not_numbers[] = {
        {"wide", "\"wide\""}, {"12", "\"12\""}, {json::array({3}), "[3]"},
        {json::object({{"mm", 3}}), "{\"mm\":3}"}};
    std::size_t n = 0;
    for (const NumberKey& k : NUMBER_KEYS) {
        const auto& [value, written] = not_numbers[n++ % std::size(not_numbers)];
        std::vector<std::string> words = {std::string(k.record_type) + " '" + k.key +
                                          "' must be a number, got " + written};
        if (k.element != nullptr) words.push_back(std::string("at ") + k.element);
        add(Case(std::string("not a number: ") + k.where + " " + k.key, std::move(words))
                .with_layout(layout_with(k.where, k.key, value)));
    }
    const std::pair<std::string, std::string> required[] = {
        {"fields", "name"}, {"fields", "x_mm"}, {"fields", "y_mm"}, {"images", "file"},
        {"images", "x_mm"}, {"images", "y_mm"}, {"images", "width_mm"}};
    for (const auto& [where, key] : required) {
        const std::string type = where == "fields" ? "FieldConfig" : "ImageConfig";
        add(Case("missing required key: " + where + " " + key,
                 {"layout.json: " + type + ": missing required key '" + key + "' (" + where +
                  "[0])"})
                .with_layout(layout_with(where, key, std::nullopt)));
    }
    return cases;
}

TEST(BadInput, EveryFailureNamesItsCauseAndLeavesTheFilesAsTheyWere) {
    for (const Case& c : matrix()) {
        SCOPED_TRACE(c.what);
        Scene scene;
        write_file(scene.dir / "layout.json", c.layout);
        write_file(scene.dir / "in.txt", c.input);
        if (c.no_read_permission) {
            if (::geteuid() == 0) {
                std::printf("[   NOTE   ] row \"%s\" skipped: root reads the file anyway\n",
                            c.what.c_str());
                continue;
            }
            fs::permissions(scene.dir / "in.txt", fs::perms::none);
        }
        if (c.folder_at_output) {
            for (const std::string& name : stamped_names(c.output)) {
                fs::create_directories(scene.dir.path() / name);
            }
        }
        const auto before = snapshot(scene.dir.path());

        const CliResult r =
            scene.run(build_args(c.input_path, c.layout_path, c.output, c.options));

        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("labelgen-cli: ")) << r.err;
        expect_words(r.err, c.words);
        // No new PDF, no temporary file left, and the old PDFs of the same name unchanged.
        EXPECT_EQ(snapshot(scene.dir.path()), before);
    }
}

// A user's text that a terminal would act on, or that would fill it, in the layout or on the
// command line: a build's error, a check's report (text and JSON) and a warning show its control
// characters written out, and no more of it than a message echoes (60 characters, 4096 of a
// path). The JSON report keeps the element's name whole, as data.
TEST(BadInput, UsersTextsAreShownWithTheirControlsWrittenOutAndCut) {
    // What a terminal takes for a control: a byte below 0x20 but the line feed that ends a line,
    // DEL, and U+0080 to U+009F.
    const auto controls_in = [](const std::string& out) {
        std::string found;
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            const bool c1 = b == 0xC2 && i + 1 < out.size() &&
                            static_cast<unsigned char>(out[i + 1]) <= 0x9F;
            if ((b < 0x20 && b != '\n') || b == 0x7F || c1) found += std::to_string(i) + " ";
        }
        return found;
    };
    struct Hostile {
        const char* what;
        std::string text;
        std::string shown;  // as a message shows it
    };
    const std::string k60(60, 'k');
    const std::string k4096(4096, 'k');
    const Hostile texts[] = {
        {"a colour", "\x1B[31mred", "\\u001B[31mred"},
        {"a window title and a bell", "\x1B]0;title\x07", "\\u001B]0;title\\u0007"},
        {"a carriage return and a clear screen", "ok\r\x1B[2J", "ok\\u000D\\u001B[2J"},
        {"a line feed and a tab", "two\nlines\tand", "two\\u000Alines\\tand"},
        {"DEL and a C1 control sequence introducer", "x\x7F\xC2\x9B" "1m",
         "x\\u007F\\u009B1m"},
        {"420 KB", std::string(420000, 'k'), k60 + "..."},
    };
    for (const Hostile& t : texts) {
        SCOPED_TRACE(t.what);
        const bool cut = t.text.size() > 60;
        Scene scene;
        const std::string name = json(t.text).dump();
        write_file(scene.dir / "layout.json",
                   R"({"page": {"width_mm": 60, "height_mm": 40},
                       "fields": [{"name": )" + name + R"(, "x_mm": 1, "y_mm": 5}],
                       "qrs": [{"value_template": )" + json("{" + t.text + "}").dump() +
                       R"(, "x_mm": 30, "y_mm": 2, "size_mm": 20}],
                       "images": [{"file": )" + name + R"(, "x_mm": 1, "y_mm": 1,
                                   "width_mm": 5}]})");
        write_file(scene.dir / "pictures.json",
                   R"({"images": [{"file": )" + name + R"(, "x_mm": 1, "y_mm": 1,
                                   "width_mm": 5}]})");
        const std::string tmpl = cut ? "{" + k60.substr(1) + "..." : "{" + t.shown + "}";
        const std::string path = cut ? k4096 + "..." : t.shown;

        const CliResult build = scene.run(build_args("in.txt", "layout.json", "out/labels.pdf"));
        EXPECT_EQ(build.status, 1);
        expect_words(build.err, {"labelgen-cli: value template \"" + tmpl + "\": ",
                                 "'" + t.shown + "'",
                                 "\n  at in.txt, line 1\n  at QR code qrs[0]\n"});
        const CliResult warned =
            scene.run(build_args("in.txt", "pictures.json", "out/labels.pdf"));
        EXPECT_EQ(warned.status, 0) << warned.err;
        expect_words(warned.out, {"[WARN] Image not found: " + path + " (" + path + ": "});
        const CliResult text = scene.run("--check --input in.txt --layout layout.json");
        EXPECT_EQ(text.status, 1);
        expect_words(text.out, {"in.txt:1: error: QR code qrs[0] '" + tmpl + "': value template",
                                "in.txt:1: warning: text field fields[0] '" + t.shown + "': '" +
                                    t.shown + "' is not a VAR key",
                                "in.txt:1: warning: picture images[0] '" + path +
                                    "': Image not found: " + path});
        const CliResult report =
            scene.run("--check --input in.txt --layout layout.json --report json");
        EXPECT_EQ(report.status, 1);
        json parsed;
        EXPECT_NO_THROW(parsed = json::parse(report.out)) << report.out;
        for (const CliResult* r : {&build, &warned, &text, &report}) {
            EXPECT_EQ(controls_in(r->out + r->err), "") << r->out << r->err;
        }
        if (cut) {
            EXPECT_EQ(build.err.find(std::string(61, 'k')), std::string::npos);
            for (const CliResult* r : {&warned, &text}) {
                EXPECT_EQ(r->out.find(k4096 + "k"), std::string::npos);
                EXPECT_LT(r->out.size(), 20000u);
            }
        }
    }
    // A name of an encoding as long as an argument may be.
    Scene scene;
    const CliResult r = scene.run(build_args("in.txt", "layout.json", "out/labels.pdf",
                                             "--encoding " + std::string(100000, 'e')));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "labelgen-cli: in.txt: unknown encoding '" + std::string(60, 'e') + "...'\n");
}

// Every number key at the end of its range, the page at the largest size: a PDF that readers
// take.
TEST(BadInput, NumbersAtTheEndsOfTheirRangesMakeAValidPdf) {
    Scene scene;
    fs::remove_all(scene.dir.path() / "out");
    fs::create_directory(scene.dir.path() / "out");
    write_file(scene.dir / "layout.json", R"({
      "page": {"width_mm": 5080, "height_mm": 5080, "margin_mm": -1000000},
      "fields": [{"name": "VAR1", "x_mm": 1000000, "y_mm": -1000000, "font_size": 10000,
                  "max_width_mm": 1000000, "align": "right"}],
      "qrs": [{"field": "VAR1", "x_mm": 1000000, "y_mm": 1000000, "size_mm": 5000}],
      "barcodes": [{"field": "VAR1", "x_mm": -1000000, "y_mm": 1000000, "width_mm": 1000000,
                    "height_mm": -1000000, "rotate_deg": 33}],
      "images": [{"file": "pic.png", "x_mm": 1000000, "y_mm": -1000000, "width_mm": -1000000,
                  "height_mm": 1000000, "keep_aspect": false, "anchor": "top-left"}]
    })");
    const CliResult r = scene.run(build_args("in.txt", "layout.json", "out/labels.pdf"));
    ASSERT_EQ(r.status, 0) << r.err;
    const auto files = snapshot(scene.dir.path() / "out");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(qpdf_problems(scene.dir.path() / "out" / files.begin()->first), "");
}

TEST(BadInput, RecordsUpToTheLengthLimitAreBuilt) {
    const std::string table = R"({"has_header": true,
                                  "fields": [{"name": "code", "x_mm": 1, "y_mm": 5}]})";
    const std::pair<std::string, std::string> cases[] = {
        {GOOD_LAYOUT, std::string(labelgen::MAX_RECORD_BYTES, 'x') + "\n"},
        {table, "code\n" + std::string(labelgen::MAX_RECORD_BYTES - 1, 'x') + "\n"},
    };
    for (const auto& [layout, input] : cases) {
        Scene scene;
        fs::remove_all(scene.dir.path() / "out");
        fs::create_directory(scene.dir.path() / "out");
        write_file(scene.dir / "layout.json", layout);
        write_file(scene.dir / "in.txt", input);
        const CliResult r = scene.run(build_args("in.txt", "layout.json", "out/labels.pdf"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(snapshot(scene.dir.path() / "out").size(), 1u);
    }
}

// A 24-bit BMP of `side` x `side` pixels of noise, which no compression makes smaller.
std::string noise_bmp(int side) {
    const auto le = [](std::string& out, std::uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k) out += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    const std::uint32_t row = (static_cast<std::uint32_t>(side) * 3 + 3) / 4 * 4;
    const std::uint32_t pixels = row * static_cast<std::uint32_t>(side);
    std::string bmp = "BM";
    le(bmp, 54 + pixels, 4);
    le(bmp, 0, 4);
    le(bmp, 54, 4);
    le(bmp, 40, 4);
    le(bmp, static_cast<std::uint32_t>(side), 4);
    le(bmp, static_cast<std::uint32_t>(side), 4);
    le(bmp, 1, 2);
    le(bmp, 24, 2);
    for (int k = 0; k < 6; ++k) le(bmp, 0, 4);
    std::uint32_t x = 2463534242u;  // xorshift32
    for (std::uint32_t k = 0; k < pixels; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bmp += static_cast<char>(x & 0xFF);
    }
    return bmp;
}

// A disk that fills up ends the build with the output file's error, and leaves the folder as it
// was: whether it fills with pages, or while a picture's image object is written (which is not
// the picture's failure: no warning that it was not found, as the build and the proof gave).
TEST(BadInput, FullDiskEndsWithAnErrorAndNoPartialFile) {
    // Some thousand pages: far more than the disk holds.
    std::string pages;
    for (int i = 0; i < 3000; ++i) pages += "4006381333931 label " + std::to_string(i) + "\n";
    const std::string text_only = R"({"page": {"width_mm": 60, "height_mm": 40},
                   "fields": [{"name": "VAR1", "x_mm": 2, "y_mm": 5}]})";
    const std::string background = R"({"page": {"width_mm": 60, "height_mm": 40,
                   "background_image": "noise.bmp"},
                   "fields": [{"name": "VAR1", "x_mm": 2, "y_mm": 5}]})";
    struct Filling {
        const char* what;
        std::string layout;
        std::string input;
        std::string options;
    };
    const Filling cases[] = {
        {"pages", text_only, pages, ""},
        {"a picture's object", background, "4006381333931 label\n", ""},
        {"a picture's object in a proof", background, "4006381333931 label\n", "--proof"},
    };
    for (const Filling& c : cases) {
        SCOPED_TRACE(c.what);
        Scene scene;
        Tmpfs disk(scene.dir.path() / "disk", "size=64k");
        if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.error();
        scene.put_old_pdfs("disk/labels.pdf");
        write_file(scene.dir / "in.txt", c.input);
        write_file(scene.dir / "layout.json", c.layout);
        write_file(scene.dir / "noise.bmp", noise_bmp(700));
        const auto before = snapshot(scene.dir.path() / "disk");

        const CliResult r =
            scene.run(build_args("in.txt", "layout.json", "disk/labels.pdf", c.options));

        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        expect_words(r.err, {"labelgen-cli: cannot write output file 'disk/labels_",
                             "No space left on device"});
        EXPECT_EQ(snapshot(scene.dir.path() / "disk"), before);
    }
}

TEST(BadInput, OutputFolderNotWritableEndsWithAnErrorAndChangesNothing) {
    Scene scene;
    const fs::path folder = scene.dir.path() / "locked";
    std::optional<Tmpfs> disk;
    std::string reason;
    if (::geteuid() == 0) {
        // Root writes through any permission; a file system mounted read-only stops it.
        disk.emplace(folder, "size=64k");
        if (!disk->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << disk->error();
        scene.put_old_pdfs("locked/labels.pdf");
        if (!disk->make_read_only()) GTEST_SKIP() << "cannot remount read-only: " << disk->error();
        reason = "Read-only file system";
    } else {
        fs::create_directory(folder);
        scene.put_old_pdfs("locked/labels.pdf");
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        reason = "Permission denied";
    }
    const auto before = snapshot(folder);

    const CliResult r = scene.run(build_args("in.txt", "layout.json", "locked/labels.pdf"));

    EXPECT_EQ(r.status, 1);
    expect_words(r.err, {"cannot create output file 'locked/labels_", reason});
    EXPECT_EQ(snapshot(folder), before);
    if (!disk) fs::permissions(folder, fs::perms::owner_all);  // for the clean-up
}

// ---- builds ended from outside ---------------------------------------------------------------

// Becomes labelgen-cli in `folder` with `args`, for a child process: every signal at its
// default action whatever the test runner set up, the output to /dev/null; `in_child` runs
// before the program, to set up what differs (limits, standard output).
[[noreturn]] void exec_cli(const fs::path& folder, const std::vector<std::string>& args,
                           const std::function<void()>& in_child) {
    std::vector<std::string> words = {CLI};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        std::signal(signal_number, SIG_DFL);
    }
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(null_fd, STDERR_FILENO);
    in_child();
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// Starts labelgen-cli in `folder` with `args` (see exec_cli).
pid_t start_cli(const fs::path& folder, const std::vector<std::string>& args,
                const std::function<void()>& in_child) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) exec_cli(folder, args, in_child);
    return child;
}

// Waits for `child`, which must have been ended by `signal_number`.
::testing::AssertionResult ended_by(pid_t child, int signal_number) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return ::testing::AssertionFailure() << "waitpid: " << std::strerror(errno);
    }
    if (!WIFSIGNALED(status)) {
        return ::testing::AssertionFailure() << "exit status " << WEXITSTATUS(status);
    }
    if (WTERMSIG(status) != signal_number) {
        return ::testing::AssertionFailure()
               << "ended by signal " << WTERMSIG(status) << ", not " << signal_number;
    }
    return ::testing::AssertionSuccess();
}

// A build ended by a signal leaves nothing but the earlier PDF: killed while it waits for its
// input, cut off from the reader of its warnings, or stopped by the file-size limit.
TEST(BadInput, BuildEndedBySignalLeavesOnlyTheEarlierPdf) {
    struct Killed {
        const char* what;
        int signal_number;
    };
    const Killed killed[] = {{"terminated", SIGTERM},
                           {"interrupted", SIGINT},
                           {"hung up", SIGHUP},
                           {"killed", SIGKILL}};
    const std::vector<std::string> args = {"--input", "in.fifo", "--layout", "layout.json",
                                           "--output", "out/labels.pdf"};
    for (const Killed& tc : killed) {
        SCOPED_TRACE(tc.what);
        Scene scene;
        ASSERT_EQ(::mkfifo((scene.dir / "in.fifo").c_str(), 0600), 0);
        const auto before = snapshot(scene.dir.path() / "out");
        const pid_t child = start_cli(scene.dir.path(), args, [] {});
        ASSERT_GT(child, 0);
        // The writer's open returns once the build has opened its input, by which time its
        // document exists; a few records are in when the signal comes.
        const int fifo = ::open((scene.dir / "in.fifo").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        const std::string records = "4006381333931 first\n4006381333931 second\n";
        EXPECT_EQ(::write(fifo, records.data(), records.size()),
                  static_cast<ssize_t>(records.size()));
        ASSERT_EQ(::kill(child, tc.signal_number), 0);
        const ::testing::AssertionResult ended = ended_by(child, tc.signal_number);
        ::close(fifo);
        EXPECT_TRUE(ended);
        EXPECT_EQ(snapshot(scene.dir.path() / "out"), before);
    }

    std::string many;
    for (int i = 0; i < 3000; ++i) many += "4006381333931 label " + std::to_string(i) + "\n";
    struct Stopped {
        const char* what;
        int signal_number;
        std::function<void()> in_child;
    };
    const Stopped stopped[] = {
        // Every page warns of its missing picture on standard output, which nobody reads.
        {"standard output closed", SIGPIPE,
         [] {
             int ends[2];
             if (::pipe(ends) != 0) ::_exit(125);
             ::close(ends[0]);
             ::dup2(ends[1], STDOUT_FILENO);
         }},
        {"file-size limit", SIGXFSZ,
         [] {
             const struct rlimit limit = {64 * 1024, 64 * 1024};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         }},
    };
    for (const Stopped& tc : stopped) {
        SCOPED_TRACE(tc.what);
        Scene scene;
        fs::remove(scene.dir.path() / "pic.png");
        write_file(scene.dir / "in.txt", many);
        const auto before = snapshot(scene.dir.path() / "out");
        const pid_t child = start_cli(
            scene.dir.path(),
            {"--input", "in.txt", "--layout", "layout.json", "--output", "out/labels.pdf"},
            tc.in_child);
        ASSERT_GT(child, 0);
        EXPECT_TRUE(ended_by(child, tc.signal_number));
        EXPECT_EQ(snapshot(scene.dir.path() / "out"), before);
    }
}

// For a child about to become the program: its folders seem to be on a file system without
// unnamed files, as a FUSE one is, an open of O_TMPFILE failing as there. False when the
// system refuses the filter.
bool without_unnamed_files() {
    constexpr std::uint32_t args2 =
        offsetof(struct seccomp_data, args[2]) +
        (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 0 : 4);  // the flags' low half
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, args2),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 020000000, 0, 1),  // O_TMPFILE without O_DIRECTORY
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// On a file system without unnamed files the build writes a hidden named file; every signal
// whose default action ends the program removes it, and the program still ends by that signal.
TEST(BadInput, BuildWithANamedTemporaryFileEndedBySignalLeavesOnlyTheEarlierPdf) {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
                                SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT,
                                SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
                                SIGSYS,  SIGRTMIN, SIGRTMAX};
#ifndef __SANITIZE_ADDRESS__
    // A sanitized build keeps the sanitizer's report of a crash in place of the handler.
    for (const int crash : {SIGSEGV, SIGBUS, SIGFPE}) signals.push_back(crash);
#endif
    // Where the filter is refused, a child would never open its input, and the test would wait.
    std::fflush(nullptr);
    const pid_t probe = ::fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) ::_exit(without_unnamed_files() ? 0 : 1);
    int probe_status = 0;
    ASSERT_EQ(::waitpid(probe, &probe_status, 0), probe);
    if (!WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
        GTEST_SKIP() << "this system refuses a system call filter";
    }
    const std::vector<std::string> args = {"--input", "in.fifo", "--layout", "layout.json",
                                           "--output", "out/labels.pdf"};
    for (const int signal_number : signals) {
        SCOPED_TRACE(strsignal(signal_number));
        Scene scene;
        ASSERT_EQ(::mkfifo((scene.dir / "in.fifo").c_str(), 0600), 0);
        const auto before = snapshot(scene.dir.path() / "out");
        const pid_t child = start_cli(scene.dir.path(), args, [] {
            const struct rlimit no_core = {0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            if (!without_unnamed_files()) ::_exit(125);
        });
        ASSERT_GT(child, 0);
        // The build has its document once it has opened its input.
        const int fifo = ::open((scene.dir / "in.fifo").c_str(), O_WRONLY);
        ASSERT_GE(fifo, 0);
        const std::string records = "4006381333931 first\n";
        EXPECT_EQ(::write(fifo, records.data(), records.size()),
                  static_cast<ssize_t>(records.size()));
        // The named file stands beside the earlier PDFs until the signal.
        EXPECT_EQ(snapshot(scene.dir.path() / "out").size(), before.size() + 1);
        ASSERT_EQ(::kill(child, signal_number), 0);
        const ::testing::AssertionResult ended = ended_by(child, signal_number);
        ::close(fifo);
        EXPECT_TRUE(ended);
        EXPECT_EQ(snapshot(scene.dir.path() / "out"), before);
    }
}

// The names a proof of `output` gets in this minute and the next.
std::vector<std::string> stamped_proof_names(const std::string& output) {
    std::vector<std::string> names;
    const std::time_t now = std::time(nullptr);
    for (const std::time_t t : {now, now + 60}) {
        struct tm local {};
        localtime_r(&t, &local);
        names.push_back(labelgen::proof_output_name(output, local));
    }
    return names;
}

// A proof whose pictures a signal stops leaves nothing of the run, however many pictures were
// written: they are written into one hidden folder, registered once for removal, and the proof
// takes its name only after them. One killed outright leaves that folder, and the next run in
// the folder removes it.
TEST(BadInput, ProofPicturesStoppedBySignalLeaveNoPart) {
    std::string records;
    for (int i = 0; i < 80; ++i) records += "4006381333931 label " + std::to_string(i) + "\n";
    const std::vector<std::string> args = {"--input", "in.txt", "--layout", "layout.json",
                                           "--output", "out/labels.pdf", "--proof", "--limit", "0",
                                           "--proof-png", "pictures", "--dpi", "10"};
    {
        SCOPED_TRACE("file-size limit");
        Scene scene;
        std::vector<std::string> big = args;
        big.back() = "600";
        const auto before = snapshot(scene.dir.path() / "out");
        const pid_t child = start_cli(scene.dir.path(), big, [] {
            // The proof takes 4 KiB, its picture at 600 dpi 130 KiB.
            const struct rlimit limit = {64 * 1024, 64 * 1024};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        ASSERT_GT(child, 0);
        EXPECT_TRUE(ended_by(child, SIGXFSZ));
        EXPECT_TRUE(fs::is_empty(scene.dir.path() / "pictures"));
        EXPECT_EQ(snapshot(scene.dir.path() / "out"), before);
    }
    // Sent as the 70th picture is made: more than the 64 places of the table of files to
    // remove, were each picture to take one.
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal_number));
        Scene scene;
        write_file(scene.dir / "in.txt", records);
        // One text a page: the pictures count here, not what they show.
        write_file(scene.dir / "layout.json",
                   R"({"page": {"width_mm": 60, "height_mm": 40},
                       "fields": [{"name": "VAR1", "x_mm": 2, "y_mm": 5}]})");
        const auto before = snapshot(scene.dir.path() / "out");
        int made = 0;
        const testsupport::TracedRun run = testsupport::signal_when_call_returns(
            [&] { exec_cli(scene.dir.path(), args, [] {}); }, SYS_openat,
            [&](const std::uint64_t* call) { return (call[2] & O_CREAT) != 0 && ++made == 70; },
            signal_number);
        if (!run.traced) GTEST_SKIP() << "this system does not let a process be traced";
        ASSERT_TRUE(run.reached);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "exit status " << WEXITSTATUS(run.status);
        EXPECT_EQ(WTERMSIG(run.status), signal_number);
        EXPECT_EQ(snapshot(scene.dir.path() / "out"), before);
        const auto left = snapshot(scene.dir.path() / "pictures");
        if (signal_number != SIGKILL) {
            EXPECT_EQ(left.size(), 0u);
            continue;
        }
        // The hidden folder and the pictures in it; the next proof removes them.
        ASSERT_GT(left.size(), 60u);
        const std::string hidden = left.begin()->first;
        EXPECT_TRUE(hidden.starts_with(".labels_proof_") && hidden.ends_with(".part")) << hidden;
        std::vector<std::string> next = args;
        next.erase(next.begin() + 7, next.begin() + 9);  // three labels
        const CliResult r = scene.run([&] {
            std::string line;
            for (const std::string& a : next) line += quote(a) + " ";
            return line;
        }());
        EXPECT_EQ(r.status, 0) << r.err;
        const auto after = snapshot(scene.dir.path() / "pictures");
        EXPECT_EQ(after.size(), 3u);
        for (const auto& [name, bytes] : after) EXPECT_FALSE(name.starts_with(".")) << name;
    }
}

// A proof whose pictures cannot be written fails before it writes anything where that can be
// known (the pixels a page takes, the folder, the names), and leaves nothing where it cannot (a
// full disk, a longer number): no proof, no picture, no folder made for them. The message names
// the picture or folder at fault and the system's reason.
TEST(BadInput, ProofPicturesThatCannotBeWrittenLeaveNothing) {
    const std::string longest(233, 'n');  // the proof's name 254 bytes, its picture's 256
    const std::string long_enough(232, 'n');  // its picture's 255, with two digits 256
    std::string ten;
    for (int i = 0; i < 10; ++i) ten += "4006381333931 label " + std::to_string(i) + "\n";
    json big_page = json::parse(GOOD_LAYOUT);
    big_page["page"]["width_mm"] = 400;
    big_page["page"]["height_mm"] = 400;
    struct Row {
        const char* what;
        std::string output;
        std::string options;
        std::vector<std::string> words;
        std::string input = GOOD_INPUT;
        std::string layout = GOOD_LAYOUT;
        const char* disk = nullptr;  // a tmpfs at pictures/ with these options
        bool read_only = false;
        bool folder_at_picture = false;
    };
    std::vector<Row> rows = {
        {"a picture's name over the folder's limit", "out/" + longest + ".pdf",
         "--proof-png pictures --dpi 20",
         {"labelgen-cli: pictures/" + longest + "_proof_",
          "-1.png: cannot write the picture (File name too long)"}},
        {"a picture's name over the limit with the page count's digits",
         "out/" + long_enough + ".pdf", "--limit 0 --proof-png pictures --dpi 20",
         {"labelgen-cli: pictures/" + long_enough + "_proof_",
          "-01.png: cannot write the picture (File name too long)"},
         ten},
        {"more pixels than a picture may have", "out/labels.pdf", "--proof-png pictures --dpi 1200",
         {"labelgen-cli: pictures/labels_proof_",
          "-1.png: at 1200 dpi a page would be more than 100000000 pixels; choose a lower --dpi"},
         GOOD_INPUT, big_page.dump()},
        {"a folder at a picture's name", "out/labels.pdf", "--proof-png pictures --dpi 20",
         {"labelgen-cli: pictures/labels_proof_", "-1.png: cannot write the picture (Is a directory)"},
         GOOD_INPUT, GOOD_LAYOUT, nullptr, false, true},
        {"a full disk", "out/labels.pdf", "--proof-png pictures --dpi 600",
         {"labelgen-cli: pictures/labels_proof_",
          "-1.png: cannot write the picture (No space left on device)"},
         GOOD_INPUT, GOOD_LAYOUT, "size=64k"},
        {"a folder that cannot be written", "out/labels.pdf", "--proof-png pictures --dpi 20",
         {::geteuid() == 0 ? "labelgen-cli: pictures: cannot write pictures in the folder "
                             "(Read-only file system)"
                           : "labelgen-cli: pictures: cannot write pictures in the folder "
                             "(Permission denied)"},
         GOOD_INPUT, GOOD_LAYOUT, ::geteuid() == 0 ? "size=64k" : nullptr, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Scene scene;
        write_file(scene.dir / "in.txt", row.input);
        write_file(scene.dir / "layout.json", row.layout);
        for (const std::string& name : stamped_proof_names(row.output)) {
            write_file(scene.dir / name, "%PDF-1.4 an earlier proof\n");
        }
        const fs::path pictures = scene.dir.path() / "pictures";
        std::optional<Tmpfs> disk;
        if (row.disk != nullptr) {
            disk.emplace(pictures, row.disk);
            if (!disk->mounted()) {
                std::printf("[   NOTE   ] row \"%s\" skipped: cannot mount a tmpfs here: %s\n",
                            row.what, disk->error().c_str());
                continue;
            }
        }
        if (row.read_only) {
            if (disk) {
                if (!disk->make_read_only()) continue;
            } else {
                fs::create_directory(pictures);
                fs::permissions(pictures, fs::perms::owner_read | fs::perms::owner_exec);
            }
        }
        if (row.folder_at_picture) {
            for (const std::string& name : stamped_proof_names(row.output)) {
                fs::create_directories(pictures / (fs::path(name).stem().string() + "-1.png"));
            }
        }
        const auto before = snapshot(scene.dir.path());

        const CliResult r = scene.run(build_args("in.txt", "layout.json", row.output,
                                                 "--proof " + row.options));

        EXPECT_EQ(r.status, 1);
        expect_words(r.err, row.words);
        EXPECT_EQ(snapshot(scene.dir.path()), before);
        if (row.read_only && !disk) fs::permissions(pictures, fs::perms::owner_all);
    }
}

#ifndef __SANITIZE_ADDRESS__
// Inputs however large or endless are refused, or built, within a fixed memory: each build
// runs with 512 MiB of address space, where holding any of them whole would fail. The large
// files are sparse, so that they cost no disk. (Not under the address sanitizer, whose shadow
// memory no such limit allows for.)
TEST(BadInput, HostileInputsAreRefusedWithinAMemoryLimit) {
    Scene scene;
    const fs::path dir = scene.dir.path();
    const auto sparse = [&](const std::string& name, const std::string& head, std::uintmax_t size,
                            const std::string& tail) {
        write_file(dir / name, head);
        fs::resize_file(dir / name, size);
        if (!tail.empty()) {
            std::FILE* f = std::fopen((dir / name).c_str(), "ab");
            std::fwrite(tail.data(), 1, tail.size(), f);
            std::fclose(f);
        }
    };
    constexpr std::uintmax_t GIB = std::uintmax_t{1} << 30;
    sparse("line.txt", "", GIB, "");
    sparse("quote.txt", "code\n\"", GIB, "");
    sparse("sjis.txt", "", 300u << 20, "\x80\n");
    sparse("big.json", "", 17u << 20, "");
    sparse("logo.png", "\x89PNG\r\n\x1A\n", GIB, "");
    const std::string table = R"({"has_header": true, "fields": [{"name": "code", "x_mm": 1, "y_mm": 5}]})";
    write_file(dir / "table.json", table);
    write_file(dir / "logo.json", R"({"images": [{"file": "logo.png", "x_mm": 1, "y_mm": 1, "width_mm": 5}]})");
    std::string filled;
    for (int i = 0; i < 30000; ++i) filled += "{VAR1:>100000}";
    write_file(dir / "filled.json", R"({"barcodes": [{"value_template": ")" + filled + R"("}]})");
    write_file(dir / "three.txt", "4006381333931 a\n4006381333931 b\n4006381333931 c\n");

    struct Hostile {
        const char* what;
        std::string command;  // after "labelgen-cli", in the working folder
        int status;
        std::string words;    // in standard error, or standard output for a warning
    };
    const Hostile cases[] = {
        {"a gibibyte without a line break", build_args("line.txt", "layout.json", "out/l.pdf"), 1,
         "line.txt, line 1: line is longer than the limit of 1048576 bytes"},
        {"a header row of a gibibyte", build_args("line.txt", "table.json", "out/l.pdf"), 1,
         "line.txt, line 1: header row is longer than the limit of 1048576 bytes"},
        {"a gibibyte in a quote never closed",
         build_args("quote.txt", "table.json", "out/l.pdf"), 1,
         "quote.txt, line 2: row is longer than the limit of 1048576 bytes"},
        {"a bad byte after 300 MiB of Shift JIS",
         build_args("sjis.txt", "layout.json", "out/l.pdf", "--encoding shift_jis"), 1,
         "sjis.txt, line 1: cannot decode byte 0x80 at offset 314572800 as shift_jis"},
        {"an input without end", build_args("/dev/zero", "layout.json", "out/l.pdf"), 1,
         "/dev/zero, line 1: line is longer than the limit of 1048576 bytes"},
        {"a layout without end", build_args("in.txt", "/dev/zero", "out/l.pdf"), 1,
         "/dev/zero: layout file is larger than the limit of 16777216 bytes"},
        {"a layout of 17 MiB", build_args("in.txt", "big.json", "out/l.pdf"), 1,
         "big.json: layout file of 17825792 bytes is larger than the limit of 16777216 bytes"},
        {"a gibibyte named as a picture, on three pages",
         build_args("three.txt", "logo.json", "out/l.pdf"), 0,
         "logo.png: image file too large (1024 MiB, at most 256 MiB)"},
        {"a template filled to gigabytes", build_args("in.txt", "filled.json", "out/l.pdf"), 1,
         "the filled value is longer than 1048576 bytes"},
        {"records from a stream, as many as the limit asks",
         "--input /dev/stdin --layout layout.json --output out/s.pdf --limit 20000 < <(yes "
         "4006381333931)",
         0, ""},
    };
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.what);
        const RunResult r = testsupport::run(
            "cd " + quote(dir.string()) + " && bash -c " +
            quote("ulimit -v 524288 && exec " + quote(CLI) + " " + c.command + " 2>" +
                  quote(scene.logs / "stderr.txt")));
        const std::string err = read_file(scene.logs / "stderr.txt");
        EXPECT_EQ(r.status, c.status) << err;
        EXPECT_EQ(err.find("bad_alloc"), std::string::npos) << err;
        expect_words(c.status == 0 ? r.output : err, {c.words});
    }
    // The picture's failure is told on every page.
    const RunResult pictures = testsupport::run(
        "cd " + quote(dir.string()) + " && " + quote(CLI) + " " +
        build_args("three.txt", "logo.json", "out/l.pdf"));
    std::size_t warnings = 0;
    for (std::size_t at = 0; (at = pictures.output.find("image file too large", at)) !=
                             std::string::npos;
         ++at) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 3u);
}
#endif

// ---- damaged pictures -----------------------------------------------------------------------

std::uint32_t read_le(const std::string& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return v;
}

void put_le(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
}

void put_be(std::string& b, std::size_t at, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        b[at + static_cast<std::size_t>(i)] =
            static_cast<char>((v >> (8 * (bytes - 1 - i))) & 0xFF);
    }
}

// A PNG whose header declares `width` x `height`, its checksum made right again.
std::string png_sized(std::string png, std::uint32_t width, std::uint32_t height) {
    put_be(png, 16, width, 4);
    put_be(png, 20, height, 4);
    put_be(png, 29, libdeflate_crc32(0, png.data() + 12, 17), 4);  // over "IHDR" and its data
    return png;
}

// The offset of the baseline frame header's marker (FF C0) in a JPEG.
std::size_t jpeg_frame(const std::string& jpeg) { return jpeg.find("\xFF\xC0"); }

// The first image descriptor of a GIF, behind the screen and its colour table.
std::size_t gif_frame(const std::string& gif) {
    const auto flags = static_cast<unsigned char>(gif[10]);
    const std::size_t table = (flags & 0x80) != 0 ? 3U << ((flags & 7) + 1) : 0;
    return gif.find(',', 13 + table);
}

// A little-endian TIFF with its ImageWidth and ImageLength entries set to `width` x `height`.
std::string tiff_sized(std::string tiff, std::uint32_t width, std::uint32_t height) {
    const std::size_t ifd = read_le(tiff, 4, 4);
    const std::uint32_t entries = read_le(tiff, ifd, 2);
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t e = ifd + 2 + 12 * i;
        const std::uint32_t tag = read_le(tiff, e, 2);
        if (tag != 256 && tag != 257) continue;
        put_le(tiff, e + 2, 4, 2);  // LONG
        put_le(tiff, e + 4, 1, 4);
        put_le(tiff, e + 8, tag == 256 ? width : height, 4);
    }
    return tiff;
}

struct Damage {
    std::string what;
    std::string file;   // the picture's name, its extension telling the format to the reader
    std::string bytes;
    std::string reason;  // the start of the reader's reason in the warning
};

std::vector<Damage> damaged_pictures() {
    const std::string png = fuzzseeds::png_seeds().front().bytes;
    const std::string jpeg = fuzzseeds::jpeg_seeds().front().bytes;
    const std::string gif = fuzzseeds::gif_seeds().front().bytes;
    const std::string tiff = fuzzseeds::tiff_seeds().front().bytes;
    const std::string webp = fuzzseeds::webp_seeds().front().bytes;  // lossy, no extended header
    const std::string bmp = fuzzseeds::bmp_seeds().front().bytes;
    const auto half = [](const std::string& b) { return b.substr(0, b.size() / 2); };
    const auto cut = [](const std::string& b, std::size_t n) { return b.substr(0, b.size() - n); };
    const auto patched = [](std::string b, std::size_t at, const std::string& with) {
        return b.replace(at, with.size(), with);
    };
    std::string webp_huge = webp;
    put_le(webp_huge, 26, 16383, 2);  // the key frame's width and height: 14 bits each
    put_le(webp_huge, 28, 16383, 2);
    std::string jpeg_huge = jpeg;
    put_be(jpeg_huge, jpeg_frame(jpeg) + 5, 60000, 2);
    put_be(jpeg_huge, jpeg_frame(jpeg) + 7, 60000, 2);
    std::string gif_huge = gif;
    put_le(gif_huge, 6, 20000, 2);
    put_le(gif_huge, 8, 20000, 2);
    std::string bmp_huge = bmp;
    put_le(bmp_huge, 18, 40000, 4);
    put_le(bmp_huge, 22, 40000, 4);
    return {
        {"PNG cut in half", "pic.png", half(png), "corrupt PNG ("},
        {"PNG header checksum wrong", "pic.png", patched(png, 16, "\x7F"), "corrupt PNG ("},
        {"PNG of 20000 x 20000", "pic.png", png_sized(png, 20000, 20000),
         "image too large (20000 x 20000 pixels"},
        {"JPEG cut before its image", "pic.jpg", half(jpeg), "corrupt JPEG ("},
        {"JPEG cut in its image", "pic.jpg", cut(jpeg, 10), "corrupt JPEG ("},
        {"JPEG of an unsupported process", "pic.jpg", patched(jpeg, jpeg_frame(jpeg), "\xFF\xCF"),
         "corrupt JPEG ("},
        {"JPEG of 60000 x 60000", "pic.jpg", jpeg_huge, "image too large (60000 x 60000 pixels"},
        {"GIF cut in half", "pic.gif", half(gif), "corrupt GIF ("},
        {"GIF without image separator", "pic.gif", patched(gif, gif_frame(gif), "X"),
         "corrupt GIF ("},
        {"GIF screen of 20000 x 20000", "pic.gif", gif_huge,
         "image too large (20000 x 20000 pixels"},
        {"TIFF cut in half", "pic.tif", half(tiff), "corrupt TIFF ("},
        {"TIFF directory out of the file", "pic.tif",
         patched(tiff, 4, std::string("\0\xFF\xFF\x7F", 4)), "corrupt TIFF ("},
        {"TIFF of 20000 x 20000", "pic.tif", tiff_sized(tiff, 20000, 20000),
         "image too large (20000 x 20000 pixels"},
        {"WebP cut in half", "pic.webp", half(webp), "corrupt WebP (file truncated)"},
        {"WebP without frame start code", "pic.webp", patched(webp, 23, std::string(3, '\0')),
         "corrupt WebP ("},
        {"WebP of 16383 x 16383", "pic.webp", webp_huge, "image too large (16383 x 16383 pixels"},
        {"BMP cut in its rows", "pic.bmp", cut(bmp, 8), "corrupt BMP ("},
        {"BMP of an unknown header size", "pic.bmp", patched(bmp, 14, "\x63"), "corrupt BMP ("},
        {"BMP of 40000 x 40000", "pic.bmp", bmp_huge, "image too large (40000 x 40000 pixels"},
    };
}

TEST(BadInput, DamagedPicturesCostTheirPictureWithAWarningNotTheBuild) {
    for (const Damage& d : damaged_pictures()) {
        SCOPED_TRACE(d.what);
        Scene scene;
        fs::remove_all(scene.dir.path() / "out");
        fs::create_directory(scene.dir.path() / "out");
        write_file(scene.dir / d.file, d.bytes);
        write_file(scene.dir / "layout.json",
                   R"({"page": {"width_mm": 60, "height_mm": 40, "background_image": ")" +
                       d.file + R"("}, "images": [{"file": ")" + d.file +
                       R"(", "x_mm": 1, "y_mm": 1, "width_mm": 5}]})");

        const CliResult r = scene.run(build_args("in.txt", "layout.json", "out/labels.pdf"));

        EXPECT_EQ(r.status, 0) << r.err;
        expect_words(r.out,
                     {"[WARN] Background not found: " + d.file + " (" + d.file + ": " + d.reason,
                      "[WARN] Image not found: " + d.file + " (" + d.file + ": " + d.reason});
        const auto pdfs = snapshot(scene.dir.path() / "out");
        ASSERT_EQ(pdfs.size(), 1u);
        const fs::path pdf = scene.dir.path() / "out" / pdfs.begin()->first;
        EXPECT_EQ(qpdf_problems(pdf), "");
        EXPECT_EQ(page_texts(pdf).size(), 1u);
    }
}

}  // namespace
