// The extended timestamp: one signed encoding, read back the same, and the
// unsigned times an earlier writer put past 2038 told apart by the DOS date.
#include "engine/zip_ut.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// A DOS date and time for 1 January at midnight: years since 1980 from bit 25, month from bit 21,
// day from bit 16. Dos(1980) is 0x00210000, so it stays distinct from the 0 that means no date.
constexpr std::uint32_t Dos(int year) { return static_cast<std::uint32_t>(year - 1980) << 25 | 1u << 21 | 1u << 16; }

}  // namespace

TEST(ZipUt, TimesAreSignedAndThoseThatDoNotFitAreLeftToTheDosTime) {
    struct Case {
        std::int64_t mtime;
        bool fits;
    };
    for (const Case& c : {Case{-1, true}, Case{-14182940, true}, Case{INT32_MIN, true}, Case{INT32_MAX, true},
                          Case{std::int64_t{INT32_MAX} + 1, false}, Case{std::int64_t{INT32_MIN} - 1, false}}) {
        SCOPED_TRACE(c.mtime);
        std::uint8_t field[engine::kUtFieldSize];
        ASSERT_EQ(engine::EncodeUtField(c.mtime, field), c.fits);
        if (c.fits) {
            // The 1980 date keeps the value signed: -1 must not come back as 4294967295.
            EXPECT_EQ(engine::DecodeUtField(field, sizeof field, Dos(1980)), c.mtime);
        }
    }
}

// The bytes 00 00 00 80 read as -2147483648 with a 1980 date or none, but as 2147483648 with a
// 2038 date.
TEST(ZipUt, FieldsAreDecodedAsTheirDosDateSays) {
    struct Case {
        const char* what;
        // A flags byte, 1 for modification time or 2 for access time, then the time with its low
        // byte first. Only the first `len` bytes count.
        std::uint8_t field[6];
        std::size_t len;
        std::uint32_t dos;
        std::optional<std::int64_t> mtime;
    };
    const Case cases[] = {
        {"a second before 1970 is a time, not an absent one", {1, 0xFF, 0xFF, 0xFF, 0xFF}, 5, Dos(1980), -1},
        {"the earliest signed time", {1, 0, 0, 0, 0x80}, 5, Dos(1980), INT32_MIN},
        {"written unsigned past 2038, as its DOS date shows", {1, 0, 0, 0, 0x80}, 5, Dos(2038), 0x80000000ll},
        {"no DOS date known: signed", {1, 0, 0, 0, 0x80}, 5, 0, INT32_MIN},
        {"access time only", {2, 1, 2, 3, 4}, 5, Dos(2000), std::nullopt},
        {"cut short", {1, 1, 2, 3}, 4, Dos(2000), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Optionals are compared, so a missing time cannot pass for -1.
        EXPECT_EQ(engine::DecodeUtField(c.field, c.len, c.dos), c.mtime);
    }
}
