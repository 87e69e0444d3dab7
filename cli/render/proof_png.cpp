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
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "errors.hpp"
#include "pdf/signal_cleanup.hpp"
#include "proof.hpp"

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

std::string reason(int error) { return std::strerror(error != 0 ? error : EIO); }

[[noreturn]] void picture_failed(const fs::path& picture, int error) {
    throw Error(ErrorPlace{picture.string()}, "cannot write the picture (" + reason(error) + ")");
}

// libpng's failures end its calls through this jump; the errno of the write that failed stays.
extern "C" void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_warned(png_structp, png_const_charp) {}

// Writes `image` (format_rgb24: the bytes R, G, B of each pixel, rows bytes_per_row apart) to
// `file` as an 8-bit RGB PNG that states its resolution. Returns 0, or the errno of the write
// that failed (EIO when libpng failed without one). No object with a destructor lives here:
// libpng's errors jump.
int write_png(std::FILE* file, const poppler::image& image, int dpi) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    if (png == nullptr) return ENOMEM;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return ENOMEM;
    }
    errno = 0;
    if (setjmp(png_jmpbuf(png)) != 0) {
        const int error = errno;
        png_destroy_write_struct(&png, &info);
        return error != 0 ? error : EIO;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()),
                 static_cast<png_uint_32>(image.height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto per_metre = static_cast<png_uint_32>(dpi / 0.0254);  // as poppler states it
    png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const char* rows = image.const_data();
    for (int y = 0; y < image.height(); ++y) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(
                               rows + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row()));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fflush(file) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

// A folder held open, closed with the object.
class FolderFd {
public:
    FolderFd() = default;
    ~FolderFd() { reset(); }
    FolderFd(const FolderFd&) = delete;
    FolderFd& operator=(const FolderFd&) = delete;
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The pictures of one proof, from the checks before it is written to the move into place.
// Unless kept, it removes at its end what it made: the pictures placed, the temporary folder
// and the folders of `dir` it created.
class ProofPictures {
public:
    // `proof`: the proof's own name, for messages (it is read under a temporary one).
    ProofPictures(std::string proof, std::string dir, int dpi)
        : proof_(std::move(proof)),
          dir_(std::move(dir)),
          stem_(fs::path(proof_).stem().string()),
          dpi_(dpi) {}
    ~ProofPictures() { remove_all(); }
    ProofPictures(const ProofPictures&) = delete;
    ProofPictures& operator=(const ProofPictures&) = delete;

    void prepare(const PageSizePt& page);
    void render(const std::string& pdf_path);
    void keep() {
        placed_.clear();
        created_.clear();
    }

private:
    fs::path picture(std::size_t number, std::size_t digits) const {
        std::string n = std::to_string(number);
        n.insert(0, digits > n.size() ? digits - n.size() : 0, '0');
        return fs::path(dir_) / (stem_ + "-" + n + ".png");
    }
    void check_pixels(double width_pt, double height_pt, const std::string& place) const;
    void make_folders();
    void remove_temporary() noexcept;
    void remove_all() noexcept;

    std::string proof_;
    std::string dir_;
    std::string stem_;
    int dpi_;
    FolderFd folder_;                 // dir_
    std::size_t name_max_ = 255;      // the longest name dir_ takes
    std::string temp_name_;           // the temporary folder's name in dir_; empty: none
    FolderFd temp_;                   // that folder
    int files_ = 0;                   // pictures "1" .. files_ in it
    pdf::detail::SignalCleanup cleanup_;
    std::vector<fs::path> placed_;    // pictures moved into dir_
    std::vector<fs::path> created_;   // folders made for dir_, outermost first
};

void ProofPictures::check_pixels(double width_pt, double height_pt,
                                 const std::string& place) const {
    const double w_px = std::ceil(width_pt / 72.0 * dpi_);
    const double h_px = std::ceil(height_pt / 72.0 * dpi_);
    if (!(w_px * h_px <= static_cast<double>(MAX_PNG_PIXELS))) {
        throw Error(ErrorPlace{place},
                    "at " + std::to_string(dpi_) + " dpi a page would be more than " +
                        std::to_string(MAX_PNG_PIXELS) + " pixels; choose a lower --dpi");
    }
}

// Makes the missing folders of dir_ one by one, so that a failed run removes exactly those.
void ProofPictures::make_folders() {
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = fs::path(dir_); !p.empty() && !fs::exists(fs::symlink_status(p, ec));
         p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), 0777) == 0) {
            created_.push_back(*it);
        } else if (errno != EEXIST) {
            throw Error(ErrorPlace{it->string()}, "cannot create the folder (" + reason(errno) + ")");
        }
    }
}

