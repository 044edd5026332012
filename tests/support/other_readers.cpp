#include "support/other_readers.h"

#include <zip.h>

#include <sstream>
#include <vector>

#include "support/shell.h"

namespace {

std::set<std::string> Lines(const std::string& text, const std::string& prefix = {}) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, prefix.size(), prefix) != 0) continue;
        line.erase(0, prefix.size());
        if (!line.empty()) out.insert(line);
    }
    return out;
}

}  // namespace

std::string OtherReadersRefusal(const std::string& host, const std::set<std::string>* names) {
    const std::string q = Quote(host);
    struct Reader {
        const char* name;
        std::string test;    // exit 0 when the archive is whole
        std::string list;    // one member a line (after `prefix`)
        std::string prefix;  // of the listing's member lines
    };
    std::vector<Reader> readers = {
        {"unzip", "unzip -tqq " + q, "unzip -Z1 " + q, ""},
        {"7zz", "7zz t " + q, "7zz l -slt -ba " + q, "Path = "},
        {"python",
         "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); "
         "sys.exit(bad and \"testzip: \" + bad)' " +
             q,
         "python3 -c 'import sys, zipfile; print(\"\\n\".join(zipfile.ZipFile(sys.argv[1]).namelist()))' " + q, ""},
        // From a pipe it has only the local headers, and reads every member.
        {"bsdtar", "bsdtar -xOf - < " + q + " > /dev/null", "bsdtar -tf - < " + q, ""},
    };
    if (Shell("command -v jar").rc == 0)
        readers.push_back({"jar", "cd \"$(mktemp -d)\" && jar xf " + q + " && cd / ", "jar tf " + q, ""});
    std::string refusal;
    // libzip, with the check that the local headers agree with the directory.
    int err = 0;
    if (zip_t* z = zip_open(host.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &err)) {
        zip_discard(z);
    } else {
        zip_error_t e;
        zip_error_init_with_code(&e, err);
        refusal += std::string("libzip: ") + zip_error_strerror(&e) + "\n";
        zip_error_fini(&e);
    }
    for (const Reader& r : readers) {
        const Tool t = Shell(r.test);
        // jar says what went wrong without failing its exit code.
        const bool jarComplained = std::string(r.name) == "jar" && t.out.find_first_not_of(" \n") != std::string::npos;
        if (t.rc != 0 || jarComplained) {
            refusal += std::string(r.name) + " (" + std::to_string(t.rc) + "): " + t.out.substr(0, 600) + "\n";
            continue;
        }
        if (!names) continue;
        const Tool l = Shell(r.list, false);
        if (Lines(l.out, r.prefix) != *names) refusal += std::string(r.name) + " lists other members:\n" + l.out;
    }
    return refusal;
}

bool UnzipTestPasses(const std::string& host) { return Shell("unzip -tqq " + Quote(host)).rc == 0; }
