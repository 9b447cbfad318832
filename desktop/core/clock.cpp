#include "clock.h"

#include <cstdio>

namespace glimmerly {

std::string format_iso(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch());
    auto day_start = floor<days>(ns_total);
    year_month_day date{sys_days{day_start}};
    auto in_day = ns_total - day_start;
    hh_mm_ss<nanoseconds> clock_time{in_day};
    long long nanos = clock_time.subseconds().count();

    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<long long>(clock_time.hours().count()),
                          static_cast<long long>(clock_time.minutes().count()),
                          static_cast<long long>(clock_time.seconds().count()));
    std::string text(buffer, static_cast<std::size_t>(n));
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            n = std::snprintf(buffer, sizeof buffer, ".%03lld", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            n = std::snprintf(buffer, sizeof buffer, ".%06lld", nanos / 1'000);
        } else {
            n = std::snprintf(buffer, sizeof buffer, ".%09lld", nanos);
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    text += "+00:00";
    return text;
}

std::string now_iso() { return format_iso(std::chrono::system_clock::now()); }

}  // namespace glimmerly
