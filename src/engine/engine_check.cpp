/*
 * Finds out whether libzip can deflate and inflate by doing it on a tiny archive held in memory,
 * with no file touched. The write check builds that archive; the read check builds it too, then
 * opens the bytes again and compares the text. A component's constructor gets its status through
 * the last function here, where a test's seam takes precedence.
 */
#include "engine/engine_check.h"
#include "engine/zip_library.h"

#include <zip.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "system/fd.h"

namespace engine {

namespace {

// Writes a one-member deflated archive into memory; returns its bytes (empty on failure).
std::string WriteProbeArchive() {
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
    if (!buffer) return {};
    // Closing the archive drops the reference that opening it took over; this extra one keeps the
    // buffer alive so the written bytes can be read out.
    zip_source_keep(buffer);
    std::string bytes;
    if (ZipHandle za{zip_open_from_source(buffer, ZIP_TRUNCATE, &err)}) {
        static const char kText[] = "probe probe probe probe";
        zip_source_t* data = zip_source_buffer(za.get(), kText, sizeof kText - 1, 0);
        const zip_int64_t idx = data ? zip_file_add(za.get(), "probe.txt", data, 0) : -1;
        if (idx < 0) {
            // Once added, the source belongs to the archive; only after a failed add is it still
            // ours to free.
            if (data) zip_source_free(data);
        } else if (zip_set_file_compression(za.get(), static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 5) == 0 &&
                   zip_close(za.get()) == 0) {
            za.release();  // zip_close freed it
            if (zip_source_open(buffer) == 0) {
                char chunk[4096];
                zip_int64_t n;
                while ((n = zip_source_read(buffer, chunk, sizeof chunk)) > 0)
                    bytes.append(chunk, static_cast<size_t>(n));
                zip_source_close(buffer);
            }
        }
    }
    zip_source_free(buffer);
    zip_error_fini(&err);
    return bytes;
}

}  // namespace

EngineStatus CheckZipEngine() {
    if (!zip_compression_method_supported(ZIP_CM_DEFLATE, 1)) return EngineStatus::EntryMissing;
    return WriteProbeArchive().empty() ? EngineStatus::LibraryMissing : EngineStatus::Ready;
}

EngineStatus CheckUnzipEngine() {
    if (!zip_compression_method_supported(ZIP_CM_DEFLATE, 0)) return EngineStatus::EntryMissing;
    const std::string bytes = WriteProbeArchive();
    if (bytes.empty()) return EngineStatus::LibraryMissing;
    zip_error_t err;
    zip_error_init(&err);
    // Stays so when the probe cannot be opened; one that opens but reads back wrongly gives
    // EntryMissing.
    EngineStatus status = EngineStatus::LibraryMissing;
    // With 0 as the third argument libzip neither copies nor frees the bytes, so they must outlive
    // the archive.
    if (zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err)) {
        if (ZipHandle za{zip_open_from_source(src, ZIP_RDONLY, &err)}) {
            char out[64] = {};
            zip_file_t* f = zip_fopen_index(za.get(), 0, 0);
            const zip_int64_t n = f ? zip_fread(f, out, sizeof out - 1) : -1;
            if (f) zip_fclose(f);
            // 23 is the probe text's length, four words of 5 and three spaces; the zero-filled
            // buffer ends the string for strcmp.
            status = (n == 23 && std::strcmp(out, "probe probe probe probe") == 0) ? EngineStatus::Ready
                                                                                   : EngineStatus::EntryMissing;
        } else {
            zip_source_free(src);
        }
    }
    zip_error_fini(&err);
    return status;
}

EngineStatus EngineStatusFor(EngineUser user) {
    if (user == EngineUser::Zip) return seams::ZipEngineCheck ? seams::ZipEngineCheck() : CheckZipEngine();
    return seams::UnzipEngineCheck ? seams::UnzipEngineCheck() : CheckUnzipEngine();
}

}  // namespace engine
