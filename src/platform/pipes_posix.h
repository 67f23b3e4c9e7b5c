#pragma once

#include <fcntl.h>
#include <unistd.h>

// Descriptor helpers shared by the POSIX sources of this layer.
namespace pelmora::platform {

// A descriptor closed on destruction.
class OwnedFD {
 public:
  OwnedFD() = default;
  explicit OwnedFD(int fd) : fd_(fd) {}
  OwnedFD(const OwnedFD&) = delete;
  OwnedFD& operator=(const OwnedFD&) = delete;
  ~OwnedFD() {
    if (fd_ >= 0) close(fd_);
  }
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Both ends close on exec, so started programs do not inherit them, and
// never block: a signal handler must not wait on a full pipe.
inline bool MakePipe(int ends[2]) {
  if (pipe(ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    fcntl(ends[i], F_SETFD, FD_CLOEXEC);
    fcntl(ends[i], F_SETFL, fcntl(ends[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
}

}  // namespace pelmora::platform
