// The table of temporary files to remove on a fatal signal, and the handler that removes them.
// The handler calls only async-signal-safe functions (unlinkat, raise) and reads lock-free
// atomics.
#include "signal_cleanup.hpp"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace pdf {

namespace {

enum SlotState : int { FREE = 0, BUSY = 1, ARMED = 2 };

// One registered file. Written only while BUSY by the thread that claimed it.
struct Slot {
    std::atomic<int> state{FREE};
    int folder_fd = -1;
    char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);

// Documents written at once by one process: a window's build, a test's few. A document that
// finds no free place still works and is removed on every ordinary failure.
constexpr int SLOTS = 64;
Slot slots[SLOTS];

extern "C" void remove_and_reraise(int signal_number) {
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) == ARMED) {
            ::unlinkat(slot.folder_fd, slot.name, 0);
        }
    }
    // SA_RESETHAND has restored the default action; the signal, blocked while this handler
    // runs, is delivered as soon as it returns.
    ::raise(signal_number);
}

}  // namespace

void remove_temporary_files_on_signals() {
    for (const int signal_number : CLEANUP_SIGNALS) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        // Ignored (nohup, a parent's SIGPIPE setting) stays ignored; ours already installed
        // stays as it is.
        if (current.sa_handler == SIG_IGN || current.sa_handler == remove_and_reraise) continue;
        struct sigaction action {};
        action.sa_handler = remove_and_reraise;
        sigemptyset(&action.sa_mask);
        for (const int other : CLEANUP_SIGNALS) sigaddset(&action.sa_mask, other);
        action.sa_flags = static_cast<int>(SA_RESETHAND);
        ::sigaction(signal_number, &action, nullptr);
    }
}

namespace detail {

bool SignalCleanup::arm(int folder_fd, std::string_view name) noexcept {
    disarm();
    if (name.empty() || name.size() > NAME_MAX) return false;
    for (int i = 0; i < SLOTS; ++i) {
        int expected = FREE;
        if (!slots[i].state.compare_exchange_strong(expected, BUSY, std::memory_order_acq_rel)) {
            continue;
        }
        slots[i].folder_fd = folder_fd;
        std::memcpy(slots[i].name, name.data(), name.size());
        slots[i].name[name.size()] = '\0';
        slots[i].state.store(ARMED, std::memory_order_release);
        slot_ = i;
        return true;
    }
    return false;
}

void SignalCleanup::disarm() noexcept {
    if (slot_ < 0) return;
    slots[slot_].state.store(FREE, std::memory_order_release);
    slot_ = -1;
}

}  // namespace detail

}  // namespace pdf
