// The document file: objects streamed to a temporary file as they are finished, then the page
// tree, cross-reference table and trailer, and the rename onto the target.
#include "document.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "utf8.hpp"

namespace pdf {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t BUFFER_SIZE = std::size_t{1} << 20;
// Pages per leaf of the page tree, and kids per node above the leaves.
constexpr std::size_t LEAF_SIZE = 32;
// Page content is a few kilobytes of operators and run-length encoded QR rasters, where level 1
// takes less than half the time of level 6 for some 8 % more bytes.
constexpr int COMPRESSION_LEVEL = 1;

[[noreturn]] void throw_file_error(const char* action, const fs::path& target, int error) {
    throw std::runtime_error("cannot " + std::string(action) + " output file '" +
                             target.string() + "': " + std::generic_category().message(error));
}

std::string ref(std::uint32_t id) { return std::to_string(id) + " 0 R"; }

// A PDF text string: a literal string when `utf8` is printable ASCII, else UTF-16BE with a
// byte order mark, in hex.
std::string text_string(std::string_view utf8) {
    const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
    });
    std::string out;
    if (ascii) {
        out += '(';
        for (char c : utf8) {
            if (c == '(' || c == ')' || c == '\\') out += '\\';
            out += c;
        }
        out += ')';
        return out;
    }
    static constexpr char HEX[] = "0123456789ABCDEF";
    const auto unit = [&](char32_t u) {
        for (int shift = 12; shift >= 0; shift -= 4) out += HEX[(u >> shift) & 15];
    };
    out += "<FEFF";
    for (std::size_t pos = 0; pos < utf8.size();) {
        const char32_t cp = utf8::next_code_point_by_subpart(utf8, pos);
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    out += '>';
    return out;
}

void append_hex(std::string& out, std::uint64_t v, int digits) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(v >> shift) & 15];
}

void check_page_size(double width_pt, double height_pt) {
    if (!(std::isfinite(width_pt) && std::isfinite(height_pt) && width_pt > 0 && height_pt > 0)) {
        throw std::invalid_argument("PDF writer: page size must be positive, got " +
                                    format_number(width_pt) + " x " + format_number(height_pt) +
                                    " pt");
    }
}

}  // namespace

std::int64_t system_wall_clock() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

