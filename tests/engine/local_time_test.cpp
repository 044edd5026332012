// Local time looked up once per hour: the same answers as the C library's
// mktime and localtime_r in zones with and without summer time, across the
// changes in both directions, with offsets of half an hour, leap seconds, and
// after the zone itself changes.
#include "engine/local_time.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "engine/TUnzipFile.h"
#include "engine/TZipFile.h"
#include "engine/zip_central.h"
#include "support/temp_drives.h"
#include "support/zip_builder.h"

namespace {

using engine::DosTimeToSeconds;
using engine::LocalClock;
using engine::SecondsToLocal;
using engine::TUnzipFile;

// TZ for one test, and back to what it was after. Told not to reload, it
// leaves that to the component under test.
class Zone {
public:
    explicit Zone(const char* tz, bool reload = true) {
        if (const char* was = std::getenv("TZ")) saved_ = was;
        ::setenv("TZ", tz, 1);
        if (reload) engine::ReloadTimeZone();
    }
    ~Zone() {
        saved_ ? ::setenv("TZ", saved_->c_str(), 1) : ::unsetenv("TZ");
        engine::ReloadTimeZone();
    }

private:
    std::optional<std::string> saved_;
};

constexpr std::uint32_t Dos(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::uint32_t>(year - 1980) << 25 | static_cast<std::uint32_t>(month) << 21 |
           static_cast<std::uint32_t>(day) << 16 | static_cast<std::uint32_t>(hour) << 11 |
           static_cast<std::uint32_t>(minute) << 5 | static_cast<std::uint32_t>(second / 2);
}

std::tm Fields(int year, int month, int day, int hour, int minute, int second, int isdst) {
    std::tm tm{};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second, tm.tm_isdst = isdst;
    return tm;
}

std::time_t Mktime(int year, int month, int day, int hour, int minute, int second, int isdst) {
    std::tm tm = Fields(year, month, day, hour, minute, second, isdst);
    return std::mktime(&tm);
}

bool Shows(std::time_t t, int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    return ::localtime_r(&t, &tm) && tm.tm_year == year - 1900 && tm.tm_mon == month - 1 && tm.tm_mday == day &&
           tm.tm_hour == hour && tm.tm_min == minute && tm.tm_sec == second;
}

// What a DOS time stands for: mktime's answer when the zone leaves it no
// choice; of two instants that show it, the first (mktime picks by the zone
// of its previous call there, so it is asked for both and the earlier taken).
std::time_t Expected(int year, int month, int day, int hour, int minute, int second) {
    const std::time_t standard = Mktime(year, month, day, hour, minute, second, 0);
    const std::time_t summer = Mktime(year, month, day, hour, minute, second, 1);
    const bool s = Shows(standard, year, month, day, hour, minute, second);
    const bool d = Shows(summer, year, month, day, hour, minute, second);
    if (s && d) return std::min(standard, summer);
    return Mktime(year, month, day, hour, minute, second, -1);
}

int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// The zones the sweeps run in: UTC; three with summer time on different rules
// (one of half an hour, one south of the equator); one half an hour off the
// hour; a rule given inline.
const char* const kZones[] = {
    "UTC", "Europe/Rome", "America/New_York", "Australia/Lord_Howe", "America/St_Johns", "CET-1CEST,M3.5.0,M10.5.0/3"};

// A zone the C library cannot find is read as UTC without a word: each test
// makes sure the zone it asked for is there.
void ExpectZoneLoaded(const char* tz) {
    if (std::string(tz) == "UTC") return;
    const std::time_t winter = 1704110400, summer = 1719835200;  // 1 January and 1 July 2024, 12:00 UTC
    std::tm a{}, b{};
    ASSERT_TRUE(::localtime_r(&winter, &a) && ::localtime_r(&summer, &b));
    ASSERT_TRUE(a.tm_gmtoff != 0 || b.tm_gmtoff != 0) << tz << " is not installed (package tzdata)";
}

}  // namespace

