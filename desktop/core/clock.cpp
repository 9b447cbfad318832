#include "clock.h"

#include <string_view>

namespace glimmerly {

namespace {

// `value` (at most `width` digits) in decimal with leading zeros, written
// backwards from `end`; returns where it starts.
char* put_digits(char* end, unsigned long long value, int width) {
    for (int i = 0; i < width; ++i) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return end;
}

}  // namespace

std::string format_iso(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ns_total = duration_cast<nanoseconds>(time.time_since_epoch());
    auto day_start = floor<days>(ns_total);
    year_month_day date{sys_days{day_start}};
    auto in_day = ns_total - day_start;
    hh_mm_ss<nanoseconds> clock_time{in_day};
    const long long nanos = clock_time.subseconds().count();

    // "YYYY-MM-DDTHH:MM:SS" in one go; a year outside 0..9999 as it is.
    const int year = static_cast<int>(date.year());
    std::string text;
    if (year < 0 || year > 9999) {
        text = std::to_string(year);
    } else {
        char digits[4];
        put_digits(digits + 4, static_cast<unsigned>(year), 4);
        text.assign(digits, 4);
    }
    char rest[40];
    char* at = rest;
    const auto two = [&at](char separator, unsigned long long value) {
        *at++ = separator;
        put_digits(at + 2, value, 2);
        at += 2;
    };
    two('-', static_cast<unsigned>(date.month()));
    two('-', static_cast<unsigned>(date.day()));
    two('T', static_cast<unsigned long long>(clock_time.hours().count()));
    two(':', static_cast<unsigned long long>(clock_time.minutes().count()));
    two(':', static_cast<unsigned long long>(clock_time.seconds().count()));
    if (nanos != 0) {
        *at++ = '.';
        int width = 9;
        unsigned long long fraction = static_cast<unsigned long long>(nanos);
        if (nanos % 1'000'000 == 0) {
            width = 3;
            fraction /= 1'000'000;
        } else if (nanos % 1'000 == 0) {
            width = 6;
            fraction /= 1'000;
        }
        put_digits(at + width, fraction, width);
        at += width;
    }
    for (const char c : std::string_view("+00:00")) {
        *at++ = c;
    }
    text.append(rest, at);
    return text;
}

std::string now_iso() { return format_iso(std::chrono::system_clock::now()); }

}  // namespace glimmerly
