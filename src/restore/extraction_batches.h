#pragma once
// How the ticked members of the content list become the unzip component's
// file specs: batches of at most 100 list rows, names separated by single
// spaces, and the summary of members that could not be restored.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/TUnzipFile.h"
#include "system/failure_summary.h"

// Rows per extraction batch, and the size of a file-spec text, terminator included.
inline constexpr int kRowsPerBatch = 100;
inline constexpr size_t kFileSpecCapacity = 32768;

// A member name as a file spec carries it: "\" in place of "/", and quoted
// as the unzip component reads it (between double quotes, a double quote
// inside doubled, when it holds a space or a double quote), since the
// component splits the spec on unquoted spaces.
std::string FileSpecName(std::string_view name);

// The file-spec texts of one extraction, in order. Rows 1 .. rowCount-1 are
// walked; a ticked row's name joins the current batch; a batch ends after
// every 100th row and after the last row, so a batch may be empty (the
// caller still shows and hides the progress window for it, and runs no
// extraction). A batch also ends before a name that would not fit in the
// file-spec text; a name too long for any text goes alone.
std::vector<std::string> FileSpecBatches(int rowCount, const std::function<bool(int)>& ticked,
                                         const std::function<const std::string&(int)>& name);

// Something an extraction did not restore: a member (by its name in the
// archive) or, with an empty name, the extraction as a whole.
struct ExtractionFailure {
    std::string Name;
    std::string Cause;
};

// The box that lists what was not restored: a heading, one line per failure
// ("NAME: cause", a long name shortened in its middle), at most
// platform::kMaxSummaryLines, then how many more there were; every line whole
// in the details. An empty text for none.
platform::SummaryBox ExtractionErrorSummary(const std::vector<ExtractionFailure>& failures);

// The failures one extraction reported: its members one by one, or, when it
// named none, each line of its error text (the code itself when that is empty).
std::vector<ExtractionFailure> ExtractionFailures(int code, const std::vector<engine::TUnzipFailure>& members,
                                                  const std::string& errorText);
