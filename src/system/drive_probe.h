#pragma once
// The drive probe of the checks before a backup and a restore: entering a
// text's drive and directory tells whether they are there (a drive without
// its medium cannot be entered), and leaves the process in that directory.
#include <functional>
#include <string>

namespace platform {

// What the checks are given to probe with: true when the text's drive and
// directory could be entered.
using EntersDrive = std::function<bool(const std::string& dir)>;

class DriveProbe {
public:
    // Starts on the directory that is current when it is made.
    DriveProbe();

    const std::string& Directory() const { return directory_; }
    // An empty text, or the text it already holds, changes nothing; any other
    // text makes that drive and directory current and throws EInOutError when
    // they cannot be entered.
    void SetDirectory(const std::string& dir);
    // The same, answering false where SetDirectory throws.
    bool Enters(const std::string& dir);

private:
    std::string directory_;
};

}  // namespace platform
