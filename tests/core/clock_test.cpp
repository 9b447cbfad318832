#include <gtest/gtest.h>

#include <regex>

#include "core/clock.h"

namespace glimmerly {
namespace {

using namespace std::chrono;

TEST(Clock, FractionUsesTheShortestExactForm) {
    const sys_seconds base = sys_days{2025y / March / 1} + 8h + 15min;
    struct Case {
        nanoseconds fraction;
        const char* text;
    };
    const Case cases[] = {
        {0ns, "2025-03-01T08:15:00+00:00"},
        {250ms, "2025-03-01T08:15:00.250+00:00"},
        {1ms, "2025-03-01T08:15:00.001+00:00"},
        {123456us, "2025-03-01T08:15:00.123456+00:00"},
        {123456700ns, "2025-03-01T08:15:00.123456700+00:00"},
        {1ns, "2025-03-01T08:15:00.000000001+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_iso(system_clock::time_point(base) + duration_cast<system_clock::duration>(c.fraction)),
                  c.text);
    }
    EXPECT_EQ(format_iso(system_clock::time_point(sys_days{1999y / December / 31} + 23h + 59min + 59s)),
              "1999-12-31T23:59:59+00:00");
    EXPECT_EQ(format_iso(system_clock::time_point(sys_days{1970y / January / 2} + 3h + 4min + 5s + 6ms)),
              "1970-01-02T03:04:05.006+00:00");
}

TEST(Clock, NowHasTheRfc3339Shape) {
    std::regex shape(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?\+00:00)");
    EXPECT_TRUE(std::regex_match(now_iso(), shape)) << now_iso();
}

}  // namespace
}  // namespace glimmerly
