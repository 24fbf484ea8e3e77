/*
 * Tests the progress display against temporary files and captured stderr. The cases cover the
 * exact rendered text, the single summary line written off a terminal, throttled in-place redraws
 * on a live display, and how quiet scopes nest and silence the default constructor.
 */
#include "utils/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

namespace dravik {
namespace {

// Flushes and rewinds first, because the bar writes through the same FILE and leaves the position
// at its end.
std::string read_all(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string s;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    return s;
}

TEST(Progress, RenderShowsCountsPercentageRateAndEta) {
    // A null stream is enough here, because render only builds text and a non-live set writes
    // nothing.
    ProgressBar bar("Adding", 200, nullptr, false);
    bar.set(50);
    std::string s = bar.render(10.0);
    // At 10 seconds, 50 done gives 5.0/s, and the remaining 150 at that rate give an ETA of 30
    // seconds.
    EXPECT_EQ(s, "Adding [######------------------] 50/200  25.0%  5.0/s  elapsed 0:10  ETA 0:30");
    ProgressBar open("Exploring", 0, nullptr, false);
    open.set(123456);
    open.set_detail("length 4");
    // 3723 seconds renders as 1:02:03, and 123456 / 3723 is about 33.2/s, well below the 10000/s
    // threshold for the k suffix.
    EXPECT_EQ(open.render(3723.0), "Exploring 123456  33.2/s  elapsed 1:02:03  length 4");
}

TEST(Progress, NotATerminalWritesOnlyOneFinalLine) {
    std::FILE *f = std::tmpfile();
    {
        ProgressBar bar("Work", 1000, f, false);
        for (int i = 0; i < 1000; ++i) bar.inc();
        bar.finish();
        // The second finish does nothing, so exactly one newline is expected.
        bar.finish();
    }
    std::string s = read_all(f);
    EXPECT_EQ(s.find('\r'), std::string::npos);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
    EXPECT_NE(s.find("1000/1000 100.0%"), std::string::npos);
    std::fclose(f);
}

TEST(Progress, LiveDisplayRedrawsInPlaceAtMostTenTimesASecond) {
    std::FILE *f = std::tmpfile();
    auto start = ProgressBar::Clock::now();
    {
        ProgressBar bar("Work", 0, f, true);
        while (ProgressBar::Clock::now() - start < std::chrono::milliseconds(250)) bar.inc();
    }  // abandoned without finish: the line is still closed
    double seconds = std::chrono::duration<double>(ProgressBar::Clock::now() - start).count();
    std::string s = read_all(f);
    auto redraws = std::count(s.begin(), s.end(), '\r');
    EXPECT_GE(redraws, 1);
    // Allows the first draw plus one draw per 100 ms elapsed, with one extra for rounding of the
    // timing.
    EXPECT_LE(redraws, 1 + long(seconds * 10) + 1);
    EXPECT_EQ(s.back(), '\n');
    // Only the destructor's newline ends the line, since finish is never called.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 1);
    std::fclose(f);
}

TEST(Progress, QuietScopesNestAndSilenceTheDefaultDisplay) {
    EXPECT_FALSE(console_quiet());
    {
        QuietScope outer(true);
        EXPECT_TRUE(console_quiet());
        {
            QuietScope inner(false);  // leaves the outer silence in place
            EXPECT_TRUE(console_quiet());
        }
        EXPECT_TRUE(console_quiet());
        // A display made while silenced writes nothing, not even when finished.
        testing::internal::CaptureStderr();
        {
            ProgressBar bar("quiet", 10);
            bar.set(5);
            bar.finish();
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_FALSE(console_quiet());
}

}  // namespace
}  // namespace dravik