Document::Document(fs::path target, double width_pt, double height_pt, TempFile temp_file)
    : target_(std::move(target)), width_pt_(width_pt), height_pt_(height_pt) {
    check_page_size(width_pt, height_pt);
    // A folder in the target's place would refuse the rename only after the last page. A link
    // to a folder is no obstacle: the rename replaces the link.
    std::error_code status_error;
    if (fs::is_directory(fs::symlink_status(target_, status_error))) {
        throw_file_error("create", target_, EISDIR);
    }
    compressor_ = libdeflate_alloc_compressor(COMPRESSION_LEVEL);
    if (compressor_ == nullptr) throw std::bad_alloc();
    try {
        open_temp_file(temp_file);
    } catch (...) {
        discard();
        if (folder_fd_ >= 0) ::close(folder_fd_);
        libdeflate_free_compressor(compressor_);
        throw;
    }
    canvas_.document_ = this;
    buffer_.reserve(BUFFER_SIZE);
    // The comment of high bytes tells transfer tools that the file is binary.
    write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

void Document::open_temp_file(TempFile kind) {
    name_ = target_.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw std::runtime_error("cannot create output file '" + target_.string() +
                                 "': not a file name");
    }
    // Everything happens relative to the folder, which is also synced after the rename. A
    // folder that can be written but not read is opened as a path only, and not synced.
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    folder_fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0 && errno == EACCES) {
        folder_fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (folder_fd_ < 0) throw_file_error("create", target_, errno);
    const long name_max = ::fpathconf(folder_fd_, _PC_NAME_MAX);
    if (name_max > 0) name_max_ = static_cast<std::size_t>(name_max);
    // Found now rather than at the rename, after the whole build.
    if (name_.size() > name_max_) throw_file_error("create", target_, ENAMETOOLONG);
    // A build killed where no handler runs (kill -9 between the link and the rename of a save,
    // any moment for a named file) left its temporary file here; it goes now.
    remove_left_by_ended_processes(folder_fd_);

    int fd = -1;
    if (kind == TempFile::Unnamed) {
        fd = ::openat(folder_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            // File systems without unnamed files say so in one of these ways; anything else
            // (no permission, read-only, no space) is the folder's answer to any new file.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
                throw_file_error("create", target_, errno);
            }
        } else if (::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) != 0) {
            // The file is given its name through /proc: without it, a named file it is.
            ::close(fd);
            fd = -1;
        } else {
            unnamed_ = true;
        }
    }
    if (fd < 0) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            // Registered before it is made, with the signals held until it is: a signal in
            // between finds the file in the table, or nothing to remove.
            temp_name_ = temporary_name(name_, name_max_);
            const SignalsHeld held;
            cleanup_.arm(folder_fd_, temp_name_, true);
            fd = ::openat(folder_fd_, temp_name_.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                cleanup_.made();
                continue;
            }
            const int error = errno;
            // Another's file by that name (or nothing) is not to be removed.
            cleanup_.disarm();
            temp_name_.clear();
            if (error != EEXIST) throw_file_error("create", target_, error);
        }
        if (fd < 0) throw_file_error("create", target_, EEXIST);
    }
    // Marks the file as its maker's while it lives, for the removal of leftovers above.
    hold_in_use(fd);
    file_ = ::fdopen(fd, "wb");
    if (file_ == nullptr) {
        const int error = errno;
        ::close(fd);
        throw_file_error("create", target_, error);
    }
    // While being written, the file is no more open to others than the one it replaces.
    keep_target_mode(fd);
}

// A replaced file's permission bits pass to its successor, as the target of an editor's save
// keeps them; only a regular file counts (a link's own bits mean nothing).
void Document::keep_target_mode(int fd) {
    struct stat st {};
    if (::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(st.st_mode)) return;
    if (::fchmod(fd, st.st_mode & 0777) != 0) fail("write", errno);
}

// Gives the unnamed file a unique name in the folder, to be renamed over the target: linking
// cannot replace an existing file. The name is registered before the link makes it, with the
// signals held until it is: a signal in between finds the file in the table.
void Document::link_into_folder() {
    const std::string self = "/proc/self/fd/" + std::to_string(::fileno(file_));
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_name_ = temporary_name(name_, name_max_);
        const SignalsHeld held;
        cleanup_.arm(folder_fd_, temp_name_, true);
        if (::linkat(AT_FDCWD, self.c_str(), folder_fd_, temp_name_.c_str(), AT_SYMLINK_FOLLOW) ==
            0) {
            cleanup_.made();
            unnamed_ = false;
            return;
        }
        const int error = errno;
        cleanup_.disarm();
        temp_name_.clear();
        if (error != EEXIST) fail("write", error);
    }
    fail("write", EEXIST);
}

Document::Document(double width_pt, double height_pt)
    : width_pt_(width_pt), height_pt_(height_pt), discarding_(true) {
    check_page_size(width_pt, height_pt);
    // Image soft masks are still compressed on the way to nowhere: add_image runs unchanged.
    compressor_ = libdeflate_alloc_compressor(COMPRESSION_LEVEL);
    if (compressor_ == nullptr) throw std::bad_alloc();
    canvas_.document_ = this;
    write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

Document::~Document() {
    if (!saved_) discard();
    if (folder_fd_ >= 0) ::close(folder_fd_);
    libdeflate_free_compressor(compressor_);
}

void Document::discard() noexcept {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_name_.empty()) {
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
        temp_name_.clear();
    }
    cleanup_.disarm();
    unnamed_ = false;
}

void Document::fail(const char* action, int error) {
    discard();
    throw_file_error(action, target_, error != 0 ? error : EIO);
}

