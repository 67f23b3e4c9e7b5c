#pragma once

#include <ctime>
#include <map>
#include <string>

#include "sdkerrors/error.h"

// What the system says about the user, its registrations and the clock.
namespace pelmora::platform {

// The user's home directory: POSIX $HOME, else the password database's entry
// for the current user; Windows the profile folder (USERPROFILE, else
// HOMEDRIVE + HOMEPATH). "" when nothing names one, so callers fall back to
// a relative path.
std::string HomeDirectory();

// The Windows choice of home from its variables: the profile folder, else
// drive and path; "" when neither is set.
std::string ProfileFolder(const std::string& userProfile, const std::string& homeDrive, const std::string& homePath);

// The media types the system registers, by lower-case extension with its
// dot. POSIX: /etc/mime.types. Windows: the Content Type of each extension's
// class, the user's classes over the machine's. Read on every call.
std::map<std::string, std::string> RegisteredMediaTypes();

// Whether the system's registrations take precedence over the program's own
// table (Windows), or only fill its gaps (POSIX).
bool RegisteredMediaTypesComeFirst();

// The operating system and processor this program was built for, as release
// platform keys name them: "linux", "darwin", "windows"; "amd64", "arm64".
std::string ReleaseOS();
std::string ReleaseArch();

// Where the system's package manager lists the files of each installed
// package: dpkg's "/var/lib/dpkg/info" on POSIX, "" on Windows.
std::string PackageFileLists();

// The package that the system's package manager installed the file at
// `path` from, or "" when none did. POSIX reads dpkg's lists in `lists`
// ("<package>.list", a path a line) a block at a time, and compares `path`
// with each listed path with links resolved on both, so that /bin/x is
// /usr/bin/x where /bin links to /usr/bin. A folder that does not exist
// means no such package manager. Windows finds nothing.
sdkerrors::Result<std::string> InstallingPackage(const std::string& path, const std::string& lists);

// The calendar fields of an instant and how far they are ahead of UTC.
struct Calendar {
  std::tm Fields{};
  long UTCOffsetSeconds = 0;
};

// `seconds` since the epoch in the local time zone, and in UTC.
Calendar LocalCalendar(std::time_t seconds);
std::tm UTCCalendar(std::time_t seconds);

}  // namespace pelmora::platform
