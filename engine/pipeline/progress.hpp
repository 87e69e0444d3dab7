// The progress line of a long build: pages done, rate and time left, rewritten in place on a
// terminal at most a few times a second.
#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <string>

#include "run_listener.hpp"

namespace labelgen {

// One progress line without line end, e.g. "  42%  4200 pages  9876 pages/s  0:00:06 left".
// `elapsed_s` >= 0 is the build's time so far. The share and the time left come from the input
// lines read so far and from the limit, whichever ends first; both are left out (and the time
// shows as "--:--:--") while nothing tells them. The time left shows only from MIN_ESTIMATE_S
// on, or once all is done.
std::string format_progress(const BuildProgress& progress, double elapsed_s);
inline constexpr double MIN_ESTIMATE_S = 2.0;

// Told a run's progress, writes format_progress lines to `out` (standard error for the command
// line), each starting with a carriage return over the one before, at most once per `interval`.
// finish() writes the last state and ends the line.
class ProgressPrinter {
public:
    explicit ProgressPrinter(std::ostream& out,
                             std::chrono::milliseconds interval = std::chrono::milliseconds(250));
    void operator()(const BuildProgress& progress);
    // Wipes the line off the terminal so that other output can start there; an update after
    // the interval writes it again.
    void suspend();
    // Ends the line, if any was written, after one last update; safe to call more than once.
    void finish();

private:
    void print(const BuildProgress& progress);

    std::ostream& out_;
    std::chrono::milliseconds interval_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_{};
    BuildProgress latest_;
    std::size_t shown_chars_ = 0;  // length of the line on screen, to blank out a longer one
    bool open_ = false;             // a line has been written and not yet ended
    bool suspended_ = false;        // a line was written, then wiped by suspend()
};

}  // namespace labelgen
