// The progress line: what it says and how often it is rewritten.
#include "progress.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

namespace labelgen {

namespace {

std::string clock_text(double seconds) {
    if (!(seconds >= 0) || seconds > 359999) return "--:--:--";
    const auto s = static_cast<long long>(std::llround(seconds));
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    return buf;
}

}  // namespace

std::string format_progress(const BuildProgress& p, double elapsed_s) {
    // The share done: input lines behind us, or pages against the limit, whichever is further.
    double share = -1;
    if (p.input_lines > 0 && p.line > 0) {
        share = std::min(1.0, static_cast<double>(p.line) / static_cast<double>(p.input_lines));
    }
    if (p.limit && *p.limit > 0) {
        share = std::max(share, std::min(1.0, static_cast<double>(p.pages) /
                                                  static_cast<double>(*p.limit)));
    }
    std::string line;
    char buf[64];
    if (share >= 0) {
        std::snprintf(buf, sizeof buf, "%3d%%  ", static_cast<int>(std::floor(share * 100)));
        line += buf;
    }
    std::snprintf(buf, sizeof buf, "%lld %s", p.pages, p.pages == 1 ? "page" : "pages");
    line += buf;
    if (elapsed_s > 0) {
        std::snprintf(buf, sizeof buf, "  %.0f pages/s", static_cast<double>(p.pages) / elapsed_s);
        line += buf;
    }
    // The first pages carry the build's start (the pictures read and stored), so a rate taken
    // over them overstates the time left many times over. In a build of 50,000 pages of 9 s
    // the first page took 22 ms and showed "0:08:58 left"; the rate since the start was still
    // half the final one after 0.25 s, and within a tenth of it from 2 s on.
    const bool sound = elapsed_s >= MIN_ESTIMATE_S || share >= 1;
    const double left = sound && share > 0 ? elapsed_s * (1 - share) / share : -1;
    line += "  " + clock_text(left) + " left";
    return line;
}

ProgressPrinter::ProgressPrinter(std::ostream& out, std::chrono::milliseconds interval)
    : out_(out), interval_(interval), start_(std::chrono::steady_clock::now()) {}

void ProgressPrinter::operator()(const BuildProgress& progress) {
    latest_ = progress;
    const auto now = std::chrono::steady_clock::now();
    // The first page shows at once, then no more often than the interval allows, also after a
    // suspend().
    if ((open_ || suspended_) && now - last_ < interval_) return;
    last_ = now;
    print(progress);
}

void ProgressPrinter::print(const BuildProgress& progress) {
    const double elapsed_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = format_progress(progress, elapsed_s);
    const std::size_t chars = line.size();
    if (chars < shown_chars_) line.append(shown_chars_ - chars, ' ');
    shown_chars_ = chars;
    out_ << '\r' << line << std::flush;
    open_ = true;
}

void ProgressPrinter::suspend() {
    if (!open_) return;
    out_ << '\r' << std::string(shown_chars_, ' ') << '\r' << std::flush;
    shown_chars_ = 0;
    open_ = false;
    suspended_ = true;
}

void ProgressPrinter::finish() {
    if (!open_ && !suspended_) return;
    print(latest_);
    out_ << '\n' << std::flush;
    open_ = false;
    suspended_ = false;
}

}  // namespace labelgen
