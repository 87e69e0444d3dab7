// The file a document is written into: a temporary file in the target's folder that takes the
// target's name only once it is complete and on disk, so that a failed or interrupted build
// never leaves a partial file under that name and never destroys the file it would replace.
// It knows bytes, not PDF.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "signal_cleanup.hpp"

namespace pdf {

// Where a document lives until it is saved.
enum class TempFile {
    // A file without a name (O_TMPFILE) where the file system has them, which vanishes with the
    // process however it ends; given a name only when it is complete. Otherwise as Named.
    Unnamed,
    // A hidden file ".<name>.<process id>.<6 characters>.part" beside the target (shortened to
    // fit where the target's name fits), removed on failure and, once the front end has asked
    // for it (remove_temporary_files_on_signals), on a fatal signal; one left by a process
    // killed outright is removed by the next document opened in that folder.
    Named,
};

class OutputFile {
public:
    // Opens the temporary file in the folder of `target`, with the permission bits of the file
    // it will replace. Throws OutputFileError "cannot create output file '<target>': ..."
    // when it cannot be made, when `target` names no file or a folder stands there.
    OutputFile(std::filesystem::path target, TempFile kind);
    // Without place(), removes the temporary file and leaves the target untouched.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Appends `bytes`, and starts writing back to the disk what is written so far every
    // WRITE_BACK_STEP bytes. A failure removes the file and throws OutputFileError "cannot
    // write output file '<target>': ...".
    void write(std::string_view bytes);

    // Syncs the file, then gives it the target's name and syncs the folder, so that the new
    // name survives a power cut. A target replaced keeps its permission bits; a new one gets
    // 0666 less the umask. `before_placing`, if set, is given a path that reads the complete
    // file before it takes the target's name; what it throws fails the placing. Any failure
    // leaves the target untouched and the temporary file gone.
    void place(const std::function<void(const std::string& complete_file)>& before_placing);

    // Removes the file, if it is not placed yet; nothing can be written after.
    void discard() noexcept;
    // Removes the file and throws the error of `action` ("write") with `error` (an errno).
    [[noreturn]] void fail(const char* action, int error);

    // False once placed, or after a failure.
    bool is_open() const { return fd_ >= 0; }
    // True while the file has no name (O_TMPFILE).
    bool writes_unnamed_file() const { return unnamed_; }
    const std::filesystem::path& target() const { return target_; }

    // How often the write-back of the bytes so far is started. Without it the kernel holds the
    // whole file in memory until the final sync, which then writes it all while the build
    // waits: the sync of a 1M-page build ran alone for 1.9 s.
    static constexpr std::uint64_t WRITE_BACK_STEP = std::uint64_t{8} << 20;

private:
    void open_temp_file(TempFile kind);
    void keep_target_mode();
    void link_into_folder();

    std::filesystem::path target_;
    std::string name_;              // the target's file name
    int folder_fd_ = -1;            // the target's folder
    std::size_t name_max_ = 255;    // the longest file name the folder takes
    std::string temp_name_;         // the temporary file's name in the folder; empty: none
    bool unnamed_ = false;          // the file has no name yet (O_TMPFILE)
    detail::SignalCleanup cleanup_;  // temp_name_ registered for removal on a fatal signal
    int fd_ = -1;                   // -1 once placed or after a failure
    std::uint64_t written_ = 0;     // bytes written
    std::uint64_t written_back_ = 0;  // bytes whose write-back has been started
};

// A failure of the output file itself (no space, no permission...), not of what was written.
class OutputFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws OutputFileError "cannot <action> output file '<target>': <error's text>".
[[noreturn]] void throw_file_error(const char* action, const std::filesystem::path& target,
                                   int error);

}  // namespace pdf
