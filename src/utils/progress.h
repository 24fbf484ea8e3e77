#pragma once
// A progress display on standard error for long native calls.
//
// On a terminal it is one line, redrawn in place at most ten times a second:
//   <label> [#######-------] 1234/5678  21.7%  410.2/s  elapsed 0:03  ETA 0:10
// (without a known total: count, rate and elapsed time only, plus an optional
// detail text). When the stream is not a terminal nothing is drawn while the
// work runs, and `finish` writes one final summary line, so logs stay short.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace dravik {

class ProgressBar {
   public:
    using Clock = std::chrono::steady_clock;

    // Draws on stderr, redrawing only if stderr is a terminal; draws nothing
    // at all while the thread's console output is silenced. `total` 0 means
    // unknown.
    ProgressBar(std::string label, uint64_t total);
    // Explicit stream and mode, for tests and for callers that decide
    // themselves whether the display is live.
    ProgressBar(std::string label, uint64_t total, std::FILE *out, bool live);
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;
    // Ends the line if the display was left open (e.g. by an exception).
    ~ProgressBar();

    void set(uint64_t done);
    void inc(uint64_t n = 1) { set(done_ + n); }
    void set_total(uint64_t total) { total_ = total; }
    // Free text shown after the counters (live display only).
    void set_detail(std::string detail) { detail_ = std::move(detail); }
    uint64_t done() const { return done_; }

    // Draws the final state and ends the line. Idempotent.
    void finish();

    // The text of one line at `elapsed` seconds, without terminal controls.
    std::string render(double elapsed) const;

   private:
    void draw(Clock::time_point now);

    std::string label_;
    uint64_t total_;
    uint64_t done_ = 0;
    std::string detail_;
    std::FILE *out_;
    bool live_;
    bool finished_ = false;
    bool drawn_ = false;
    Clock::time_point start_;
    Clock::time_point last_draw_;
};

// Whether the library's console output (search progress lines, prover
// messages and displays, proof-export lines) is silenced on the calling
// thread. Only the calling thread prints, so a per-thread switch silences a
// whole call.
bool console_quiet();

// Silences (quiet = true) or leaves as it was (false) the console output of
// the calling thread for the life of the scope.
class QuietScope {
   public:
    explicit QuietScope(bool quiet);
    ~QuietScope();
    QuietScope(const QuietScope &) = delete;
    QuietScope &operator=(const QuietScope &) = delete;

   private:
    bool previous_;
};

// "m:ss", or "h:mm:ss" from one hour on.
std::string format_duration(double seconds);

}  // namespace dravik
