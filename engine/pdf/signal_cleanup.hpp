// Named temporary files that a fatal signal must not leave behind. A document that cannot write
// an unnamed file registers the name of its temporary file here for as long as it exists; a
// handler that the front end installs removes the registered files when a signal ends the
// process. Nothing here is consulted while a page is drawn.
#pragma once

#include <csignal>
#include <string_view>

namespace pdf {

// The signals whose default action ends the process and which a handler can catch: a user's
// interrupt, a terminal hung up, a termination request, a closed pipe, a file-size limit.
inline constexpr int CLEANUP_SIGNALS[] = {SIGHUP, SIGINT, SIGPIPE, SIGTERM, SIGXFSZ};

// Installs, for each of CLEANUP_SIGNALS that the process does not ignore, a handler that
// removes every registered temporary file and then ends the process by the same signal, as if
// there had been no handler. For a program's main, before its first document; calling it again
// changes nothing.
void remove_temporary_files_on_signals();

namespace detail {

// Holds one temporary file's name (in the folder open as `folder_fd`) registered for removal by
// the signal handler, until disarm() or the end of the object. The handler may run on any
// thread at any moment: the record is written before it is published and never freed.
class SignalCleanup {
public:
    SignalCleanup() = default;
    ~SignalCleanup() { disarm(); }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    // Registers the file; returns false (and registers nothing) when `name` is too long or
    // every place of the fixed table is taken.
    bool arm(int folder_fd, std::string_view name) noexcept;
    void disarm() noexcept;

private:
    int slot_ = -1;
};

}  // namespace detail

}  // namespace pdf
