// End to end: a layout and an input text through build_pdf into a PDF in a scratch folder, which
// is deleted again. The first byte picks delimiter, encoding and limit; then the layout up to
// the first NUL, then the input. Pictures named a.png, b.jpg, c.gif, d.tif, e.webp, f.bmp (and
// broken.png, cut short) lie in the scratch folder, the working directory during each build.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "build.hpp"
#include "errors.hpp"
#include "fuzz_check.hpp"
#include "layout.hpp"
#include "seed_images.hpp"

namespace fs = std::filesystem;

namespace {

const std::string DELIMITERS[] = {",", ";", "\t", ";;"};
const std::string ENCODINGS[] = {"utf-8", "latin1", "utf-16le", "no-such-encoding"};
const std::optional<long long> LIMITS[] = {std::nullopt, 0, 2, -1};
// Worker threads: one, two and three, and the machine's default, so that what a build does on
// several threads does not hang on how many cores the fuzzing machine has.
const int JOBS[] = {1, 2, 3, 0};

// The most QR raster pixels one input may ask for over all its pages; QR codes are drawn at one
// pixel per point, so a layout of many large ones on many lines costs seconds, not a finding.
constexpr double QR_PIXEL_BUDGET = 4e7;

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
}

fs::path make_scratch() {
    // Memory-backed when possible: the document syncs its file before renaming it.
    const fs::path parent = access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm")
                                                           : fs::temp_directory_path();
    std::string tmpl = (parent / "labelgen-fuzz-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    const fs::path dir = tmpl;
    const std::pair<const char*, std::vector<fuzzseeds::SeedImage> (*)()> pictures[] = {
        {"a.png", fuzzseeds::png_seeds}, {"b.jpg", fuzzseeds::jpeg_seeds},
        {"c.gif", fuzzseeds::gif_seeds}, {"d.tif", fuzzseeds::tiff_seeds},
        {"e.webp", fuzzseeds::webp_seeds}, {"f.bmp", fuzzseeds::bmp_seeds}};
    for (const auto& [name, seeds] : pictures) write(dir / name, seeds().back().bytes);
    const std::string png = fuzzseeds::png_seeds().front().bytes;
    write(dir / "broken.png", std::string_view(png).substr(0, png.size() / 2));
    return dir;
}

const fs::path& scratch() {
    static const fs::path dir = make_scratch();
    return dir;
}

void remove_scratch() {
    std::error_code ignored;
    fs::remove_all(scratch(), ignored);
}

// False for layouts whose QR codes would take more than the budget over `lines` pages.
bool within_budget(std::string_view layout_text, std::size_t lines) {
    labelgen::Layout layout;
    try {
        layout = labelgen::layout_from_json_text(layout_text, "layout.json");
    } catch (const labelgen::Error&) {
        return true;
    }
    double pixels = 0;
    for (const labelgen::QRConfig& q : layout.qrs) {
        try {
            const double side = labelgen::mm(q.size_mm.get("size"));
            if (side > 0) pixels += side * side;
        } catch (const labelgen::Error&) {
        }
    }
    return pixels * static_cast<double>(lines + 1) <= QR_PIXEL_BUDGET;
}

}  // namespace

// Changes into the scratch folder for the life of the object. libFuzzer opens its corpus and
// writes its findings by the paths it was given, so outside a build the folder is the caller's.
class InScratch {
public:
    InScratch() : caller_(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (caller_ < 0 || chdir(scratch().c_str()) != 0) std::abort();
    }
    ~InScratch() {
        if (fchdir(caller_) != 0) std::abort();
        close(caller_);
    }
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;

private:
    int caller_;
};

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)scratch();
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return -1;
    const std::uint8_t options = data[0];
    const std::string_view rest = fuzzcheck::as_text(data + 1, size - 1);
    const std::size_t nul = rest.find('\0');
    if (nul == std::string_view::npos) return -1;
    const std::string_view layout = rest.substr(0, nul);
    const std::string_view input = rest.substr(nul + 1);
    std::size_t lines = 0;
    for (char c : input) lines += c == '\n' || c == '\r';
    if (!within_budget(layout, lines)) return -1;

    const fs::path dir = scratch();
    write(dir / "layout.json", layout);
    write(dir / "input.txt", input);
    const fs::path out = dir / "out.pdf";

    bool built = false;
    {
        const InScratch here;
        // No listener: the warnings are not shown.
        try {
            labelgen::Run run;
            run.input = "input.txt";
            run.layout = "layout.json";
            run.delimiter = DELIMITERS[options & 3];
            run.encoding = ENCODINGS[(options >> 2) & 3];
            run.limit = LIMITS[(options >> 4) & 3];
            labelgen::build_pdf(run, out.string(), nullptr, JOBS[(options >> 6) & 3]);
            built = true;
        } catch (const labelgen::Error& e) {
            // Only the file system may fail at the output, and that would be the harness's fault.
            if (e.place().file == out.string()) {
                std::fprintf(stderr, "unexpected failure: %s\n", e.what());
                std::abort();
            }
        } catch (const std::runtime_error& e) {
            // Only the file system may fail otherwise, and that would be the harness's fault.
            std::fprintf(stderr, "unexpected failure: %s\n", e.what());
            std::abort();
        }
    }
    // A build either writes its PDF whole or leaves nothing behind, not even its temporary file.
    FUZZ_CHECK(fs::exists(out) == built);
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        (void)entry;
        ++files;
    }
    FUZZ_CHECK(files == 9 + (built ? 1 : 0));
    std::error_code ignored;
    fs::remove(out, ignored);
    return 0;
}
