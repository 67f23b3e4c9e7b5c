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
  // Closes now, reporting the result; the destructor then does nothing.
  int close() {
    int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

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

sdkerrors::Result<FileConfig> decodeFileConfig(const std::string& content) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(content);
  } catch (const nlohmann::json::parse_error& error) {
    return sdkerrors::Errorf("invalid JSON: {}", text::JSONFailure(error));
  }
  FileConfig record;
  if (document.is_null()) return record;
  if (!document.is_object()) return sdkerrors::Errorf("top level has JSON type {}, not object", document.type_name());
  for (auto [key, target] : members(record)) {
    if (auto err = stringMember(document, key, *target)) return err;
  }
  return record;
}

std::string encodeFileConfig(const FileConfig& record) {
  text::OrderedJSON document = text::OrderedJSON::object();
  for (auto [key, value] : members(record)) {
    if (!value->empty()) document[key] = *value;
  }
  return text::EncodeJSON(document, true);
}

sdkerrors::Error writeAll(int fd, const std::string& path, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return platform::SystemError("write", path, errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

sdkerrors::Result<FileConfig> ReadFileConfig(const std::string& dir) {
  std::string path = configPath(dir);
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (isNotExist(errno)) return FileConfig{};
    return platform::SystemError("open", path, errno);
  }
  auto content = readAll(file.get(), path);
  if (!content.ok()) return content.error();
  return decodeFileConfig(*content);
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
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.get() < 0) return platform::SystemError("open", path, errno);
  // Narrow the mode before the first byte lands, so a file that existed with
  // wider permissions never holds the login where others can read it.
  if (::fchmod(file.get(), 0600) != 0) return platform::SystemError("chmod", path, errno);
  if (auto err = writeAll(file.get(), path, encodeFileConfig(record))) return err;
  if (file.close() != 0) return platform::SystemError("close", path, errno);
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
