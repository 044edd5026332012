/*
 * Reads a finished single-file archive back in stages, from the cheapest check to the dearest:
 * path, central directory, member headers, then each member's data. The first stage that fails
 * ends the check, and its reason is the returned text.
 */
#include "engine/archive_verify.h"

#include "engine/split_archive.h"
#include "engine/zip_common.h"
#include "engine/zip_headers.h"
#include "engine/zip_verify.h"
#include "system/paths.h"

namespace engine {

using platform::HostPath;

std::string VerifyArchive(const std::string& winPath) {
    const auto host = HostPath(winPath);
    if (!host) return "archivio " + winPath + " su un'unità non disponibile";
    if (IsSplitSet(winPath)) return "archivio " + winPath + " su più dischi: la rilettura richiede un operatore";

    // The same member check as the zip component's own read-back.
    zipadd::ArchiveCheck archive;
    std::string why;
    if (!archive.Open(*host, why)) return "archivio " + winPath + " illeggibile: " + why;
    const CentralDirectory& cd = archive.Whole();
    // The loop below uses one index for both the directory's list and the opened archive, so the
    // two counts must agree first.
    if (cd.members.size() != archive.Count()) return "archivio " + winPath + " illeggibile: lettura non riuscita";
    if (const HeadersCheck h = CheckMemberHeaders(archive.File(), cd, std::min(UsableCores(), 4u)); !h.ok())
        return "archivio " + winPath + ", " + h.failure;
    const auto& members = cd.members;
    for (std::uint32_t i = 0; i < members.size(); ++i)
        if (std::string bad = archive.Member(i); !bad.empty())
            return "archivio " + winPath + ", " + members[i].name + ": " + bad;
    return {};
}

}  // namespace engine
