// Rendering a proof's pages to PNG: the pages come from the renderer module (page_renderer.h),
// loaded here when the first proof with pictures needs it, and go to PNG files through libpng.
#include "proof_png.hpp"

#include <dlfcn.h>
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
#include "page_renderer.h"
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

// The renderer module's file, in the folder `modules` beside the running program (its links
// resolved, as the installed command on PATH is a link), found there alone: no search path
// decides which code is loaded.
constexpr const char* RENDERER_FILE = "modules/labelgen-pages.so";

// Loaded once, on first use, and kept to the end of the process. Poppler brings a dozen shared
// libraries along (fontconfig, freetype, lcms2, openjpeg, NSS...): loading them at every start
// cost more than a one-page build's own work, for an option that few runs give.
const LabelgenPageRenderer& page_renderer() {
    static const LabelgenPageRenderer* loaded = [] {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        // Never a path relative to the working folder: that folder is the user's.
        if (ec || !exe.is_absolute()) {
            throw Error(std::string("cannot find the program's own folder for the PNG renderer (") +
                        (ec ? ec.message() : "no absolute path") + ")");
        }
        const fs::path file = exe.parent_path() / RENDERER_FILE;
        void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* why = ::dlerror();
            throw Error(ErrorPlace{file.string()}, std::string("cannot load the PNG renderer (") +
                                                       (why ? why : "unknown reason") + ")");
        }
        using Entry = const LabelgenPageRenderer* (*)();
        const auto entry =
            reinterpret_cast<Entry>(::dlsym(module, LABELGEN_PAGE_RENDERER_SYMBOL));
        const LabelgenPageRenderer* r = entry ? entry() : nullptr;
        if (r == nullptr || r->abi != LABELGEN_PAGE_RENDERER_ABI) {
            ::dlclose(module);
            throw Error(ErrorPlace{file.string()},
                        "is not the PNG renderer of this version of the program");
        }
        return r;
    }();
    return *loaded;
}

// The module's handles, closed with their owners.
struct RenderedDocument {
    const LabelgenPageRenderer& r;
    void* handle;
    ~RenderedDocument() {
        if (handle) r.close_document(handle);
    }
};
struct RenderedPage {
    const LabelgenPageRenderer& r;
    void* handle;
    ~RenderedPage() {
        if (handle) r.close_page(handle);
    }
};
struct RenderedImage {
    const LabelgenPageRenderer& r;
    LabelgenPageImage image{};
    ~RenderedImage() {
        if (image.owner) r.free_image(&image);
    }
};

std::string reason(int error) { return std::strerror(error != 0 ? error : EIO); }

[[noreturn]] void picture_failed(const fs::path& picture, int error) {
    throw Error(ErrorPlace{picture.string()}, "cannot write the picture (" + reason(error) + ")");
}

// libpng's failures end its calls through this jump; the errno of the write that failed stays.
extern "C" void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
extern "C" void png_warned(png_structp, png_const_charp) {}

// Writes `image` (the bytes R, G, B of each pixel, rows bytes_per_row apart) to `file` as an
// 8-bit RGB PNG that states its resolution. Returns 0, or the errno of the write that failed
// (EIO when libpng failed without one). No object with a destructor lives here: libpng's errors
// jump.
int write_png(std::FILE* file, const LabelgenPageImage& image, int dpi) {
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
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const auto per_metre = static_cast<png_uint_32>(dpi / 0.0254);  // as poppler states it
    png_set_pHYs(png, info, per_metre, per_metre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    const char* rows = image.data;
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, reinterpret_cast<png_const_bytep>(
                               rows + static_cast<std::ptrdiff_t>(y) * image.bytes_per_row));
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
    page_renderer();  // a renderer that cannot be loaded fails the run before anything is written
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
    const LabelgenPageRenderer& r = page_renderer();
    int result = LABELGEN_PAGES_OK;
    const RenderedDocument doc{r, r.open_document(pdf_path.c_str(), &result)};
    if (result == LABELGEN_PAGES_NO_MEMORY) throw std::bad_alloc();
    if (result == LABELGEN_PAGES_NO_RENDERER) {
        throw Error(ErrorPlace{proof_}, "this poppler cannot render pages");
    }
    if (doc.handle == nullptr) throw Error(ErrorPlace{proof_}, "cannot be read as a PDF");
    const auto pages = static_cast<std::size_t>(std::max(r.page_count(doc.handle), 0));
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

    for (std::size_t i = 1; i <= pages; ++i) {
        const std::string page_place = proof_ + ", page " + std::to_string(i);
        const RenderedPage page{r, r.open_page(doc.handle, static_cast<int>(i - 1), &result)};
        if (result == LABELGEN_PAGES_NO_MEMORY) throw std::bad_alloc();
        if (page.handle == nullptr) throw Error(ErrorPlace{page_place}, "cannot be read");
        double width_pt = 0.0, height_pt = 0.0;
        r.page_size(page.handle, &width_pt, &height_pt);
        check_pixels(width_pt, height_pt, picture(i, digits).string());
        RenderedImage rendered{r};
        result = r.render(page.handle, dpi_, &rendered.image);
        if (result == LABELGEN_PAGES_NO_MEMORY) throw std::bad_alloc();
        if (result != LABELGEN_PAGES_OK) throw Error(ErrorPlace{page_place}, "cannot be rendered");
        const LabelgenPageImage& image = rendered.image;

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
                               RunListener* listener, const std::string& dir, int dpi,
                               int jobs) {
    if (dpi < MIN_PNG_DPI || dpi > MAX_PNG_DPI) {
        throw Error("PNG resolution of " + std::to_string(dpi) + " dpi is outside " +
                    std::to_string(MIN_PNG_DPI) + ".." + std::to_string(MAX_PNG_DPI));
    }
    ProofPictures pictures(output_pdf, dir, dpi);
    ProofCompanions companions;
    companions.before_writing = [&](const PageSizePt& page) { pictures.prepare(page); };
    companions.before_placing = [&](const std::string& pdf) { pictures.render(pdf); };
    build_proof(run, output_pdf, listener, companions, jobs);
    pictures.keep();
}

}  // namespace labelgen
