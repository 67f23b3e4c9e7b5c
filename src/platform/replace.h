#pragma once

#include <string>
#include <string_view>

#include "sdkerrors/error.h"

// Replacing a file in one step, so a reader sees the old bytes or the new
// ones, never half of either.
namespace pelmora::platform {

// The file that `path` finally names once every symbolic link on the way is
// followed; `path` itself when it is no link or does not exist.
// "readlink <path>: <reason>" on failure.
sdkerrors::Result<std::string> FinalLinkTarget(const std::string& path);

// Puts `bytes` in place of the file at `path` (no link is followed): they go
// to a new owner-only file beside it, synced, which then takes the name, so a
// cut-short write never leaves half a file there. A failure leaves no
// temporary file behind.
sdkerrors::Error ReplaceContents(const std::string& path, std::string_view bytes);

// Renames `from` over `to` at once; "rename <from> <to>: <reason>".
sdkerrors::Error RenameOver(const std::string& from, const std::string& to);

// Flushes the entries of `directory` to stable storage, so a rename into it
// survives a crash; "sync <directory>: <reason>".
sdkerrors::Error SyncDirectory(const std::string& directory);

// Gives `path` the permission bits and the group of `model`;
// "chmod <path>: <reason>" or "chown <path>: <reason>".
sdkerrors::Error CopyModeAndGroup(const std::string& model, const std::string& path);

}  // namespace pelmora::platform