void Document::set_title(std::string_view title) { title_ = title; }

void Document::set_author(std::string_view author) { author_ = author; }

std::uint32_t Document::new_object() {
    offsets_.push_back(0);
    return static_cast<std::uint32_t>(offsets_.size());
}

void Document::begin_object(std::uint32_t id) {
    if (id == 0 || id > offsets_.size() || offsets_[id - 1] != 0) {
        throw std::logic_error("PDF writer: object " + std::to_string(id) +
                               " not allocated or written twice");
    }
    // The cross-reference table keeps offsets in 40 bits.
    if (offset_ >= decltype(offsets_)::LIMIT) fail("write", EFBIG);
    offsets_.set(id - 1, offset_);
    write(std::to_string(id));
    write(" 0 obj\n");
}

void Document::end_object() { write("\nendobj\n"); }

void Document::write(std::string_view bytes) {
    if (file_ == nullptr) {
        if (!discarding_) throw std::logic_error("PDF writer: document already saved or failed");
        // Offsets still count up, so that object bookkeeping works as in a written document.
        offset_ += bytes.size();
        return;
    }
    offset_ += bytes.size();
    if (buffer_.size() + bytes.size() > BUFFER_SIZE) {
        flush();
        // Large image data goes straight out rather than through a copy.
        if (bytes.size() >= BUFFER_SIZE) {
            put(bytes);
            return;
        }
    }
    buffer_ += bytes;
}

void Document::flush() {
    put(buffer_);
    buffer_.clear();
}

void Document::put(std::string_view bytes) {
    if (bytes.empty()) return;
    crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
    adler_ = libdeflate_adler32(adler_, bytes.data(), bytes.size());
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) fail("write", errno);
}

void Document::write_stream_object(std::uint32_t id, std::string_view dict_entries,
                                   std::string_view data) {
    begin_object(id);
    write("<<");
    write(dict_entries);
    write(" /Length ");
    write(std::to_string(data.size()));
    write(" >>\nstream\n");
    write(data);
    write("\nendstream");
    end_object();
}

std::string_view Document::deflate(std::string_view data) {
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, data.size());
    if (deflated_.size() < bound) deflated_.resize(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor_, data.data(), data.size(), deflated_.data(), bound);
    if (size == 0) throw std::logic_error("PDF writer: compression output exceeds its bound");
    return std::string_view(deflated_.data(), size);
}

void Document::end_page() {
    if (file_ == nullptr && !discarding_) {
        throw std::logic_error("PDF writer: end_page after save or failure");
    }
    Canvas& c = canvas_;
    c.close_states();
    const std::vector<std::uint32_t> images(c.images_.begin(), c.images_.end());
    write_page(discarding_ ? std::string_view(c.ops_) : deflate(c.ops_), c.fonts_used_,
               images.data(), images.size(), c.faces_used_);
    c.reset();
}

void Document::add_page(const FinishedPage& page) {
    if (file_ == nullptr && !discarding_) {
        throw std::logic_error("PDF writer: add_page after save or failure");
    }
    write_page(page.content, page.fonts_used, page.images.data(), page.images.size(), page.faces);
}