TEST(LocalTime, DosTimesAcrossTheChangesAreReadAsTheClockShowedThem) {
    Zone rome("Europe/Rome");
    ExpectZoneLoaded("Europe/Rome");
    struct Case {
        const char* what;
        std::uint32_t dos;
        std::time_t seconds;
    };
    const Case cases[] = {
        {"winter", Dos(2024, 1, 15, 10, 30, 0), 1705311000},
        {"summer", Dos(2024, 7, 15, 10, 30, 0), 1721032200},
        {"the last minute before the clocks go forward", Dos(2024, 3, 31, 1, 59, 58), 1711846798},
        {"a time the clocks skipped: winter's reading", Dos(2024, 3, 31, 2, 30, 0), 1711848600},
        {"the first minute after the clocks went forward", Dos(2024, 3, 31, 3, 0, 0), 1711846800},
        {"the hour the clocks showed twice: its first time", Dos(2024, 10, 27, 2, 30, 0), 1729989000},
        {"the hour after it", Dos(2024, 10, 27, 3, 0, 0), 1729994400},
        {"1980, the day summer time ended, in September", Dos(1980, 9, 28, 12, 0, 0), 338986800},
        {"2100, from the zone's rule", Dos(2100, 7, 1, 12, 0, 0), 4118119200},
        {"month 0: December of the year before", Dos(2024, 0, 1, 12, 0, 0), 1701428400},
        {"day 0: the last of the month before", Dos(2024, 3, 0, 12, 0, 0), 1709204400},
        {"31 February", Dos(2023, 2, 31, 12, 0, 0), 1677841200},
        {"month 15", Dos(2023, 15, 1, 12, 0, 0), 1709290800},
        {"hour 31, minute 63, second 62", 0x58210000u | 31u << 11 | 63u << 5 | 31u, 1704179042},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DosTimeToSeconds(c.dos), c.seconds);
    }
    // Where the time is shown once, mktime's own choice is the same.
    for (const Case& c : {cases[0], cases[1], cases[2], cases[4], cases[6], cases[7], cases[8]}) {
        SCOPED_TRACE(c.what);
        const std::uint32_t d = c.dos >> 16, t = c.dos & 0xFFFF;
        EXPECT_EQ(Mktime(int(d >> 9) + 1980, int(d >> 5 & 15), int(d & 31), int(t >> 11), int(t >> 5 & 63),
                         int(t & 31) * 2, -1),
                  c.seconds);
    }
}

TEST(LocalTime, DosTimesAgreeWithMktimeThroughTheYearsAndMinuteByMinuteAroundEachChange) {
    for (const char* tz : kZones) {
        SCOPED_TRACE(tz);
        Zone zone(tz);
        ExpectZoneLoaded(tz);
        for (int year : {1980, 1996, 2024, 2037, 2040, 2107}) {
            std::time_t noonBefore = Mktime(year, 1, 1, 12, 0, 0, -1) - 86400;
            for (int month = 1; month <= 12; ++month) {
                for (int day = 1; day <= DaysIn(year, month); ++day) {
                    const std::time_t noon = Mktime(year, month, day, 12, 0, 0, -1);
                    std::tm a{}, b{};
                    ::localtime_r(&noonBefore, &a), ::localtime_r(&noon, &b);
                    noonBefore = noon;
                    auto check = [&](int hour, int minute) {
                        const int second = (minute + day) % 30 * 2;
                        const std::time_t want = Expected(year, month, day, hour, minute, second);
                        const std::int64_t got = DosTimeToSeconds(Dos(year, month, day, hour, minute, second));
                        if (got != want)
                            ADD_FAILURE() << year << "-" << month << "-" << day << " " << hour << ":" << minute << ":"
                                          << second << ": " << got << ", mktime " << want;
                        return got == want;
                    };
                    // Every minute of the day the clock changed; else three
                    // minutes of every third hour, as an hour met again is
                    // answered from what its first times looked up.
                    if (a.tm_gmtoff != b.tm_gmtoff) {
                        for (int minute = 0; minute < 24 * 60; ++minute)
                            if (!check(minute / 60, minute % 60)) return;
                    } else {
                        for (int hour = day % 3; hour < 24; hour += 3)
                            for (int k : {0, 20, 40})
                                if (!check(hour, (hour * 7 + day + k) % 60)) return;
                    }
                }
            }
        }
    }
}

