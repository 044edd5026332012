#pragma once
// Windows-form paths (drive letter, colon, backslashes) as the script holds
// them, mapped onto the host file system at this boundary and nowhere else.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Drive letter (upper case) -> host directory that is the drive's root.
using DriveMap = std::map<char, std::string>;

// The user's drives folder: ~/.config/vermanto/drives (XDG_CONFIG_HOME honoured).
std::string DrivesFolder();

// C: -> "/" by default; each entry of the drives folder named by one letter
// (a directory or a link to one) adds or overrides that drive. A dangling link
// stays in the map: that drive exists but cannot be entered (medium missing).
DriveMap LoadDriveMap();

// The map in force. Loaded from the drives folder on first use.
const DriveMap& ActiveDriveMap();
// Replaces the map in force (tests install their own).
void InstallDriveMap(DriveMap map);

// Maps a Windows-form path onto the host. Separators "\" and "/" both count,
// runs of them count as one, "." and ".." resolve lexically; each existing
// component is found without regard to the case of a-z (an exact match wins,
// else the first match in byte order); missing components keep their text.
// Relative forms resolve against the current directory. Empty when the drive
// letter is not mapped or its root cannot be entered.
std::optional<std::string> HostPath(std::string_view winPath);

// The Windows form of a host path: the longest drive root that prefixes it.
// Empty when no drive holds it.
std::optional<std::string> WinPathOf(const std::string& hostPath);

// The process's current directory in Windows form: a drive root ends with "\"
// (C:\), any other directory does not (C:\ARCHIVI).
std::string GetCurrentDir();

// Makes the drive and directory named current; throws EInOutError when they
// cannot be entered (unmapped letter, dangling drive link, missing directory).
void SetCurrentDir(std::string_view winPath);

bool DirectoryExists(std::string_view winPath);

// True when a file (not a directory) of that name exists. The last component
// may hold wildcards: then the first matching entry, in byte order, decides.
bool FileExists(std::string_view winPath);

// Creates one directory. Returns 0 or the system's error code.
int CreateDir(std::string_view winPath);

// The text up to and including the last "\" or ":" (empty when neither occurs).
std::string WinDirectoryPart(std::string_view path);
// The text after the last "\" or ":" (the whole text when neither occurs).
std::string WinFileNamePart(std::string_view path);
// Appends "\" unless the text already ends with one.
std::string WithTrailingBackslash(std::string_view dir);

}  // namespace platform