void ProofPictures::prepare(const PageSizePt& page) {
    check_pixels(page.width_pt, page.height_pt, picture(1, 1).string());
    make_folders();
    folder_.reset(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder_.get() < 0) {
        throw Error(ErrorPlace{dir_}, "cannot open the folder (" + reason(errno) + ")");
    }
    const long name_max = ::fpathconf(folder_.get(), _PC_NAME_MAX);
    if (name_max > 0) name_max_ = static_cast<std::size_t>(name_max);
    // The shortest picture name this run can give; the page count may lengthen it.
    if (picture(1, 1).filename().string().size() > name_max_) {
        picture_failed(picture(1, 1), ENAMETOOLONG);
    }
    // A run killed outright left its temporary folder here; it goes now.
    pdf::remove_left_by_ended_processes(folder_.get());
    // The folder that takes the pictures until they are all written is registered before it is
    // made; making it tells whether pictures can be written here at all.
    temp_name_ = pdf::temporary_name(stem_, name_max_);
    {
        const pdf::SignalsHeld held;
        cleanup_.arm_folder(folder_.get(), temp_name_, true);
        if (::mkdirat(folder_.get(), temp_name_.c_str(), 0700) != 0) {
            const int error = errno;
            cleanup_.disarm();
            temp_name_.clear();
            throw Error(ErrorPlace{dir_}, "cannot write pictures in the folder (" +
                                              reason(error) + ")");
        }
        cleanup_.made();
    }
    temp_.reset(::openat(folder_.get(), temp_name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (temp_.get() < 0) {
        throw Error(ErrorPlace{dir_}, "cannot write pictures in the folder (" + reason(errno) + ")");
    }
    cleanup_.set_folder_fd(temp_.get());
    pdf::hold_in_use(temp_.get());
}

void ProofPictures::render(const std::string& pdf_path) {
    poppler::set_debug_error_function(quiet, nullptr);
    const std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(pdf_path));
    if (!doc || doc->is_locked()) throw Error(ErrorPlace{proof_}, "cannot be read as a PDF");
    if (!poppler::page_renderer::can_render()) {
        throw Error(ErrorPlace{proof_}, "this poppler cannot render pages");
    }
    const auto pages = static_cast<std::size_t>(std::max(doc->pages(), 0));
    const std::size_t digits = std::to_string(pages).size();
    // Found before the first picture is rendered: names too long, folders in their places.
    for (std::size_t i = 1; i <= pages; ++i) {
        const fs::path final_path = picture(i, digits);
        if (final_path.filename().string().size() > name_max_) {
            picture_failed(final_path, ENAMETOOLONG);
        }
        struct stat st {};
        if (::fstatat(folder_.get(), final_path.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
                0 &&
            S_ISDIR(st.st_mode)) {
            picture_failed(final_path, EISDIR);
        }
    }

    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing);
    renderer.set_image_format(poppler::image::format_rgb24);
    for (std::size_t i = 1; i <= pages; ++i) {
        const std::string page_place = proof_ + ", page " + std::to_string(i);
        const std::unique_ptr<poppler::page> page(doc->create_page(static_cast<int>(i - 1)));
        if (!page) throw Error(ErrorPlace{page_place}, "cannot be read");
        const poppler::rectf box = page->page_rect();
        check_pixels(box.width(), box.height(), picture(i, digits).string());
        const poppler::image image = renderer.render_page(page.get(), dpi_, dpi_);
        if (!image.is_valid()) throw Error(ErrorPlace{page_place}, "cannot be rendered");

        const std::string number = std::to_string(i);
        int fd = -1;
        int open_error = 0;
        {
            const pdf::SignalsHeld held;
            cleanup_.making_file(static_cast<int>(i));
            fd = ::openat(temp_.get(), number.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          0666);
            open_error = errno;
            cleanup_.made();
        }
        if (fd < 0) picture_failed(picture(i, digits), open_error);
        files_ = static_cast<int>(i);
        std::FILE* file = ::fdopen(fd, "wb");
        if (file == nullptr) {
            const int error = errno;
            ::close(fd);
            picture_failed(picture(i, digits), error);
        }
        int error = write_png(file, image, dpi_);
        if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
        if (error != 0) picture_failed(picture(i, digits), error);
    }
    for (std::size_t i = 1; i <= pages; ++i) {
        const fs::path final_path = picture(i, digits);
        if (::renameat(temp_.get(), std::to_string(i).c_str(), folder_.get(),
                       final_path.filename().c_str()) != 0) {
            picture_failed(final_path, errno);
        }
        placed_.push_back(final_path);
    }
    files_ = 0;  // all moved out
    remove_temporary();
}

// The temporary folder with what is still in it.
void ProofPictures::remove_temporary() noexcept {
    if (temp_name_.empty()) return;
    for (int k = 1; k <= files_; ++k) ::unlinkat(temp_.get(), std::to_string(k).c_str(), 0);
    ::unlinkat(folder_.get(), temp_name_.c_str(), AT_REMOVEDIR);
    cleanup_.disarm();
    temp_.reset();
    temp_name_.clear();
    files_ = 0;
}

void ProofPictures::remove_all() noexcept {
    remove_temporary();
    for (const fs::path& p : placed_) ::unlink(p.c_str());
    // Innermost first; a folder that is no longer empty stays.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) ::rmdir(it->c_str());
}

}  // namespace

void write_proof_with_pictures(const Run& run, const std::string& output_pdf,
                               RunListener* listener, const std::string& dir, int dpi) {
    if (dpi < MIN_PNG_DPI || dpi > MAX_PNG_DPI) {
        throw Error("PNG resolution of " + std::to_string(dpi) + " dpi is outside " +
                    std::to_string(MIN_PNG_DPI) + ".." + std::to_string(MAX_PNG_DPI));
    }
    ProofPictures pictures(output_pdf, dir, dpi);
    ProofCompanions companions;
    companions.before_writing = [&](const PageSizePt& page) { pictures.prepare(page); };
    companions.before_placing = [&](const std::string& pdf) { pictures.render(pdf); };
    build_proof(run, output_pdf, listener, companions);
    pictures.keep();
}

}  // namespace labelgen
