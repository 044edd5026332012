#include "backup/run_report.h"

namespace {

std::string ListWithHeading(std::string_view heading, const std::vector<BackupFailure>& failures) {
    std::string text(heading);
    const size_t shown = std::min(failures.size(), kMaxFailureLines);
    for (size_t i = 0; i < shown; ++i) text += "\n" + FailureLine(failures[i]);
    const size_t rest = failures.size() - shown;
    if (rest == 1) text += "\n... e un altro errore";
    if (rest > 1) text += "\n... e altri " + std::to_string(rest) + " errori";
    return text;
}

}  // namespace

std::string FailureLine(const BackupFailure& f) {
    return "riga " + std::to_string(f.Row) + ", " + f.Key + " = " + f.Value + ": " + f.Reason;
}

std::string CompletionMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return "Compressione dati Completata";
    return ListWithHeading("Compressione dati completata con errori:", failures);
}

std::string InterruptionFailuresMessage(const std::vector<BackupFailure>& failures) {
    if (failures.empty()) return {};
    return ListWithHeading("Compressione dati interrotta, errori precedenti:", failures);
}
