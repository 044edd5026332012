#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/TBaseMainForm.h"
#include "platform/dialogs.h"
#include "platform/paths.h"
#include "script/script_line.h"

namespace {

// The whole file's bytes; empty when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& winPath) {
    const auto host = platform::HostPath(winPath);
    if (!host) return std::nullopt;
    const int fd = ::open(host->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::string data;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    data.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace

void TBaseMainForm::AttivazioneDati(const std::string& Path) {
    PrimaRigaOccupata = false;
    const auto data = ReadWholeFile(Path);
    if (!data) {
        platform::ShowMessage("File di configurazione vermanto.txt non trovato!");
        return;
    }
    ScriptLineReader reader(*data);
    bool malformed = false;
    StringGrid1->BeginUpdate();
    while (const auto line = reader.Next()) {
        RigaLetta.assign(line->data(), line->size());
        auto row = ParseScriptLine(*line);
        if (!row) {
            malformed = true;
            break;
        }
        int r = 1;
        if (StringGrid1->RowCount() == 2 && !PrimaRigaOccupata) {
            PrimaRigaOccupata = true;
        } else {
            r = StringGrid1->RowCount();
            StringGrid1->SetRowCount(r + 1);
        }
        StringGrid1->SetCell(0, r, std::move(row->code));
        StringGrid1->SetCell(1, r, std::move(row->key));
        StringGrid1->SetCell(2, r, std::move(row->value));
    }
    StringGrid1->EndUpdate();
    if (malformed) platform::ShowMessage("File di configurazione vermanto.txt non trovato!");
}
