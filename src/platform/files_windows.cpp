/*
 * Implements the file functions on Win32. Every path goes through VerbatimPath before CreateFileW,
 * and File, OutputFile and FileLock keep a HANDLE stored in an intptr_t. Metadata comes from
 * handles opened for attributes only, so directories and reparse points can be examined.
 * OpenReadNoFollow opens the reparse point itself: it keeps a plain file, refuses a link, and
 * reopens a filtered file through its filter after checking it is the same file. Positioned reads
 * and writes pass their offset in an OVERLAPPED structure, and failures become SystemFailure
 * errors from the system's last error.
 */
#include <windows.h>

#include <utility>

#include "platform/crypto.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/wide.h"

namespace pelmora::platform {

namespace {

// HANDLE is a pointer; these two convert it to and from the intptr_t the classes store.
HANDLE handleOf(std::intptr_t native) { return reinterpret_cast<HANDLE>(native); }

std::intptr_t nativeOf(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

constexpr std::int64_t epochOffsetTicks = 116444736000000000;  // 1601 to 1970 in 100 ns ticks

// FILETIME counts 100 ns ticks since 1601 in two 32-bit halves. Subtracting the offset moves the
// start to 1970, and multiplying by 100 gives nanoseconds. Ticks equal to epochOffsetTicks give 0,
// and one tick more gives 100.
std::int64_t nanosSinceEpoch(FILETIME time) {
  std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return (ticks - epochOffsetTicks) * 100;
}

// A link is neither regular nor a directory, even when it points to a directory. The volume serial
// and the 64-bit file index form the identity SameFile compares.
FileInfo infoOf(const BY_HANDLE_FILE_INFORMATION& data, bool link) {
  bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return FileInfo{.Device = data.dwVolumeSerialNumber,
                  .Inode = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow,
                  .Size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                                    data.nFileSizeLow),
                  .ModifiedNanos = nanosSinceEpoch(data.ftLastWriteTime),
                  .Regular = !directory && !link,
                  .Directory = directory && !link,
                  .Link = link};
}

constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens for metadata only; FILE_FLAG_BACKUP_SEMANTICS lets directories open.
HANDLE openForInfo(const std::string& path, bool followLinks) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link or other reparse point itself instead of its target.
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(VerbatimPath(path).c_str(), FILE_READ_ATTRIBUTES, shareAll, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

// The reparse tag of the file open in `handle` (opened without following),
// 0 when it has no reparse point.
DWORD reparseTag(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  // A tag that cannot be read counts as no reparse point.
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) return 0;
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? tag.ReparseTag : 0;
}

// False when either handle's information cannot be read, so a failed check counts as a different
// file.
bool sameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         SameFile(infoOf(first, false), infoOf(second, false));
}

// A reparse point that is no link (a cloud placeholder, a deduplicated or a
// compressed file) gives its bytes only to a handle opened through its
// filter. Reopened so, it must still be the file that `first` holds, not a
// link put in its place meanwhile. Closes `first`.
sdkerrors::Result<HANDLE> reopenThroughFilter(HANDLE first, const std::wstring& verbatim, const std::string& path) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the filter serves the content. The error is
  // read at once, before the following calls can change it.
  HANDLE through = CreateFileW(verbatim.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD failure = GetLastError();
  bool same = through != INVALID_HANDLE_VALUE && sameFile(first, through);
  // `first` is closed only after the comparison, which needs both handles open.
  CloseHandle(first);
  if (through == INVALID_HANDLE_VALUE) return SystemError("open", path, static_cast<int>(failure));
  if (!same) {
    CloseHandle(through);
    // A different file is refused with ERROR_CANT_ACCESS_FILE as the reason.
    return SystemError("open", path, ERROR_CANT_ACCESS_FILE);
  }
  return through;
}

sdkerrors::Result<FileInfo> handleInfo(HANDLE handle, const std::string& operation, const std::string& path,
                                       bool link) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(handle, &data)) return LastSystemError(operation, path);
  return infoOf(data, link);
}

// Link is set only for a no-follow stat whose reparse tag is a name surrogate; a followed stat
// reports the target.
sdkerrors::Result<FileInfo> statPath(const std::string& path, bool followLinks, const char* operation) {
  HANDLE handle = openForInfo(path, followLinks);
  if (handle == INVALID_HANDLE_VALUE) return LastSystemError(operation, path);
  auto info = handleInfo(handle, operation, path, !followLinks && ReparseTagIsLink(reparseTag(handle)));
  CloseHandle(handle);
  return info;
}

// WriteFile takes a DWORD count, so data goes in pieces of at most 1 << 30 bytes. With `at`, each
// piece goes at the OVERLAPPED offset, which advances by the bytes written. For example,
// 0x1FFFFFFF0 plus 0x20 carries into OffsetHigh and gives 0x200000010.
sdkerrors::Error writeAll(HANDLE handle, const std::string& path, std::string_view bytes, OVERLAPPED* at) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
    DWORD written = 0;
    // Without `at`, the handle's own position is used, or the end for an append handle.
    if (!WriteFile(handle, bytes.data(), chunk, &written, at)) return LastSystemError("write", path);
    bytes.remove_prefix(written);
    if (at != nullptr) {
      ULARGE_INTEGER offset{.LowPart = at->Offset, .HighPart = at->OffsetHigh};
      offset.QuadPart += written;
      at->Offset = offset.LowPart;
      at->OffsetHigh = offset.HighPart;
    }
  }
  return {};
}

