#include "config/file_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/home.h"
#include "platform/platform.h"
#include "platform/replace.h"
#include "text/json.h"

namespace pelmora::config {

namespace {

std::string configPath(const std::string& dir) { return (std::filesystem::path(dir) / "config.json").string(); }

// A path below a regular file does not exist either.
bool isNotExist(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

sdkerrors::Result<std::string> readAll(int fd, const std::string& path) {
  std::string content;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return platform::SystemError("read", path, errno);
    if (count == 0) return content;
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

// The record's members with their JSON keys, in file order.
template <class Record>
auto members(Record& record) {
  return std::array{std::pair{"base_url", &record.BaseURL}, std::pair{"user_token", &record.UserToken},
                    std::pair{"email", &record.Email}, std::pair{"expires_at", &record.ExpiresAt}};
}

sdkerrors::Error stringMember(const nlohmann::json& document, const char* key, std::string& target) {
  auto member = document.find(key);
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
    if (!value->empty()) document[key] = *value;
  }
  return text::EncodeJSON(document, true);
}

// A cut-short write must never leave half a file where the login was: the
// bytes go to a new private file beside it, which then takes its name.
sdkerrors::Error replaceFile(const std::string& path, std::string_view bytes) {
  std::string directory = std::filesystem::path(path).parent_path().string();
  if (directory.empty()) directory = ".";
  auto created = platform::NewFile::Create(directory, ".config.json.", ".tmp");
  if (!created) return created.error();
  platform::NewFile& file = **created;
  sdkerrors::Error err = file.Write(bytes);
  if (!err) err = file.Sync();
  if (!err) err = file.Close();
  if (!err) err = platform::RenameOver(file.Path(), path);
  if (err) {
    std::error_code ignored;
    std::filesystem::remove(file.Path(), ignored);
    return err;
  }
  return platform::SyncDirectory(directory);
}

}  // namespace

sdkerrors::Result<FileConfig> DecodeFileConfig(std::string_view content) {
  auto parsed = text::ParseJSON(content, false);
  if (!parsed) return parsed.error();
  const nlohmann::json& document = *parsed;
  FileConfig record;
  if (document.is_null()) return record;
  if (!document.is_object()) return sdkerrors::Errorf("top level has JSON type {}, not object", document.type_name());
  for (auto [key, target] : members(record)) {
    if (auto err = stringMember(document, key, *target)) return err;
  }
  return record;
}

sdkerrors::Result<FileConfig> ReadFileConfig(const std::string& dir) {
  std::string path = configPath(dir);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (isNotExist(errno)) return FileConfig{};
    return platform::SystemError("open", path, errno);
  }
  auto content = readAll(file.get(), path);
  if (!content.ok()) return content.error();
  return DecodeFileConfig(*content);
}

ConsultedFileConfig readFileConfigWithLegacyFallback(const std::string& home) {
  std::string path = configPath(home);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    int statErrno = errno;
    if (!isNotExist(statErrno)) return {FileConfig{}, path, platform::SystemError("stat", path, statErrno)};
    std::string legacyHome = legacySDKHomeDir();
    auto legacy = ReadFileConfig(legacyHome);
    if (!legacy.ok()) return {FileConfig{}, configPath(legacyHome), legacy.error()};
    return {*legacy, configPath(legacyHome), {}};
  }
  auto current = ReadFileConfig(home);
  if (!current.ok()) return {FileConfig{}, path, current.error()};
  return {*current, path, {}};
}

sdkerrors::Error WriteFileConfig(const std::string& dir, const FileConfig& record) {
  if (auto err = platform::MakeDirectories(dir, 0700)) return err;
  if (::chmod(dir.c_str(), 0700) != 0) return platform::SystemError("chmod", dir, errno);

  std::string path = configPath(dir);
  // A linked file is replaced where it lives, so the link keeps working.
  auto target = platform::FinalLinkTarget(path);
  if (!target) return target.error();
  if (auto err = replaceFile(*target, encodeFileConfig(record))) return sdkerrors::Wrapf(err, "write {}: {}", path, err);
  return {};
}

sdkerrors::Error ClearUserToken(const std::string& dir) {
  auto current = ReadFileConfig(dir);
  if (!current.ok()) return current.error();
  FileConfig kept;
  kept.BaseURL = current->BaseURL;
  struct stat info {};
  if (::stat(configPath(dir).c_str(), &info) != 0 && isNotExist(errno)) {
    auto legacy = ReadFileConfig(legacySDKHomeDir());
    if (!legacy.ok()) return legacy.error();
    kept.BaseURL = legacy->BaseURL;
  }
  return WriteFileConfig(dir, kept);
}

}  // namespace pelmora::config