TEST(LocalTime, SecondsAreShownAsLocaltimeShowsThem) {
    auto expectSame = [](std::int64_t t) {
        const std::time_t s = static_cast<std::time_t>(t);
        std::tm tm{};
        ASSERT_TRUE(::localtime_r(&s, &tm));
        const LocalClock c = SecondsToLocal(t);
        if (c.year != tm.tm_year + 1900 || c.month != tm.tm_mon + 1 || c.day != tm.tm_mday || c.hour != tm.tm_hour ||
            c.minute != tm.tm_min || c.second != tm.tm_sec)
            ADD_FAILURE() << t << ": " << c.year << "-" << c.month << "-" << c.day << " " << c.hour << ":" << c.minute
                          << ":" << c.second << ", localtime_r " << tm.tm_year + 1900 << "-" << tm.tm_mon + 1 << "-"
                          << tm.tm_mday << " " << tm.tm_hour << ":" << tm.tm_min << ":" << tm.tm_sec;
    };
    for (const char* tz : kZones) {
        SCOPED_TRACE(tz);
        Zone zone(tz);
        ExpectZoneLoaded(tz);
        // From before 1970 to past 2038 unsigned, a little over an hour apart;
        // every minute of the days around 2024's changes.
        // Each time three times: an hour met again is answered from what its
        // first times looked up.
        for (std::int64_t t = -2208988800; t < 4354819200; t += 3607 * 11)
            for (int again = 0; again < 3; ++again) expectSame(t + again);
        for (std::int64_t t = 1711756800; t < 1711929600; t += 61) expectSame(t);
        for (std::int64_t t = 1729900800; t < 1730073600; t += 61) expectSame(t);
    }
    // A zone that counts leap seconds: the one at the end of 2016 is 23:59:60.
    Zone leap("right/UTC");
    for (std::int64_t t = 1483228826 - 4000; t < 1483228826 + 4000; ++t) expectSame(t);
}

TEST(LocalTime, AChangedZoneIsSeenFromTheNextReload) {
    const std::uint32_t dos = Dos(2024, 7, 15, 10, 30, 0);
    std::int64_t inUtc, inRome;
    LocalClock utcClock, romeClock;
    {
        Zone utc("UTC");
        inUtc = DosTimeToSeconds(dos);
        utcClock = SecondsToLocal(1721032200);
    }
    {
        Zone rome("Europe/Rome");
        ExpectZoneLoaded("Europe/Rome");
        inRome = DosTimeToSeconds(dos);
        romeClock = SecondsToLocal(1721032200);
    }
    EXPECT_EQ(inUtc, 1721039400);
    EXPECT_EQ(inRome, 1721032200);
    EXPECT_EQ(utcClock.hour, 8);
    EXPECT_EQ(romeClock.hour, 10);
}

TEST(LocalTime, SecondsBecomeTheDosTimeTheLocalClockShows) {
    for (const char* tz : kZones) {
        SCOPED_TRACE(tz);
        Zone zone(tz);
        ExpectZoneLoaded(tz);
        // 1980 to 2107, a little over an hour apart, and every 61 s of the
        // days around 2024's changes (both hemispheres' within the span).
        auto check = [](std::int64_t t) {
            const std::time_t s = static_cast<std::time_t>(t);
            std::tm tm{};
            ASSERT_TRUE(::localtime_r(&s, &tm));
            const bool inRange = tm.tm_year >= 80 && tm.tm_year <= 207;
            const std::uint32_t want =
                inRange           ? Dos(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec)
                : tm.tm_year < 80 ? Dos(1980, 1, 1, 0, 0, 0)
                                  : Dos(2107, 12, 31, 23, 59, 58);
            const std::uint32_t got = engine::SecondsToDosTime(t);
            if (got != want) {
                ADD_FAILURE() << t << ": " << std::hex << got << ", localtime_r " << want;
                return;
            }
            // Back again: the same instant to two seconds, but for an hour the
            // clocks showed twice, which is read as its first time.
            const std::int64_t back = DosTimeToSeconds(got);
            if (inRange && back != t - t % 2) {
                std::tm b{};
                const std::time_t bs = static_cast<std::time_t>(back);
                ASSERT_TRUE(::localtime_r(&bs, &b));
                EXPECT_TRUE(back < t && b.tm_gmtoff > tm.tm_gmtoff) << t << " comes back as " << back;
            }
        };
        for (std::int64_t t = 315500000; t < 4354819200; t += 3607 * 11) check(t);
        for (std::int64_t t = 1711756800; t < 1712000000; t += 61) check(t);
        for (std::int64_t t = 1728000000; t < 1730800000; t += 61 * 7) check(t);
    }
}

TEST(LocalTime, DosTimesOutsideTheirYearsAreTheFirstAndLastTheyHold) {
    Zone rome("Europe/Rome");
    ExpectZoneLoaded("Europe/Rome");
    struct Case {
        const char* what;
        std::int64_t seconds;
        std::uint32_t dos;
    };
    const Case cases[] = {
        {"before 1970", -14182940, Dos(1980, 1, 1, 0, 0, 0)},
        {"the epoch", 0, Dos(1980, 1, 1, 0, 0, 0)},
        {"the last second of 1979 on the local clock", 315529199, Dos(1980, 1, 1, 0, 0, 0)},
        {"the first second of 1980 on the local clock", 315529200, Dos(1980, 1, 1, 0, 0, 0)},
        {"an odd second is rounded down", 315529201, Dos(1980, 1, 1, 0, 0, 0)},
        {"the last second of 2107", 4354815599, Dos(2107, 12, 31, 23, 59, 58)},
        {"2108", 4354815600, Dos(2107, 12, 31, 23, 59, 58)},
        {"far past the fields", std::int64_t{1} << 40, Dos(2107, 12, 31, 23, 59, 58)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine::SecondsToDosTime(c.seconds), c.dos);
    }
}

