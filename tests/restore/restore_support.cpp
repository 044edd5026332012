/*
 * Builds test archives by running zip inside the source directory, so that members keep the
 * relative names they are given.
 */
#include "restore_support.h"

#include "support/shell.h"

#include <gtest/gtest.h>

void MakeZip(const std::string& hostArchive, const std::string& hostDir, const std::vector<std::string>& names) {
    std::string cmd = "cd " + Quote(hostDir) + " && zip -q -X -D " + Quote(hostArchive);
    for (const auto& n : names) cmd += " " + Quote(n);
    ASSERT_EQ(Shell(cmd).rc, 0) << "zip " << hostArchive;
}
