/*
 * Checks the Italian wording given to errno values, to libzip errors and to the exception thrown
 * for a folder that cannot be entered. The first test fixes the exact words for chosen codes, and
 * the second sweeps a range of codes for strerror text showing through.
 */
#include "system/error_causes.h"
#include "engine/zip_library.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <cstring>

#include "support/temp_drives.h"
#include "system/errors.h"
#include "system/paths.h"

using platform::ErrorCause;

TEST(ErrorCause, NamedCodesReadInItalian) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {ENOSPC, "disco pieno"},
        {EDQUOT, "disco pieno"},
        {EACCES, "accesso negato"},
        {EPERM, "accesso negato"},
        {EROFS, "disco protetto da scrittura"},
        {ENOENT, "file inesistente"},
        {EEXIST, "esiste già"},
        {ENODEV, "unità non pronta"},
        {ENXIO, "unità non pronta"},
        {ENOMEDIUM, "unità non pronta"},
        {EIO, "errore di lettura o scrittura sul disco"},
        {ENAMETOOLONG, "nome troppo lungo"},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorCause(c.code), c.text) << c.code;
}

// No system text in English reaches the operator: every code either has its
// words or is named by its number alone.
TEST(ErrorCause, NoCodeShowsTheSystemText) {
    // 133 is the highest errno on common Linux platforms; unassigned numbers in between are swept
    // too.
    for (int code = 1; code < 134; ++code) {
        const std::string text = ErrorCause(code);
        SCOPED_TRACE(code);
        EXPECT_EQ(text.find(std::strerror(code)), std::string::npos) << text;
        // Searching backwards from position 0 matches a prefix only; the text must then end right
        // after the number.
        if (text.rfind("errore di sistema ", 0) == 0) {
            EXPECT_EQ(text, "errore di sistema " + std::to_string(code));
        }
    }
}

TEST(ErrorCause, ZipLibraryErrors) {
    zip_error_t e;
    zip_error_init_with_code(&e, ZIP_ER_NOZIP);
    EXPECT_EQ(engine::ZipErrorCause(&e), "non è un archivio zip valido");
    zip_error_fini(&e);
    // ZIP_ER_WRITE is a kind of error that carries an errno, so the struct now holds two codes to
    // choose between.
    zip_error_set(&e, ZIP_ER_WRITE, ENOSPC);
    EXPECT_EQ(engine::ZipErrorCause(&e), "disco pieno");  // the system's part decides
    zip_error_fini(&e);
}

TEST(ErrorCause, TheErrorBoxOfAFolderThatCannotBeEnteredNamesItsCause) {
    TempDrives drives{"C"};
    try {
        platform::SetCurrentDir("C:\\MANCA\\SUB");
        FAIL() << "entered a missing directory";
    } catch (const platform::EInOutError& e) {
        EXPECT_STREQ(e.what(), "Errore di I/O su C:\\MANCA\\SUB: file inesistente");
    }
}