void Document::write_page(std::string_view content, const bool (&fonts_used)[2],
                          const std::uint32_t* images, std::size_t image_count,
                          const std::vector<FaceUse>& faces) {
    std::string resources;
    for (std::size_t i = 0; i < 2; ++i) {
        if (!fonts_used[i]) continue;
        const Font font = i == 0 ? Font::Helvetica : Font::HelveticaBold;
        if (font_ids_[i] == 0) {
            font_ids_[i] = new_object();
            begin_object(font_ids_[i]);
            write("<< /Type /Font /Subtype /Type1 /BaseFont /");
            write(font_name(font));
            write(" /Encoding /WinAnsiEncoding >>");
            end_object();
        }
        if (resources.empty()) resources += " /Font <<";
        resources += i == 0 ? " /F1 " : " /F2 ";
        resources += ref(font_ids_[i]);
    }
    for (const FaceUse& use : faces) {
        // A face's objects are numbered at the first page that draws it, so that they are the
        // same at any number of threads; they are written at the end, with the whole subset.
        std::size_t k = 0;
        while (k < embedded_.size() && embedded_[k].face != use.face) ++k;
        if (k == embedded_.size()) {
            embedded_.push_back({use.face, {}});
            embedded_ids_.push_back(new_object());
            for (int more = 0; more < 4; ++more) new_object();
        }
        merge_use(embedded_, use);
        if (resources.empty()) resources += " /Font <<";
        resources += " /" + use.face->resource_name() + ' ' + ref(embedded_ids_[k]);
    }
    if (!resources.empty()) resources += " >>";
    if (image_count > 0) {
        resources += " /XObject <<";
        for (std::size_t k = 0; k < image_count; ++k) {
            const std::uint32_t image = images[k];
            if (image > offsets_.size()) {
                throw std::logic_error("PDF writer: page draws an image of another document");
            }
            resources += " /Im" + std::to_string(image) + ' ' + ref(image);
        }
        resources += " >>";
    }

    if (page_ids_.size() % LEAF_SIZE == 0) leaf_ids_.push_back(new_object());
    const std::uint32_t content_id = new_object();
    write_stream_object(content_id, " /Filter /FlateDecode", content);

    const std::uint32_t page = new_object();
    begin_object(page);
    std::string dict = "<< /Type /Page /Parent " + ref(leaf_ids_.back()) + " /MediaBox [0 0 ";
    append_number(dict, width_pt_);
    dict += ' ';
    append_number(dict, height_pt_);
    dict += "] /Resources <<" + resources + " >> /Contents " + ref(content_id) + " >>";
    write(dict);
    end_object();
    page_ids_.push_back(page);
}

PageFinisher::PageFinisher() : compressor_(libdeflate_alloc_compressor(COMPRESSION_LEVEL)) {
    if (compressor_ == nullptr) throw std::bad_alloc();
}

PageFinisher::~PageFinisher() { libdeflate_free_compressor(compressor_); }

void PageFinisher::finish(Canvas& canvas, FinishedPage& page) {
    canvas.close_states();
    const std::string& ops = canvas.ops_;
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor_, ops.size());
    if (deflated_.size() < bound) deflated_.resize(bound);
    const std::size_t size =
        libdeflate_zlib_compress(compressor_, ops.data(), ops.size(), deflated_.data(), bound);
    if (size == 0) throw std::logic_error("PDF writer: compression output exceeds its bound");
    page.content.assign(deflated_.data(), size);
    page.fonts_used[0] = canvas.fonts_used_[0];
    page.fonts_used[1] = canvas.fonts_used_[1];
    page.images.assign(canvas.images_.begin(), canvas.images_.end());
    page.faces = canvas.faces_used_;
    canvas.reset();
}

