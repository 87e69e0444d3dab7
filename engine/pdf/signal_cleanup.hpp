// Named temporary files and folders that a fatal signal must not leave behind. A document that
// cannot write an unnamed file registers the name of its temporary file here before the file is
// made, for as long as it exists; a handler that the front end installs removes the registered
// files when a signal ends the process. What no handler sees (kill -9, a power cut) is removed by
// the next process that writes in the same folder: every temporary name carries the process id
// of its maker. Nothing here is consulted while a page is drawn.
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <string_view>

namespace pdf {

// The signals whose default action ends the process (with or without a core dump) and which a
// handler can catch; the real-time signals SIGRTMIN..SIGRTMAX, whose numbers are known only at
// run time, are handled as well.
inline constexpr int CLEANUP_SIGNALS[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Installs, for each of the cleanup signals whose action is still the default one, a handler
// that removes every registered temporary file and folder and then ends the process by the same
// signal, as if there had been no handler. A signal ignored (nohup) or handled by someone else
// (a sanitizer's crash report) keeps that. For a program's main, before its first document;
// calling it again changes nothing.
void remove_temporary_files_on_signals();

// Blocks the cleanup signals on the calling thread while it lives, so that between registering
// a name and the call that makes the file no handler runs on this thread, and a handler on
// another one waits for the call to return (see SignalCleanup::arm).
class SignalsHeld {
public:
    SignalsHeld() noexcept;
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// ".<name>.<process id>.<6 random letters or digits>.part": a temporary name for `name` in a
// folder whose names take up to `name_max` bytes, `name` shortened (at a character boundary) so
// that the whole fits.
std::string temporary_name(std::string_view name, std::size_t name_max);

// Removes from the folder open as `folder_fd` the temporary files and folders (named as
// temporary_name makes them) of processes that ended without removing them: those whose process
// id is no longer alive here and which no process holds locked (see hold_in_use), so that one
// written from another machine or container is left alone. A folder is removed with the files
// in it. Failures are passed over: what cannot be removed now stays for a later run.
void remove_left_by_ended_processes(int folder_fd) noexcept;

// Locks the file or folder open as `fd` for as long as this process keeps it open: what
// remove_left_by_ended_processes needs to leave alone a file whose maker still runs elsewhere.
// A file system without locks keeps its leftovers, which is all it costs.
void hold_in_use(int fd) noexcept;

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
    // every place of the fixed table is taken. The file need not exist yet: registered before
    // the call that makes it, it is in the table from the moment it exists, and a handler that
    // finds nothing by the name has nothing to remove. With `being_made`, the caller holds the
    // signals (SignalsHeld) and calls made() once the call that makes the file has returned,
    // or disarm() when it failed: a handler on another thread waits until then, so that the
    // file cannot appear after it looked.
    bool arm(int folder_fd, std::string_view name, bool being_made = false) noexcept;
    // Registers the folder `name` in `folder_fd`, which holds, once made and opened as
    // set_folder_fd says, at most the files named "1", "2", ... up to the number given to
    // making_file: the handler removes those and then the folder.
    bool arm_folder(int folder_fd, std::string_view name, bool being_made = false) noexcept;
    void made() noexcept;
    void set_folder_fd(int fd) noexcept;
    // File `number` of the folder is about to be made, with the signals held; made() follows.
    void making_file(int number) noexcept;
    void disarm() noexcept;

private:
    bool claim(int folder_fd, std::string_view name, bool folder, bool being_made) noexcept;
    int slot_ = -1;
};

}  // namespace detail

}  // namespace pdf
