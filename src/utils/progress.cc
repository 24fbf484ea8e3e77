/*
 * Draws and formats the progress line. `set` records the count and redraws a live display at most
 * every 100 ms. `draw` rewrites the terminal line, cut to the terminal's width. `finish` ends the
 * line or, off a terminal, prints one summary line. `render` builds the text from the counts, rate
 * and elapsed time, which `format_rate` and `format_duration` shape. A thread-local flag, saved
 * and restored by QuietScope, turns the default display into a finished, non-live one that writes
 * nothing.
 */
#include "utils/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace dravik {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::size_t kBarWidth = 24;

std::size_t terminal_width(std::FILE *out) {
    winsize ws{};
    // Falls back to 80 columns when the ioctl fails, as for a stream that is not a terminal, or
    // when it reports zero columns.
    if (ioctl(fileno(out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

std::string format_rate(double rate) {
    char buf[32];
    // From 10000 per second on, the rate is shown in thousands with one decimal, so 12345 gives
    // 12.3k/s; from a million on, it is shown in millions with two decimals.
    if (rate >= 1e6)
        std::snprintf(buf, sizeof buf, "%.2fM/s", rate / 1e6);
    else if (rate >= 1e4)
        std::snprintf(buf, sizeof buf, "%.1fk/s", rate / 1e3);
    else
        std::snprintf(buf, sizeof buf, "%.1f/s", rate);
    return buf;
}

}  // namespace

std::string format_duration(double seconds) {
    // Negative, NaN and infinite inputs show as 0:00; the negated comparison catches NaN, for
    // which every comparison is false.
    if (!(seconds >= 0) || !std::isfinite(seconds)) seconds = 0;
    // Fractions are truncated, so 59.9 seconds shows as 0:59.
    auto s = uint64_t(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%" PRIu64 ":%02u:%02u", s / 3600, unsigned(s / 60 % 60), unsigned(s % 60));
    else
        std::snprintf(buf, sizeof buf, "%u:%02u", unsigned(s / 60), unsigned(s % 60));
    return buf;
}

namespace {
thread_local bool quiet_console = false;
}  // namespace

bool console_quiet() { return quiet_console; }

// Or-ing with the previous state lets an inner QuietScope(false) keep an outer silence; the
// destructor restores exactly the saved state, so scopes must end in reverse order.
QuietScope::QuietScope(bool quiet) : previous_(quiet_console) { quiet_console = previous_ || quiet; }
QuietScope::~QuietScope() { quiet_console = previous_; }

ProgressBar::ProgressBar(std::string label, uint64_t total)
    : ProgressBar(std::move(label), total, stderr, isatty(fileno(stderr)) != 0) {
    if (quiet_console) {  // a finished, not live display writes nothing
        live_ = false;
        finished_ = true;
    }
}

ProgressBar::ProgressBar(std::string label, uint64_t total, std::FILE *out, bool live)
    : label_(std::move(label)), total_(total), out_(out), live_(live), start_(Clock::now()), last_draw_(start_) {}

ProgressBar::~ProgressBar() {
    // An abandoned live line is closed so that whatever is printed next
    // (a traceback, the shell prompt) starts on a line of its own.
    if (!finished_ && live_ && drawn_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

void ProgressBar::set(uint64_t done) {
    done_ = done;
    if (!live_) return;
    auto now = Clock::now();
    // The first call always draws; later calls skip the redraw when the last draw was under 100 ms
    // ago, though done_ is already updated.
    if (drawn_ && now - last_draw_ < kRedrawInterval) return;
    draw(now);
}

void ProgressBar::draw(Clock::time_point now) {
    last_draw_ = now;
    drawn_ = true;
    std::string line = render(std::chrono::duration<double>(now - start_).count());
    std::size_t width = terminal_width(out_);
    // One column is left free, so the text never reaches the terminal's last column.
    if (width > 1 && line.size() > width - 1) line.resize(width - 1);
    // Return to the start of the line, write it, clear what an earlier,
    // longer line left behind.
    std::fprintf(out_, "\r%s\x1b[K", line.c_str());
    std::fflush(out_);
}

void ProgressBar::finish() {
    if (finished_) return;
    finished_ = true;
    if (live_) {
        // Redraws without the throttle, so the final counts show even when the last `set` was
        // skipped.
        draw(Clock::now());
        std::fputc('\n', out_);
    } else {
        double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
        std::fprintf(out_, "%s\n", render(elapsed).c_str());
    }
    std::fflush(out_);
}

std::string ProgressBar::render(double elapsed) const {
    std::string s = label_;
    double rate = elapsed > 0 ? double(done_) / elapsed : 0;
    char buf[64];
    if (total_ > 0) {
        // Counts beyond the total are capped at a full bar and 100%; for example, 50 of 200 fills
        // 6 of the 24 cells.
        double frac = std::min(1.0, double(done_) / double(total_));
        auto filled = std::size_t(frac * kBarWidth);
        s += " [";
        s.append(filled, '#');
        s.append(kBarWidth - filled, '-');
        s += "] ";
        std::snprintf(buf, sizeof buf, "%" PRIu64 "/%" PRIu64 " %5.1f%%", done_, total_, frac * 100);
        s += buf;
    } else {
        std::snprintf(buf, sizeof buf, " %" PRIu64, done_);
        s += buf;
    }
    s += "  " + format_rate(rate) + "  elapsed " + format_duration(elapsed);
    // Shows no ETA once the total is reached, or while nothing is done and the rate is still zero.
    if (total_ > 0 && done_ < total_ && rate > 0)
        s += "  ETA " + format_duration(double(total_ - done_) / rate);
    if (!detail_.empty()) s += "  " + detail_;
    return s;
}

}  // namespace dravik