// Splits the offset into OVERLAPPED's low and high 32-bit halves; 5000000000 gives OffsetHigh 1
// and Offset 705032704.
OVERLAPPED overlappedAt(std::int64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  return at;
}

}  // namespace

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

sdkerrors::Result<FileInfo> StatPath(const std::string& path) { return statPath(path, true, "stat"); }

sdkerrors::Result<FileInfo> LinkStatPath(const std::string& path) { return statPath(path, false, "lstat"); }

sdkerrors::Result<std::vector<std::string>> ListDirectory(const std::string& directory) {
  WIN32_FIND_DATAW entry{};
  std::wstring pattern = VerbatimPath(directory);
  // FindFirstFileW takes a pattern, so "\*" is appended, or only "*" when the path already ends in
  // a backslash, as a root does.
  pattern += pattern.ends_with(L'\\') ? L"*" : L"\\*";
  HANDLE search = FindFirstFileW(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return LastSystemError("open", directory);
  std::vector<std::string> names;
  // FindFirstFileW already returned the first entry, so the loop handles it before asking for the
  // next one.
  do {
    std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(Narrow(name));
  } while (FindNextFileW(search, &entry));
  // A false from FindNextFileW means either the end (ERROR_NO_MORE_FILES) or a failure; the code
  // is read before FindClose can change it.
  DWORD failure = GetLastError();
  FindClose(search);
  if (failure != ERROR_NO_MORE_FILES) return SystemError("readdirent", directory, static_cast<int>(failure));
  return names;
}

// `mode` is unused; CreateDirectoryW gets no security attributes.
sdkerrors::Error MakeDirectories(const std::string& path, unsigned) {
  if (auto info = StatPath(path); info.ok()) {
    if (info->Directory) return {};
    // An existing file that is no directory reports ERROR_DIRECTORY.
    return SystemError("mkdir", path, ERROR_DIRECTORY);
  }
  // Parents are made first, so each CreateDirectoryW below finds its parent already in place.
  auto [parent, name] = SplitPath(path);
  // Stops at a root ("C:\", "\\server\share") and at the current folder.
  if (parent != "." && parent != path && !(parent.size() <= 3 && parent.find(':') != std::string::npos)) {
    if (auto err = MakeDirectories(parent, 0)) return err;
  }
  if (CreateDirectoryW(VerbatimPath(path).c_str(), nullptr)) return {};
  DWORD failure = GetLastError();
  // Another process may have made it in the meantime.
  if (auto info = StatPath(path); info.ok() && info->Directory) return {};
  return SystemError("mkdir", path, static_cast<int>(failure));
}

sdkerrors::Error SetPermissions(const std::string&, unsigned) { return {}; }

sdkerrors::Error RemoveFile(const std::string& path) {
  // DeleteFileW removes files only; a directory fails with the system's reason.
  if (!DeleteFileW(VerbatimPath(path).c_str())) return LastSystemError("remove", path);
  return {};
}

// FILE_FLAG_BACKUP_SEMANTICS lets a directory open too; links at the path are followed.
sdkerrors::Result<std::unique_ptr<File>> File::OpenRead(const std::string& path) {
  // Others may go on reading, writing, renaming and deleting, as on POSIX.
  HANDLE handle = CreateFileW(VerbatimPath(path).c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastSystemError("open", path);
  return std::unique_ptr<File>(new File(nativeOf(handle), path));
}

sdkerrors::Result<std::unique_ptr<File>> File::OpenReadNoFollow(const std::string& path) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which is then refused.
  const std::wstring verbatim = VerbatimPath(path);
  HANDLE handle = CreateFileW(verbatim.c_str(), GENERIC_READ, shareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastSystemError("open", path);
  // There are three outcomes. No reparse point keeps this handle, a name surrogate is refused, and
  // any other reparse point is reopened through its filter.
  DWORD tag = reparseTag(handle);
  if (tag == 0) return std::unique_ptr<File>(new File(nativeOf(handle), path));
  if (ReparseTagIsLink(tag)) {
    CloseHandle(handle);
    return SystemError("open", path, ERROR_CANT_ACCESS_FILE);
  }
  // reopenThroughFilter closes `handle` on every path, so it is not closed again here.
  auto through = reopenThroughFilter(handle, verbatim, path);
  if (!through) return through.error();
  return std::unique_ptr<File>(new File(nativeOf(*through), path));
}

File::~File() { CloseHandle(handleOf(native_)); }

sdkerrors::Result<FileInfo> File::Info() const { return handleInfo(handleOf(native_), "stat", path_, false); }

sdkerrors::Result<size_t> File::ReadAt(char* buffer, size_t size, std::int64_t offset) const {
  // A positioned read moves the handle's own position, which nothing here uses.
  OVERLAPPED at = overlappedAt(offset);
  // ReadFile takes a DWORD count, so one call reads at most 1 << 30 bytes and a larger request
  // returns a short count.
  DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1 << 30));
  DWORD read = 0;
  if (ReadFile(handleOf(native_), buffer, chunk, &read, &at)) return static_cast<size_t>(read);
  // A synchronous positioned read at or past the end fails with ERROR_HANDLE_EOF; it becomes 0, as
  // at the end of a file on POSIX.
  if (GetLastError() == ERROR_HANDLE_EOF) return size_t{0};
  return LastSystemError("read", path_);
}

