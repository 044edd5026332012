/*
 * Reads an archive back through libzip and returns the first failure as text for the operator, or
 * an empty string when the members could be read to their ends. Unavailable drives and split sets
 * are answered before libzip is called. Opening tests the archive's structure; the members are
 * then decompressed in turn into one reused buffer, and their bytes are dropped.
 */
#include "platform/archive_verify.h"

#include <zip.h>

#include <memory>
#include <vector>

#include "platform/paths.h"
#include "platform/split_archive.h"

namespace platform {

namespace {

// The engine's error in the operator's words where it is one that a read-back meets.
std::string EngineError(zip_error_t* error) {
    switch (zip_error_code_zip(error)) {
        case ZIP_ER_CRC: return "CRC errato, i dati non corrispondono a quelli salvati";
        case ZIP_ER_COMPRESSED_DATA: return "dati compressi danneggiati";
        case ZIP_ER_INCONS: return "archivio incoerente";
        case ZIP_ER_NOZIP: return "non è un archivio zip";
        case ZIP_ER_NOENT: return "archivio inesistente";
        default: return zip_error_strerror(error);
    }
}

// zip_discard closes the archive without writing anything, where zip_close would commit changes.
struct ArchiveCloser {
    void operator()(zip_t* za) const { zip_discard(za); }
};
struct MemberCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

std::string VerifyArchive(const std::string& winPath) {
    const auto host = HostPath(winPath);
    if (!host) return "archivio " + winPath + " su un'unità non disponibile";
    if (IsSplitSet(winPath))
        return "archivio " + winPath + " su più dischi: la rilettura richiede un operatore";

    int code = 0;
    std::unique_ptr<zip_t, ArchiveCloser> za(zip_open(host->c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!za) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Built before zip_error_fini, because the string from zip_error_strerror can belong to
        // the error.
        std::string text = "archivio " + winPath + " illeggibile: " + EngineError(&error);
        zip_error_fini(&error);
        return text;
    }
    const zip_int64_t count = zip_get_num_entries(za.get(), 0);
    std::vector<char> buffer(1 << 16);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_GUESS);
        // A member whose name cannot be read is still checked and goes by its index: the first is
        // "#0".
        const std::string name = raw ? raw : "#" + std::to_string(i);
        // Owned inside the loop, so the member is closed before the next one opens and, on an
        // early return, before the archive is discarded.
        std::unique_ptr<zip_file_t, MemberCloser> member(zip_fopen_index(za.get(), index, 0));
        if (!member) return "archivio " + winPath + ", " + name + ": " + EngineError(zip_get_error(za.get()));
        for (;;) {
            const zip_int64_t n = zip_fread(member.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            // libzip compares the CRC when the last byte has been read.
            if (n < 0) return "archivio " + winPath + ", " + name + ": " + EngineError(zip_file_get_error(member.get()));
        }
    }
    return {};
}

}  // namespace platform
