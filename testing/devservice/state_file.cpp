#include "devservice/state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace pelmora::devservice {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Close(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  // Closes now, reporting what a deferred close would have lost.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

sdkerrors::Error systemError(const std::string& what, const std::filesystem::path& path) {
  return sdkerrors::Errorf("{} {}: {}", what, path.string(), std::strerror(errno));
}

bool writeAll(int fd, const std::string& contents) {
  size_t written = 0;
  while (written < contents.size()) {
    ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

sdkerrors::Error WriteAtomically(const std::filesystem::path& path, const std::string& contents) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (file.Get() < 0) return systemError("create", temporary);
  if (!writeAll(file.Get(), contents)) return systemError("write", temporary);
  if (::fsync(file.Get()) != 0) return systemError("sync", temporary);
  if (!file.Close()) return systemError("close", temporary);
  if (::rename(temporary.c_str(), path.c_str()) != 0) return systemError("rename to", path);
  return {};
}

sdkerrors::Result<std::optional<nlohmann::json>> ReadState(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) {
    if (errno == ENOENT) return std::optional<nlohmann::json>();
    return systemError("read", path);
  }
  auto state = nlohmann::json::parse(in.get(), nullptr, false);
  if (state.is_discarded() || !state.is_object()) {
    return sdkerrors::Errorf("{} does not hold a saved state (a JSON object); move it away to start afresh",
                             path.string());
  }
  return std::optional<nlohmann::json>(std::move(state));
}

}  // namespace pelmora::devservice