sdkerrors::Result<std::unique_ptr<OutputFile>> OutputFile::Open(const std::string& path, Existing existing, unsigned) {
  // FILE_APPEND_DATA without write-data access sends every write to the end. SYNCHRONIZE, which
  // GENERIC_WRITE includes, is added by hand for synchronous I/O.
  DWORD access = existing == Existing::Append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
  // Truncate uses CREATE_ALWAYS, which empties an existing file. Append and Keep use OPEN_ALWAYS,
  // which keeps the content and creates a missing file.
  DWORD disposition = existing == Existing::Truncate ? CREATE_ALWAYS : OPEN_ALWAYS;
  HANDLE handle =
      CreateFileW(VerbatimPath(path).c_str(), access, shareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastSystemError("open", path);
  return std::unique_ptr<OutputFile>(new OutputFile(nativeOf(handle), path));
}

sdkerrors::Result<std::unique_ptr<OutputFile>> OutputFile::CreateNew(const std::string& directory,
                                                                     const std::string& prefix,
                                                                     const std::string& suffix) {
  // Up to 100 names are tried. Only a name collision (ERROR_FILE_EXISTS) tries again; any other
  // failure stops at once and is reported.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::uint8_t random[6];
    if (auto err = RandomBytes(random)) return err;
    std::string name = prefix;
    // Each random byte picks one of 36 letters and digits by its remainder. Byte 200 gives 200 %
    // 36 = 20, the letter 'u', and six bytes give six characters.
    for (std::uint8_t byte : random) name += "abcdefghijklmnopqrstuvwxyz0123456789"[byte % 36];
    std::string path = JoinPath(directory, name + suffix);
    // CREATE_NEW fails when the name exists, so a name another process took is never opened.
    // Others may read or delete the file but not write it.
    HANDLE handle = CreateFileW(VerbatimPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return std::unique_ptr<OutputFile>(new OutputFile(nativeOf(handle), path));
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return LastSystemError("create", JoinPath(directory, prefix + "*" + suffix));
}

OutputFile::~OutputFile() {
  // Close sets native_ to -1 before closing, so a handle is never closed twice.
  if (native_ != -1) CloseHandle(handleOf(native_));
}

sdkerrors::Error OutputFile::Write(std::string_view bytes) {
  if (native_ == -1) return sdkerrors::Errorf("write {}: file already closed", path_);
  return writeAll(handleOf(native_), path_, bytes, nullptr);
}

// writeAll advances the OVERLAPPED offset, so a partial write continues where it stopped.
sdkerrors::Error OutputFile::WriteAt(std::string_view bytes, std::int64_t offset) {
  OVERLAPPED at = overlappedAt(offset);
  return writeAll(handleOf(native_), path_, bytes, &at);
}

sdkerrors::Error OutputFile::Resize(std::int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (!SetFileInformationByHandle(handleOf(native_), FileEndOfFileInfo, &end, sizeof end)) {
    return LastSystemError("truncate", path_);
  }
  return {};
}

sdkerrors::Error OutputFile::SetPermissions(unsigned) { return {}; }

sdkerrors::Error OutputFile::Sync() {
  if (!FlushFileBuffers(handleOf(native_))) return LastSystemError("sync", path_);
  return {};
}

sdkerrors::Error OutputFile::Close() {
  if (native_ == -1) return sdkerrors::Errorf("close {}: file already closed", path_);
  if (!CloseHandle(handleOf(std::exchange(native_, -1)))) return LastSystemError("close", path_);
  return {};
}

sdkerrors::Result<std::unique_ptr<FileLock>> FileLock::TryLock(const std::string& path) {
  // Sharing allows other read and write opens, so a second TryLock opens the file and then fails
  // on the lock, not on the open.
  HANDLE handle = CreateFileW(VerbatimPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastSystemError("open", path);
  OVERLAPPED whole{};
  // Locks the largest range, MAXDWORD in both halves from offset 0, so the whole file is covered
  // whatever its size. LOCKFILE_FAIL_IMMEDIATELY returns at once instead of waiting.
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
    DWORD failure = GetLastError();
    CloseHandle(handle);
    // ERROR_LOCK_VIOLATION means another holder, reported as success with a null pointer.
    if (failure == ERROR_LOCK_VIOLATION) return std::unique_ptr<FileLock>();
    return SystemError("lock", path, static_cast<int>(failure));
  }
  return std::unique_ptr<FileLock>(new FileLock(nativeOf(handle)));
}

FileLock::~FileLock() { CloseHandle(handleOf(native_)); }

}  // namespace pelmora::platform
