#include "restore/extraction_batches.h"

#include "engine/zip_names.h"

std::string FileSpecName(std::string_view name) {
    // An empty name stays empty: it adds only its separating space, which
    // the end of the batch removes, so no extraction runs for it alone.
    if (name.empty()) return {};
    std::string backslashed(name);
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    return engine::QuoteFileSpecName(backslashed);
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

platform::SummaryBox ExtractionErrorSummary(const std::vector<ExtractionFailure>& failures) {
    if (failures.empty()) return {};
    std::vector<std::string> shown, whole;
    for (const ExtractionFailure& f : failures) {
        if (f.Name.empty()) {
            shown.push_back(f.Cause);
            whole.push_back(f.Cause);
            continue;
        }
        shown.push_back(platform::ShortenedPath(f.Name) + ": " + f.Cause);
        whole.push_back(f.Name + ": " + f.Cause);
    }
    return platform::FailureSummary("Recupero dati completato con errori:", shown, whole);
}

std::vector<ExtractionFailure> ExtractionFailures(int code, const std::vector<engine::TUnzipFailure>& members,
                                                  const std::string& errorText) {
    std::vector<ExtractionFailure> out;
    if (code == 0) return out;
    for (const engine::TUnzipFailure& m : members) out.push_back({m.Name, m.Cause});
    if (!out.empty()) return out;
    size_t start = 0;
    while (start <= errorText.size()) {
        size_t end = errorText.find('\n', start);
        if (end == std::string::npos) end = errorText.size();
        std::string line = errorText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back({{}, std::move(line)});
        start = end + 1;
    }
    if (out.empty()) out.push_back({{}, "estrazione non riuscita (codice " + std::to_string(code) + ")"});
    return out;
}
