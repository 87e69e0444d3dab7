// Rendering a proof's pages to PNG with poppler's C++ interface: the renderer of the poppler
// tools that the tests judge our PDFs with, without the GLib and cairo that its GLib interface
// brings along.
#include "proof_png.hpp"

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-image.h>
#include <poppler-page-renderer.h>
#include <poppler-page.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>

#include "errors.hpp"
#include "pdf/signal_cleanup.hpp"

#if defined(__SANITIZE_ADDRESS__)
// Poppler finds its fonts through fontconfig, whose configuration of 288 bytes stays allocated
// until the process ends; the leak checker of a sanitized build is told so, and of nothing else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

namespace labelgen {

namespace fs = std::filesystem;

namespace {

// Poppler reports problems of the file on standard error; ours come as errors naming the file.
void quiet(const std::string&, void*) {}

// Removes the pictures written so far unless released.
class PendingFiles {
public:
    ~PendingFiles() {
        std::error_code ec;
        for (const fs::path& p : paths_) fs::remove(p, ec);
    }
    void add(fs::path p) { paths_.push_back(std::move(p)); }
    void release() { paths_.clear(); }

private:
    std::vector<fs::path> paths_;
};

// A folder held open for the signal handler, which removes files by their names in it.
class OpenFolder {
public:
    explicit OpenFolder(const std::string& dir)
        : fd_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ < 0) {
            throw Error(ErrorPlace{dir}, "cannot open the folder (" +
                                             std::generic_category().message(errno) + ")");
        }
    }
    ~OpenFolder() { ::close(fd_); }
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

void prepare_png_folder(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error(ErrorPlace{dir}, "cannot create the folder (" + ec.message() + ")");
}

std::vector<std::string> render_pages_png(const std::string& pdf_path, const std::string& dir,
                                          const std::string& stem, int dpi) {
    if (dpi < MIN_PNG_DPI || dpi > MAX_PNG_DPI) {
        throw Error("PNG resolution of " + std::to_string(dpi) + " dpi is outside " +
                    std::to_string(MIN_PNG_DPI) + ".." + std::to_string(MAX_PNG_DPI));
    }
    poppler::set_debug_error_function(quiet, nullptr);
    const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path));
    if (!doc || doc->is_locked()) throw Error(ErrorPlace{pdf_path}, "cannot be read as a PDF");
    if (!poppler::page_renderer::can_render()) {
        throw Error(ErrorPlace{pdf_path}, "this poppler cannot render pages");
    }

    prepare_png_folder(dir);
    const OpenFolder folder(dir);
    std::error_code ec;

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_rgb24);

    const int pages = doc->pages();
    const std::size_t digits = std::to_string(pages).size();
    std::vector<std::string> finals;
    std::vector<fs::path> temps;
    // Each picture is written under a short hidden name of this process, registered for removal
    // should a signal end the run, and takes its own name once every page is written: a run
    // stopped halfway leaves no part of a picture, and a picture's name may be as long as a
    // file name can be (its name with a suffix for the temporary file might not).
    std::vector<std::unique_ptr<pdf::detail::SignalCleanup>> cleanups;
    PendingFiles pending;
    for (int i = 0; i < pages; ++i) {
        std::string number = std::to_string(i + 1);
        number.insert(0, digits - number.size(), '0');
        const std::string page_place = pdf_path + ", page " + std::to_string(i + 1);
        const std::unique_ptr<poppler::page> page(doc->create_page(i));
        if (!page) throw Error(ErrorPlace{page_place}, "cannot be read");
        const poppler::rectf box = page->page_rect();
        const double w_px = std::ceil(box.width() / 72.0 * dpi);
        const double h_px = std::ceil(box.height() / 72.0 * dpi);
        if (!(w_px * h_px <= static_cast<double>(MAX_PNG_PIXELS))) {
            throw Error(ErrorPlace{page_place},
                        "at " + std::to_string(dpi) + " dpi it would be more than " +
                            std::to_string(MAX_PNG_PIXELS) + " pixels; choose a lower --dpi");
        }
        const poppler::image image = renderer.render_page(page.get(), dpi, dpi);
        if (!image.is_valid()) throw Error(ErrorPlace{page_place}, "cannot be rendered");

        const fs::path final_path = fs::path(dir) / (stem + "-" + number + ".png");
        const std::string temp_name =
            ".labelgen-" + std::to_string(::getpid()) + "-" + number + ".png.part";
        const fs::path temp = fs::path(dir) / temp_name;
        pending.add(temp);
        cleanups.push_back(std::make_unique<pdf::detail::SignalCleanup>());
        cleanups.back()->arm(folder.fd(), temp_name);
        if (!image.save(temp.string(), "png", dpi)) {
            throw Error(ErrorPlace{temp.string()}, "cannot write the picture");
        }
        temps.push_back(temp);
        finals.push_back(final_path.string());
    }
    for (std::size_t i = 0; i < temps.size(); ++i) {
        fs::rename(temps[i], finals[i], ec);
        if (ec) {
            // Those already in place are this run's too: none stays.
            for (std::size_t k = 0; k < i; ++k) pending.add(finals[k]);
            throw Error(ErrorPlace{finals[i]}, "cannot write the picture (" + ec.message() + ")");
        }
    }
    pending.release();
    return finals;
}

}  // namespace labelgen
