// The table of temporary files and folders to remove on a fatal signal, the handler that removes
// them, and the removal of what processes ended by kill -9 left. The handler calls only
// async-signal-safe functions (openat, unlinkat, close, raise) and reads lock-free atomics.
#include "signal_cleanup.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdf {

namespace {

// FREE: unused. BUSY: being written by the thread that claimed it. ARMED: the file may exist.
// MAKING: as ARMED, and the owner's thread (its signals held) is in the call that makes it.
enum SlotState : int { FREE = 0, BUSY = 1, ARMED = 2, MAKING = 3 };

// One registered file, or folder of numbered files. Written only while BUSY by the thread that
// claimed it, apart from the atomics.
struct Slot {
    std::atomic<int> state{FREE};
    int folder_fd = -1;
    bool folder = false;
    std::atomic<int> inner_fd{-1};  // the folder, once made and opened
    std::atomic<int> files{0};      // files "1" .. "files" may stand in it
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

// Documents written at once by one process: a window's build, a test's few. A document that
// finds no free place still works and is removed on every ordinary failure.
constexpr int SLOTS = 64;
Slot slots[SLOTS];

// The decimal digits of `n` > 0 in `out`, which holds 12 bytes.
void format_number(int n, char* out) {
    char digits[12];
    int count = 0;
    while (n > 0 && count < 11) {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    for (int i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
    out[count] = '\0';
}

void remove_slot(Slot& slot) {
    if (!slot.folder) {
        ::unlinkat(slot.folder_fd, slot.name, 0);
        return;
    }
    const int inner = slot.inner_fd.load(std::memory_order_acquire);
    if (inner >= 0) {
        char number[12];
        const int files = slot.files.load(std::memory_order_acquire);
        for (int k = 1; k <= files; ++k) {
            format_number(k, number);
            ::unlinkat(inner, number, 0);
        }
    }
    ::unlinkat(slot.folder_fd, slot.name, AT_REMOVEDIR);
}

extern "C" void remove_and_reraise(int signal_number) {
    for (Slot& slot : slots) {
        int state = slot.state.load(std::memory_order_acquire);
        // The owner's thread holds the signals, so it is not this one: its call returns soon.
        while (state == MAKING) state = slot.state.load(std::memory_order_acquire);
        if (state == ARMED) remove_slot(slot);
    }
    // SA_RESETHAND has restored the default action; the signal, blocked while this handler
    // runs, is delivered as soon as it returns.
    ::raise(signal_number);
}

// The cleanup signals, the real-time ones included (glibc keeps those below SIGRTMIN for
// itself).
sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(&set, signal_number);
    }
    return set;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool letters_or_digits(std::string_view text) {
    for (const char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// The process id in a name made by temporary_name, or 0 when it is not such a name.
pid_t maker_of(std::string_view name) {
    static constexpr std::string_view SUFFIX = ".part";
    if (name.size() < 1 + SUFFIX.size() + 7 || name.front() != '.' || !name.ends_with(SUFFIX)) {
        return 0;
    }
    name.remove_suffix(SUFFIX.size());
    const std::string_view unique = name.substr(name.size() - 6);
    name.remove_suffix(6);
    if (!letters_or_digits(unique) || !name.ends_with('.')) return 0;
    name.remove_suffix(1);
    const std::size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string_view::npos) return 0;
    const std::string_view pid = name.substr(dot + 1);
    if (!all_digits(pid) || pid.size() > 9) return 0;
    long value = 0;
    for (const char c : pid) value = value * 10 + (c - '0');
    return static_cast<pid_t>(value);
}

// Removes the files of a temporary folder, then the folder.
void remove_folder(int folder_fd, const char* name, int inner_fd) {
    DIR* dir = ::fdopendir(inner_fd);
    if (dir == nullptr) {
        ::close(inner_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        ::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
    ::unlinkat(folder_fd, name, AT_REMOVEDIR);
}

}  // namespace

void remove_temporary_files_on_signals() {
    const sigset_t set = cleanup_set();
    for (int signal_number = 1; signal_number <= SIGRTMAX; ++signal_number) {
        if (sigismember(&set, signal_number) != 1) continue;
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        // Ignored (nohup, a parent's SIGPIPE setting) stays ignored, another's handler stays
        // installed, ours already installed stays as it is.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_reraise;
        action.sa_mask = set;
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigaction(signal_number, &action, nullptr);
    }
}

SignalsHeld::SignalsHeld() noexcept {
    const sigset_t set = cleanup_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &before_);
}

SignalsHeld::~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

std::string temporary_name(std::string_view name, std::size_t name_max) {
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string pid = std::to_string(::getpid());
    const std::size_t frame = 1 + 1 + pid.size() + 1 + 6 + 5;  // "." "." pid "." 6 ".part"
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof ALPHABET - 2);
    std::size_t keep = name.size();
    if (keep + frame > name_max) {
        keep = name_max > frame ? name_max - frame : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    std::string unique(6, ' ');
    for (char& c : unique) c = ALPHABET[pick(random)];
    return "." + std::string(name.substr(0, keep)) + "." + pid + "." + unique + ".part";
}

void remove_left_by_ended_processes(int folder_fd) noexcept {
    const int listing = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;  // a folder that may be written but not read: nothing to be seen
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t pid = maker_of(entry->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to tell
        const int fd = ::openat(folder_fd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        // Locked: its maker runs where this process id means another process.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            remove_folder(folder_fd, entry->d_name, fd);
        } else {
            if (S_ISREG(st.st_mode)) ::unlinkat(folder_fd, entry->d_name, 0);
            ::close(fd);
        }
    }
    ::closedir(dir);
}

void hold_in_use(int fd) noexcept { ::flock(fd, LOCK_EX | LOCK_NB); }

namespace detail {

bool SignalCleanup::claim(int folder_fd, std::string_view name, bool folder,
                          bool being_made) noexcept {
    disarm();
    if (name.empty() || name.size() > NAME_MAX) return false;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, BUSY, std::memory_order_acq_rel)) {
            continue;
        }
        slots[i].folder_fd = folder_fd;
        slots[i].folder = folder;
        slots[i].inner_fd.store(-1, std::memory_order_relaxed);
        slots[i].files.store(0, std::memory_order_relaxed);
        std::memcpy(slots[i].name, name.data(), name.size());
        slots[i].name[name.size()] = '\0';
        slots[i].state.store(being_made ? MAKING : ARMED, std::memory_order_release);
        slot_ = i;
        return true;
    }
    return false;
}

bool SignalCleanup::arm(int folder_fd, std::string_view name, bool being_made) noexcept {
    return claim(folder_fd, name, false, being_made);
}

bool SignalCleanup::arm_folder(int folder_fd, std::string_view name, bool being_made) noexcept {
    return claim(folder_fd, name, true, being_made);
}

void SignalCleanup::made() noexcept {
    if (slot_ >= 0) slots[slot_].state.store(ARMED, std::memory_order_release);
}

void SignalCleanup::set_folder_fd(int fd) noexcept {
    if (slot_ >= 0) slots[slot_].inner_fd.store(fd, std::memory_order_release);
}

void SignalCleanup::making_file(int number) noexcept {
    if (slot_ < 0) return;
    slots[slot_].state.store(MAKING, std::memory_order_release);
    slots[slot_].files.store(number, std::memory_order_release);
}

void SignalCleanup::disarm() noexcept {
    if (slot_ < 0) return;
    slots[slot_].state.store(FREE, std::memory_order_release);
    slot_ = -1;
}

}  // namespace detail

}  // namespace pdf
