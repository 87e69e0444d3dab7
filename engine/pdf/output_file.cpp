// The output file: made beside its target, written through, synced, and renamed onto it.
#include "output_file.hpp"

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdf {

namespace fs = std::filesystem;

void throw_file_error(const char* action, const fs::path& target, int error) {
    throw OutputFileError("cannot " + std::string(action) + " output file '" +
                             target.string() + "': " + std::generic_category().message(error));
}

OutputFile::OutputFile(fs::path target, TempFile kind) : target_(std::move(target)) {
    // A folder in the target's place would refuse the rename only after the last page. A link
    // to a folder is no obstacle: the rename replaces the link.
    std::error_code status_error;
    if (fs::is_directory(fs::symlink_status(target_, status_error))) {
        throw_file_error("create", target_, EISDIR);
    }
    try {
        open_temp_file(kind);
    } catch (...) {
        discard();
        if (folder_fd_ >= 0) ::close(folder_fd_);
        throw;
    }
}

OutputFile::~OutputFile() {
    discard();
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

void OutputFile::open_temp_file(TempFile kind) {
    name_ = target_.filename().string();
    if (name_.empty() || name_ == "." || name_ == "..") {
        throw OutputFileError("cannot create output file '" + target_.string() +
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
    fd_ = fd;
    // Marks the file as its maker's while it lives, for the removal of leftovers above.
    hold_in_use(fd_);
    // While being written, the file is no more open to others than the one it replaces.
    keep_target_mode();
}

// A replaced file's permission bits pass to its successor, as the target of an editor's save
// keeps them; only a regular file counts (a link's own bits mean nothing).
void OutputFile::keep_target_mode() {
    struct stat st {};
    if (::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISREG(st.st_mode)) return;
    if (::fchmod(fd_, st.st_mode & 0777) != 0) fail("write", errno);
}

// Gives the unnamed file a unique name in the folder, to be renamed over the target: linking
// cannot replace an existing file. The name is registered before the link makes it, with the
// signals held until it is: a signal in between finds the file in the table.
void OutputFile::link_into_folder() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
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

void OutputFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_name_.empty()) {
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
        temp_name_.clear();
    }
    cleanup_.disarm();
    unnamed_ = false;
}

void OutputFile::fail(const char* action, int error) {
    discard();
    throw_file_error(action, target_, error != 0 ? error : EIO);
}

void OutputFile::write(std::string_view bytes) {
    if (fd_ < 0) throw std::logic_error("PDF writer: output file already placed or failed");
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    written_ += bytes.size();
#ifdef SYNC_FILE_RANGE_WRITE
    // Only started, not waited for; a file system that cannot (EINVAL, ESPIPE) is left to the
    // final sync, which tells any real failure.
    if (written_ - written_back_ >= WRITE_BACK_STEP) {
        ::sync_file_range(fd_, static_cast<off_t>(written_back_),
                          static_cast<off_t>(written_ - written_back_), SYNC_FILE_RANGE_WRITE);
        written_back_ = written_;
    }
#endif
}

void OutputFile::place(const std::function<void(const std::string&)>& before_placing) {
    if (fd_ < 0) throw std::logic_error("PDF writer: output file already placed or failed");
    try {
        if (::fsync(fd_) != 0) fail("write", errno);
        keep_target_mode();
        if (before_placing) {
            before_placing(unnamed_ ? "/proc/self/fd/" + std::to_string(fd_)
                                    : (target_.parent_path() / temp_name_).string());
        }
        if (unnamed_) link_into_folder();
        if (::close(std::exchange(fd_, -1)) != 0) fail("write", errno);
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
    } catch (...) {
        discard();
        throw;
    }
}

}  // namespace pdf
