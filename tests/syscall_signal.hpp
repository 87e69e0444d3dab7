// A signal at an exact moment: a child traced from its start is sent a signal as one of its
// system calls returns, so that a test ends it between two calls, where a signal by chance
// lands once in thousands of runs.
#pragma once

#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>

namespace testsupport {

struct TracedRun {
    bool traced = false;   // the child could be traced (a sandbox may forbid it)
    bool reached = false;  // the system call returned and the signal was sent
    int status = 0;        // the child's wait status
};

// Runs `body` in a child, then _exit(0) (98 when it throws). The first time the system call `call` (SYS_openat,
// SYS_linkat...) returns without error on the child's first thread and `matches` accepts its
// arguments, the child is sent `signal_number` and let go on untraced: a signal it holds is
// delivered when it stops holding it. Waits for the child's end.
inline TracedRun signal_when_call_returns(const std::function<void()>& body, long call,
                                          const std::function<bool(const std::uint64_t*)>& matches,
                                          int signal_number) {
    TracedRun run;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return run;
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(99);
        ::raise(SIGSTOP);
        // A body that throws ends the child too, rather than its copy of the test going on.
        try {
            body();
        } catch (...) {
            ::_exit(98);
        }
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
        run.status = status;
        return run;  // exited at once: tracing refused
    }
    run.traced = true;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
             PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    std::uint64_t last_call = ~std::uint64_t{0};
    std::uint64_t args[6] = {};
    while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
        const int stop = WSTOPSIG(status);
        int pass_on = 0;
        if (stop == (SIGTRAP | 0x80)) {
            __ptrace_syscall_info info {};
            ::ptrace(PTRACE_GET_SYSCALL_INFO, child, reinterpret_cast<void*>(sizeof info), &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                last_call = info.entry.nr;
                for (int i = 0; i < 6; ++i) args[i] = info.entry.args[i];
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT &&
                       last_call == static_cast<std::uint64_t>(call) && info.exit.is_error == 0 &&
                       matches(args)) {
                ::kill(child, signal_number);
                run.reached = true;
                ::ptrace(PTRACE_DETACH, child, nullptr, nullptr);
                break;
            }
        } else if (!(stop == SIGTRAP && (status >> 16) != 0) && stop != SIGSTOP) {
            pass_on = stop;  // the child's own signal, not a stop of the tracing
        }
        ::ptrace(PTRACE_SYSCALL, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_on)));
    }
    if (!WIFEXITED(status) && !WIFSIGNALED(status)) {
        while (::waitpid(child, &status, 0) == child && !WIFEXITED(status) && !WIFSIGNALED(status)) {
        }
    }
    run.status = status;
    return run;
}

}  // namespace testsupport
