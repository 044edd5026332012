#include "engine/local_time.h"

#include <atomic>
#include <ctime>

namespace engine {

namespace {

constexpr std::int64_t kHour = 3600, kDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b != 0 && (a < 0) != (b < 0)); }

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar; a month
// outside 1..12 carries into the year, a day outside the month into the month.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y += FloorDiv(m - 1, 12);
    m -= 12 * FloorDiv(m - 1, 12);
    y -= m <= 2;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The calendar date and time of seconds counted as if the clock were UTC's.
LocalClock CivilFromSeconds(std::int64_t s) {
    const std::int64_t days = FloorDiv(s, kDay), rest = s - days * kDay;
    const std::int64_t z = days + 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    LocalClock c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2));
    c.hour = static_cast<int>(rest / kHour);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    return c;
}

// The broken-down time's seconds, counted as if it were UTC.
std::int64_t CivilSeconds(const std::tm& tm) {
    return DaysFromCivil(tm.tm_year + std::int64_t{1900}, tm.tm_mon + 1, tm.tm_mday) * kDay + tm.tm_hour * kHour +
           tm.tm_min * 60 + tm.tm_sec;
}

// How far the local clock is ahead of `t`: the zone's offset, less the leap
// seconds for a zone that counts them.
std::int64_t Ahead(std::int64_t t, std::tm* fields = nullptr) {
    const std::time_t s = static_cast<std::time_t>(t);
    std::tm tm{};
    if (!::localtime_r(&s, &tm)) return 0;
    if (fields) *fields = tm;
    return CivilSeconds(tm) - t;
}

// How far ahead the clock was when it showed `local` (seconds counted as if
// UTC): the lead in force shortly before or after that shows it, the earlier
// first; none does when the clocks skipped that time, which is then read with
// the lead in force before it.
std::int64_t AheadWhenShowing(std::int64_t local) {
    const std::int64_t before = Ahead(local - 2 * kDay), after = Ahead(local + 2 * kDay);
    // Two changes within those days: the leads of the instants just found as well.
    const std::int64_t candidates[] = {before, after, Ahead(local - before), Ahead(local - after)};
    for (const std::int64_t lead : candidates)
        if (Ahead(local - lead) == lead) return lead;
    return before;
}

std::atomic<unsigned> zoneGeneration{0};

// Per thread: the lead of the clock for the hours looked up, both by the
// local hour and by the hour since the epoch. An hour met for the first time
// is looked up for that time alone, as the C library would be asked without
// the cache; met again, it is looked up whole, and its lead kept when its
// first and last second agree (no change of the zone within it).
struct HourCache {
    struct Slot {
        std::int64_t hour = INT64_MIN;
        std::int64_t lead = 0;
        enum Kind : unsigned char { Seen, Steady, Changing } kind = Seen;
    };
    static constexpr std::size_t kSlots = 64;
    unsigned generation = ~0u;
    Slot local[kSlots], universal[kSlots];

    static HourCache& Mine() {
        thread_local HourCache cache;
        const unsigned now = zoneGeneration.load(std::memory_order_acquire);
        if (cache.generation != now) {
            cache = HourCache{};
            cache.generation = now;
        }
        return cache;
    }
    static Slot& At(Slot* slots, std::int64_t hour) { return slots[static_cast<std::uint64_t>(hour) % kSlots]; }

    // Whether one lead holds for all of `hour`, then in the slot's `lead`;
    // `whole(lead)` looks the hour up whole, true when it has one lead.
    template <class Whole>
    static bool Steady(Slot& slot, std::int64_t hour, Whole whole) {
        if (slot.hour != hour) {
            slot = {hour, 0, Slot::Seen};
            return false;
        }
        if (slot.kind == Slot::Seen) slot.kind = whole(slot.lead) ? Slot::Steady : Slot::Changing;
        return slot.kind == Slot::Steady;
    }
};

}  // namespace

LocalClock DosFields(std::uint32_t dos) {
    const std::uint32_t d = dos >> 16, t = dos & 0xFFFF;
    LocalClock c;
    c.year = int(d >> 9 & 0x7F) + 1980, c.month = int(d >> 5 & 0x0F), c.day = int(d & 0x1F);
    c.hour = int(t >> 11 & 0x1F), c.minute = int(t >> 5 & 0x3F), c.second = int(t & 0x1F) * 2;
    return c;
}

std::int64_t DosTimeToSeconds(std::uint32_t dos) {
    const LocalClock c = DosFields(dos);
    const std::int64_t local =
        DaysFromCivil(c.year, c.month, c.day) * kDay + c.hour * kHour + c.minute * std::int64_t{60} + c.second;
    const std::int64_t hour = FloorDiv(local, kHour);
    HourCache::Slot& slot = HourCache::At(HourCache::Mine().local, hour);
    const bool steady = HourCache::Steady(slot, hour, [hour](std::int64_t& lead) {
        lead = AheadWhenShowing(hour * kHour);
        return AheadWhenShowing(hour * kHour + kHour - 1) == lead;
    });
    return local - (steady ? slot.lead : AheadWhenShowing(local));
}

LocalClock SecondsToLocal(std::int64_t seconds) {
    const std::int64_t hour = FloorDiv(seconds, kHour);
    HourCache::Slot& slot = HourCache::At(HourCache::Mine().universal, hour);
    const bool steady = HourCache::Steady(slot, hour, [hour](std::int64_t& lead) {
        std::tm last{};
        lead = Ahead(hour * kHour);
        // A leap second shown as :60 is the C library's to spell.
        return Ahead(hour * kHour + kHour - 1, &last) == lead && last.tm_sec != 60;
    });
    if (steady) return CivilFromSeconds(seconds + slot.lead);
    std::tm tm{};
    Ahead(seconds, &tm);
    LocalClock c;
    c.year = tm.tm_year + 1900, c.month = tm.tm_mon + 1, c.day = tm.tm_mday;
    c.hour = tm.tm_hour, c.minute = tm.tm_min, c.second = tm.tm_sec;
    return c;
}

std::uint32_t SecondsToDosTime(std::int64_t seconds) {
    const LocalClock c = SecondsToLocal(seconds);
    if (c.year < 1980) return (1u << 5 | 1u) << 16;
    if (c.year > 2107) return (127u << 9 | 12u << 5 | 31u) << 16 | 23u << 11 | 59u << 5 | 29u;
    const auto date = static_cast<std::uint32_t>((c.year - 1980) << 9 | c.month << 5 | c.day);
    const auto time = static_cast<std::uint32_t>(c.hour << 11 | c.minute << 5 | c.second / 2);
    return date << 16 | time;
}

void ReloadTimeZone() {
    ::tzset();
    zoneGeneration.fetch_add(1, std::memory_order_release);
}

}  // namespace engine
