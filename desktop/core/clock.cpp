#include "clock.h"

#include <charconv>

namespace glimmerly {

namespace {

// `value` in decimal, with leading zeros to `width` digits (as "%0*lld").
void put_number(std::string& text, long long value, int width) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value < 0 ? -value : value);
    if (value < 0) {
        text += '-';
        --width;
    }
    for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) {
        text += '0';
    }
    text.append(digits, end);
}

}  // namespace

std::string format_iso(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch());
    auto day_start = floor<days>(ns_total);
    year_month_day date{sys_days{day_start}};
    auto in_day = ns_total - day_start;
    hh_mm_ss<nanoseconds> clock_time{in_day};
    long long nanos = clock_time.subseconds().count();

    std::string text;
    text.reserve(40);
    put_number(text, static_cast<int>(date.year()), 4);
    text += '-';
    put_number(text, static_cast<unsigned>(date.month()), 2);
    text += '-';
    put_number(text, static_cast<unsigned>(date.day()), 2);
    text += 'T';
    put_number(text, clock_time.hours().count(), 2);
    text += ':';
    put_number(text, clock_time.minutes().count(), 2);
    text += ':';
    put_number(text, clock_time.seconds().count(), 2);
    if (nanos != 0) {
        text += '.';
        if (nanos % 1'000'000 == 0) {
            put_number(text, nanos / 1'000'000, 3);
        } else if (nanos % 1'000 == 0) {
            put_number(text, nanos / 1'000, 6);
        } else {
            put_number(text, nanos, 9);
        }
    }
    text += "+00:00";
    return text;
}

std::string now_iso() { return format_iso(std::chrono::system_clock::now()); }

}  // namespace glimmerly