ImageId Document::add_image(std::string_view key, const ImageObject& image) {
    if (auto found = find_image(key)) return *found;
    if (before_new_image_) before_new_image_();
    const auto pixels = static_cast<std::size_t>(std::max(image.width_px, 0)) *
                        static_cast<std::size_t>(std::max(image.height_px, 0));
    const int bpc = image.bits_per_component;
    if (pixels == 0 || image.color_space.empty() ||
        !(bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16)) {
        throw std::logic_error("PDF writer: image of " + std::to_string(image.width_px) + " x " +
                               std::to_string(image.height_px) + " px at " + std::to_string(bpc) +
                               " bits in '" + image.color_space + "'");
    }
    if (!image.smask.empty() && image.smask.size() != pixels) {
        throw std::logic_error("PDF writer: soft mask of " + std::to_string(image.smask.size()) +
                               " bytes for " + std::to_string(pixels) + " pixels");
    }
    const std::string size = " /Width " + std::to_string(image.width_px) + " /Height " +
                             std::to_string(image.height_px);
    const std::uint32_t id = new_object();
    const std::uint32_t mask = image.smask.empty() ? 0 : new_object();
    std::string dict = " /Type /XObject /Subtype /Image" + size + " /ColorSpace " +
                       image.color_space + " /BitsPerComponent " + std::to_string(bpc);
    if (!image.filter.empty()) dict += " /Filter " + image.filter;
    if (!image.decode.empty()) dict += " /Decode " + image.decode;
    if (image.interpolate) dict += " /Interpolate true";
    if (mask != 0) dict += " /SMask " + ref(mask);
    write_stream_object(id, dict, image.data);
    if (mask != 0) {
        std::string mask_dict = " /Type /XObject /Subtype /Image" + size +
                                " /ColorSpace /DeviceGray /BitsPerComponent 8";
        if (image.interpolate) mask_dict += " /Interpolate true";
        mask_dict += " /Filter /FlateDecode";
        write_stream_object(mask, mask_dict, deflate(image.smask));
    }
    images_.emplace(std::string(key), id);
    return ImageId{id};
}

std::optional<ImageId> Document::find_image(std::string_view key) const {
    const auto found = images_.find(std::string(key));
    if (found == images_.end()) return std::nullopt;
    return ImageId{found->second};
}

const ImageFileRecord* Document::image_file(const std::string& path, std::size_t mode) const {
    const auto found = image_files_.find(path);
    if (found == image_files_.end() || mode >= found->second.size()) return nullptr;
    return &found->second[mode];
}

void Document::remember_image_file(const std::string& path, std::size_t mode,
                                   ImageFileRecord record) {
    if (mode >= 2) throw std::logic_error("PDF writer: image file mode out of range");
    image_files_[path][mode] = std::move(record);
}

void Document::write_embedded_fonts() {
    for (std::size_t k = 0; k < embedded_.size(); ++k) {
        const FaceUse& use = embedded_[k];
        std::vector<std::uint32_t> glyphs;
        for (const auto& [glyph, text] : use.glyphs) glyphs.push_back(glyph);
        const std::string file = use.face->subset(glyphs);
        const std::uint32_t first = embedded_ids_[k];
        const FontObjects o = font_objects(use, first, file);
        const std::pair<std::uint32_t, const std::string*> dicts[] = {
            {first, &o.type0}, {first + 1, &o.cid_font}, {first + 2, &o.descriptor}};
        for (const auto& [id, dict] : dicts) {
            begin_object(id);
            write(*dict);
            end_object();
        }
        write_stream_object(first + 3, " /Filter /FlateDecode" + o.file_dict, deflate(file));
        write_stream_object(first + 4, " /Filter /FlateDecode", deflate(o.to_unicode));
    }
}

std::uint32_t Document::write_page_tree() {
    // Level by level from the leaves up: each node takes up to LEAF_SIZE kids of the level
    // below, so the root, written last, has no more than LEAF_SIZE kids at any page count.
    // The leaves' kids are the pages, one page each; above them, each kid counts the pages
    // under it.
    std::vector<std::uint32_t> level = leaf_ids_;
    std::vector<std::uint32_t> below;
    std::vector<std::uint64_t> below_counts;
    bool leaves = true;
    while (true) {
        std::vector<std::uint32_t> parents;
        if (level.size() > 1) {
            for (std::size_t i = 0; i < level.size(); i += LEAF_SIZE) parents.push_back(new_object());
        }
        const std::size_t kids = leaves ? page_ids_.size() : below.size();
        std::vector<std::uint64_t> counts(level.size(), 0);
        for (std::size_t i = 0; i < level.size(); ++i) {
            std::string node = "<< /Type /Pages";
            if (!parents.empty()) node += " /Parent " + ref(parents[i / LEAF_SIZE]);
            node += " /Kids [";
            const std::size_t end = std::min(kids, (i + 1) * LEAF_SIZE);
            for (std::size_t k = i * LEAF_SIZE; k < end; ++k) {
                if (k > i * LEAF_SIZE) node += ' ';
                node += ref(leaves ? static_cast<std::uint32_t>(page_ids_[k]) : below[k]);
                counts[i] += leaves ? 1 : below_counts[k];
            }
            node += "] /Count " + std::to_string(counts[i]) + " >>";
            begin_object(level[i]);
            write(node);
            end_object();
        }
        if (parents.empty()) return level[0];
        below = std::move(level);
        below_counts = std::move(counts);
        leaves = false;
        level = std::move(parents);
    }
}

