#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::testsupport {

// The file's bytes; "" when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// Writes `bytes` to `path`, making its folder first, and gives it `mode`
// when one is named; returns `path`.
std::filesystem::path WriteFile(const std::filesystem::path& path, const std::string& bytes,
                                std::optional<std::filesystem::perms> mode = std::nullopt);

// WriteFile through the path's verbatim form on Windows ("\\?\" and the
// absolute `path`), so a file gets exactly its name: a trailing dot or blank
// is kept and "nul.html" or "com1" is no device. The folders on the way are
// made the usual way.
std::filesystem::path WriteFileVerbatim(const std::filesystem::path& path, const std::string& bytes);

// Names in `folder` that start with `prefix`.
std::vector<std::string> FilesStartingWith(const std::filesystem::path& folder, const std::string& prefix);

// Bytes that differ from position to position and from seed to seed, so a
// part sent at the wrong offset, twice or from another file cannot go
// unnoticed. Byte i is the same whatever the size.
std::string PatternBytes(std::int64_t size, unsigned seed = 1);

// A file of PatternBytes(size, seed), written a block at a time.
void WritePatternFile(const std::filesystem::path& path, std::int64_t size, unsigned seed = 1);

}  // namespace pelmora::testsupport
