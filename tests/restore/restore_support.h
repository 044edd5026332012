#pragma once
// Helpers of the restore tests: archives made with Info-ZIP zip, and the
// times of host files.
#include <string>
#include <vector>

#include "support/widgets/main_form.h"

// Makes an archive with Info-ZIP zip of the named files (relative to dir).
void MakeZip(const std::string& hostArchive, const std::string& hostDir, const std::vector<std::string>& names);