TEST(LocalTime, AListingShowsTheZoneAsItIsWhenTheListingStarts) {
    // One member with an extended time, 15 July 2024 08:30:00 UTC.
    const std::string ut = std::string("\x55\x54\x05\x00\x01", 5) + std::string("\x08\xde\x94\x66", 4);
    BuiltMember member("a.txt", "a", 3, 0100644u << 16, ut);
    TempDrives drives("C");
    drives.WriteFile("C:\\A.ZIP", BuildZip({member}));
    TUnzipFile unzip;
    unzip.lpszZipFile = "C:\\A.ZIP";
    auto listed = [&unzip] {
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionNextMember), 0) << unzip.ErrorText();
        return unzip.ItemInfo.szDateTime;
    };
    {
        Zone utc("UTC", false);
        EXPECT_EQ(listed(), "15/07/24 08:30");
    }
    {
        Zone rome("Europe/Rome", false);
        EXPECT_EQ(listed(), "15/07/24 10:30");
        ExpectZoneLoaded("Europe/Rome");  // now that the listing has read the zone
    }
    {
        Zone newYork("America/New_York", false);
        EXPECT_EQ(listed(), "15/07/24 04:30");
    }
}

TEST(LocalTime, AnAddWritesItsDosTimesInTheZoneAsItIsWhenTheAddStarts) {
    // Past 2038 the member has the DOS time alone, and a listing shows its fields.
    TempDrives drives("CD");
    const std::string file = drives.WriteFile("C:\\DATI\\futuro.txt", "futuro");
    const timespec times[2] = {{2222164800, 0}, {2222164800, 0}};  // 1 June 2040, 12:00 UTC
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto addAndList = [](const std::string& archive) {
        engine::TZipFile zip;
        zip.lpszItemList = "C:\\DATI\\*.*";
        zip.lpszZipFile = archive;
        zip.wZipSubOptions = engine::ZSO_RELATIVEPATH;
        EXPECT_EQ(zip.Execute(engine::TZipFile::kActionAdd), 0) << zip.ErrorText();
        TUnzipFile unzip;
        unzip.lpszZipFile = archive;
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionCount), 0) << unzip.ErrorText();
        EXPECT_EQ(unzip.Execute(TUnzipFile::kActionNextMember), 0) << unzip.ErrorText();
        return unzip.ItemInfo.szDateTime;
    };
    {
        Zone utc("UTC", false);
        EXPECT_EQ(addAndList("D:\\UTC.ZIP"), "01/06/40 12:00");
    }
    {
        Zone rome("Europe/Rome", false);
        EXPECT_EQ(addAndList("D:\\ROMA.ZIP"), "01/06/40 14:00");
    }
}

TEST(LocalTime, AMembersTimeAndItsListedText) {
    Zone rome("Europe/Rome");
    ExpectZoneLoaded("Europe/Rome");
    struct Case {
        const char* what;
        std::uint32_t dos;
        std::optional<std::int64_t> ut;
        std::int64_t mtime;
        const char* text;
    };
    const Case cases[] = {
        {"the DOS time alone", Dos(2024, 3, 31, 3, 5, 8), std::nullopt, 1711847108, "31/03/24 03:05"},
        {"the extended time wins, shown on the summer clock", Dos(1980, 1, 1, 0, 0, 0), 1600000000, 1600000000,
         "13/09/20 14:26"},
        {"before 1970", 0, -14182940, -14182940, "20/07/69 22:17"},
        {"past 2038", Dos(2040, 6, 1, 14, 0, 0), 2222164800, 2222164800, "01/06/40 14:00"},
        {"DOS fields past their range are listed as stored", 0x58210000u | 31u << 11 | 63u << 5, std::nullopt,
         1704178980, "01/01/24 31:63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::ZipMember m;
        m.dosDateTime = c.dos;
        m.utMtime = c.ut;
        EXPECT_EQ(engine::MemberMtime(m), c.mtime);
        EXPECT_EQ(engine::MemberDateTimeText(m), c.text);
    }
}