void Document::save(const std::function<void(const std::string&)>& before_placing) {
    if (discarding_) throw std::logic_error("PDF writer: a document without target is not saved");
    if (saved_) throw std::logic_error("PDF writer: document saved twice");
    if (file_ == nullptr) {
        throw std::runtime_error("cannot write output file '" + target_.string() +
                                 "': an earlier write failed");
    }
    try {
        // Poppler and others refuse a document without pages, so an empty one gets a blank page.
        if (!canvas_.ops_.empty() || page_ids_.empty()) end_page();
        write_embedded_fonts();
        const std::uint32_t root = write_page_tree();

        const std::uint32_t catalog = new_object();
        begin_object(catalog);
        write("<< /Type /Catalog /Pages " + ref(root) + " >>");
        end_object();

        const std::uint32_t info = new_object();
        begin_object(info);
        std::string dict = "<<";
        if (!title_.empty()) dict += " /Title " + text_string(title_);
        if (!author_.empty()) dict += " /Author " + text_string(author_);
        write(dict + " >>");
        end_object();

        // The ID is a digest of the whole body, so equal documents get equal IDs.
        flush();
        const std::uint64_t xref_offset = offset_;
        std::string id;
        append_hex(id, crc_, 8);
        append_hex(id, adler_, 8);
        append_hex(id, offset_, 16);

        write("xref\n0 " + std::to_string(offsets_.size() + 1) + "\n0000000000 65535 f \n");
        char entry[32];
        for (std::size_t i = 0; i < offsets_.size(); ++i) {
            if (offsets_[i] == 0) {
                throw std::logic_error("PDF writer: object " + std::to_string(i + 1) +
                                       " allocated but never written");
            }
            std::snprintf(entry, sizeof entry, "%010llu 00000 n \n",
                          static_cast<unsigned long long>(offsets_[i]));
            write(entry);
        }
        write("trailer\n<< /Size " + std::to_string(offsets_.size() + 1) + " /Root " +
              ref(catalog) + " /Info " + ref(info) + " /ID [<" + id + "> <" + id + ">] >>\n" +
              "startxref\n" + std::to_string(xref_offset) + "\n%%EOF\n");
        flush();

        if (std::fflush(file_) != 0) fail("write", errno);
        if (::fsync(::fileno(file_)) != 0) fail("write", errno);
        keep_target_mode(::fileno(file_));
        if (before_placing) {
            before_placing(unnamed_ ? "/proc/self/fd/" + std::to_string(::fileno(file_))
                                    : (target_.parent_path() / temp_name_).string());
        }
        if (unnamed_) link_into_folder();
        std::FILE* file = std::exchange(file_, nullptr);
        if (std::fclose(file) != 0) fail("write", errno);
        if (::renameat(folder_fd_, temp_name_.c_str(), folder_fd_, name_.c_str()) != 0) {
            fail("write", errno);
        }
        temp_name_.clear();
        cleanup_.disarm();
        // A folder opened as a path only (EBADF) or on a file system that cannot sync one
        // (EINVAL) is left as it is: there is nothing more to be done for it.
        if (::fsync(folder_fd_) != 0 && errno != EBADF && errno != EINVAL) {
            throw_file_error("write", target_, errno);
        }
        saved_ = true;
    } catch (...) {
        discard();
        throw;
    }
}

}  // namespace pdf
