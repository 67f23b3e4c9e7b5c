/*
 * Reads and writes a small JSON settings record kept as config.json in a directory. Decoding
 * accepts string or null members, and a missing file reads as an empty record; encoding writes the
 * non-empty members in the fixed order that members gives. Reads fall back to the legacy home
 * while the given home has no file, and ClearUserToken rewrites the file keeping only the base
 * URL.
 */
#include "config/file_config.h"

#include <array>
#include <cctype>

#include <nlohmann/json.hpp>

#include "config/home.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/replace.h"
#include "text/json.h"

namespace pelmora::config {

namespace {

std::string configPath(const std::string& dir) { return platform::JoinPath(dir, "config.json"); }

// The record's members with their JSON keys, in file order.
template <class Record>
auto members(Record& record) {
  // The pairs hold pointers into `record`, so one table serves decoding into a mutable record and
  // encoding from a const one; the record must outlive the array.
  return std::array{std::pair{"base_url", &record.BaseURL}, std::pair{"user_token", &record.UserToken},
                    std::pair{"email", &record.Email}, std::pair{"expires_at", &record.ExpiresAt}};
}

sdkerrors::Error stringMember(const nlohmann::json& document, const char* key, std::string& target) {
  auto member = document.find(key);
  // An absent or null member leaves the target untouched, which for a fresh record means empty.
  if (member == document.end() || member->is_null()) return {};
  if (!member->is_string()) {
    return sdkerrors::Errorf("member \"{}\" has JSON type {}, not string", key, member->type_name());
  }
  target = member->get<std::string>();
  return {};
}

std::string encodeFileConfig(const FileConfig& record) {
  text::OrderedJSON document = text::OrderedJSON::object();
  for (auto [key, value] : members(record)) {
    // Empty members are left out, so a record with only a base URL writes a single key.
    if (!value->empty()) document[key] = *value;
  }
  return text::EncodeJSON(document, true);
}

}  // namespace

sdkerrors::Result<FileConfig> DecodeFileConfig(std::string_view content) {
  auto parsed = text::ParseJSON(content, false);
  if (!parsed) return parsed.error();
  const nlohmann::json& document = *parsed;
  FileConfig record;
  if (document.is_null()) return record;
  if (!document.is_object()) return sdkerrors::Errorf("top level has JSON type {}, not object", document.type_name());
  // The first member of the wrong type ends decoding; keys outside the table are never looked at.
  for (auto [key, target] : members(record)) {
    if (auto err = stringMember(document, key, *target)) return err;
  }
  return record;
}

sdkerrors::Result<FileConfig> ReadFileConfig(const std::string& dir) {
  std::string path = configPath(dir);
  auto content = platform::ReadWholeFile(path);
  if (!content.ok()) {
    // A missing file is an empty record, not an error; any other read failure is returned.
    if (platform::IsNotFound(content.error())) return FileConfig{};
    return content.error();
  }
  return DecodeFileConfig(*content);
}

ConsultedFileConfig readFileConfigWithLegacyFallback(const std::string& home) {
  std::string path = configPath(home);
  // Only a missing file sends the read to the legacy home; any other stat failure is reported
  // against this home's path.
  if (auto info = platform::StatPath(path); !info.ok()) {
    if (!platform::IsNotFound(info.error())) return {FileConfig{}, path, info.error()};
    std::string legacyHome = legacySDKHomeDir();
    auto legacy = ReadFileConfig(legacyHome);
    if (!legacy.ok()) return {FileConfig{}, configPath(legacyHome), legacy.error()};
    // The legacy path is reported even when that file is missing too and the record is empty.
    return {*legacy, configPath(legacyHome), {}};
  }
  auto current = ReadFileConfig(home);
  if (!current.ok()) return {FileConfig{}, path, current.error()};
  return {*current, path, {}};
}

sdkerrors::Error WriteFileConfig(const std::string& dir, const FileConfig& record) {
  if (auto err = platform::MakeDirectories(dir, 0700)) return err;
  // Set again because MakeDirectories leaves an existing directory's mode as it was.
  if (auto err = platform::SetPermissions(dir, 0700)) return err;

  std::string path = configPath(dir);
  // A linked file is replaced where it lives, so the link keeps working.
  auto target = platform::FinalLinkTarget(path);
  if (!target) return target.error();
  if (auto err = platform::ReplaceContents(*target, encodeFileConfig(record))) {
    return sdkerrors::Wrapf(err, "write {}: {}", path, err);
  }
  return {};
}

sdkerrors::Error ClearUserToken(const std::string& dir) {
  auto current = ReadFileConfig(dir);
  if (!current.ok()) return current.error();
  // Only the base URL is copied, so token, email and expiry are dropped.
  FileConfig kept;
  kept.BaseURL = current->BaseURL;
  // With no file in `dir`, the base URL is taken from the legacy home so clearing the token keeps
  // it; the result is written to `dir` either way.
  if (auto info = platform::StatPath(configPath(dir)); !info.ok() && platform::IsNotFound(info.error())) {
    auto legacy = ReadFileConfig(legacySDKHomeDir());
    if (!legacy.ok()) return legacy.error();
    kept.BaseURL = legacy->BaseURL;
  }
  return WriteFileConfig(dir, kept);
}

}  // namespace pelmora::config
