#pragma once
// Local time for the archive's dates, the engine's one conversion between a
// DOS date and time (local, no zone, two-second steps) and seconds since the
// epoch, both ways, and of seconds to the local calendar. Each answer is the
// one the C library's zone gives, but an hour of the clock met more than once
// is looked up once and kept per thread: asking the C library for every
// member costs its lock each time and, from mktime with TZ unset, a stat of
// /etc/localtime.
#include <cstdint>

namespace engine {

struct LocalClock {
    int year = 0, month = 0, day = 0;  // month and day from 1
    int hour = 0, minute = 0, second = 0;
};

// The fields of a DOS date and time (date << 16 | time) as they are stored,
// none checked against its range.
LocalClock DosFields(std::uint32_t dosDateTime);

// The DOS date and time as seconds since the epoch. Fields
// past their range carry over as mktime carries them (month 0 is December of
// the year before, minute 60 the next hour). A time the clocks skipped is read
// with the offset in force before the change (02:30 on a spring-forward night
// is 03:30 of the summer clock); a time the clocks showed twice is its first
// occurrence.
std::int64_t DosTimeToSeconds(std::uint32_t dosDateTime);

// Seconds since the epoch on the local clock.
LocalClock SecondsToLocal(std::int64_t seconds);

// Seconds since the epoch as a DOS date and time (an odd second rounded
// down), within the years the fields hold: a time before 1980 on the local
// clock is 1 January 1980, 00:00, one after 2107 is 31 December 2107, 23:59:58.
std::uint32_t SecondsToDosTime(std::int64_t seconds);

// Reads the zone again (TZ, or /etc/localtime when it is unset) and forgets
// what every thread had looked up. The components call it as each action
// starts, so that a changed zone is seen from the next action on.
void ReloadTimeZone();

}  // namespace engine
