#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::testsupport {

// Whether a test clears `name` before the code under test sees the
// environment: the client's own settings, old and new, the proxy settings
// libcurl would send loopback requests through, and the certificate
// authorities it would trust in place of the system's.
bool MustClear(const std::string& name);

// The test's environment as "NAME=value" entries, without the variables a
// test clears and with `extra` set on top.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra);

// The variables that make `home` a child's home folder: HOME on POSIX, the
// profile folder on Windows.
std::map<std::string, std::string> HomeVariables(const std::filesystem::path& home);

// Changes variables for one test; the earlier values come back when the
// object ends.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void Set(const std::string& name, const std::string& value);
  void Unset(const std::string& name);
  // Clears every variable a test clears and makes `home` the home folder.
  void Isolate(const std::filesystem::path& home);
  // Makes `home` the home folder: HOME on POSIX, the profile folder on Windows.
  void SetHome(const std::string& home);

 private:
  void remember(const std::string& name);

  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace pelmora::testsupport
