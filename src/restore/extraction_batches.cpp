#include "restore/extraction_batches.h"

#include "platform/zip_names.h"

std::string FileSpecName(std::string_view name) {
    // An empty name stays empty: it adds only its separating space, which
    // the end of the batch removes, so no extraction runs for it alone.
    if (name.empty()) return {};
    std::string backslashed(name);
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    return platform::QuoteFileSpecName(backslashed);
}

std::vector<std::string> FileSpecBatches(int rowCount, const std::function<bool(int)>& ticked,
                                         const std::function<const std::string&(int)>& name) {
    std::vector<std::string> batches;
    std::string spec;
    // The trailing space of the last name is dropped at the end of a batch.
    auto flush = [&] {
        if (!spec.empty()) spec.pop_back();
        batches.push_back(std::move(spec));
        spec.clear();
    };
    for (int r = 1; r < rowCount; ++r) {
        if (ticked(r)) {
            const std::string entry = FileSpecName(name(r));
            // Text, entry, its space and the terminator must fit the spec's capacity.
            if (!spec.empty() && spec.size() + entry.size() + 1 >= kFileSpecCapacity) flush();
            spec += entry;
            spec += ' ';
        }
        if (r % kRowsPerBatch == 0) flush();
    }
    flush();
    return batches;
}

std::string ExtractionErrorSummary(const std::vector<std::string>& failures) {
    if (failures.empty()) return {};
    constexpr size_t kShown = 20;
    std::string text = "Recupero dati completato con errori:";
    for (size_t i = 0; i < failures.size() && i < kShown; ++i) text += "\n" + failures[i];
    if (failures.size() > kShown)
        text += "\n... e altri " + std::to_string(failures.size() - kShown) + " errori";
    return text;
}

std::vector<std::string> ExtractionFailures(int code, const std::string& errorText) {
    std::vector<std::string> lines;
    if (code == 0) return lines;
    size_t start = 0;
    while (start <= errorText.size()) {
        size_t end = errorText.find('\n', start);
        if (end == std::string::npos) end = errorText.size();
        std::string line = errorText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        start = end + 1;
    }
    if (lines.empty()) lines.push_back("estrazione non riuscita (codice " + std::to_string(code) + ")");
    return lines;
}
