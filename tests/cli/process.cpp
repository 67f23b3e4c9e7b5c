/*
 * Runs a child program with pipes on its standard input, output and error, optionally in another
 * working directory and with extra environment entries. It feeds the child the given input,
 * collects both output streams together and reports the exit status. The argument and environment
 * arrays are built before fork, so the child only rewires descriptors, changes directory and calls
 * execve.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace pelmora::testing {

namespace {

// An entry in setEnv replaces every inherited entry with the same name, and the setEnv entries go
// last; with PATH=/bin inherited and setEnv {"PATH=/x"}, only PATH=/x remains. An entry without
// "=" uses its whole text as the name.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& setEnv) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& set : setEnv) replaced = replaced || set.substr(0, set.find('=')) == name;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), setEnv.begin(), setEnv.end());
  return merged;
}

// The pointers refer into the strings' own buffers, so the strings must outlive the result and
// stay unmodified; the final null terminates the array as execve expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Both pipes are polled so that the child cannot block on one full pipe while the parent waits on
// the other. A read of zero bytes or an error closes that pipe, and a negative descriptor makes
// poll skip it.
void readBoth(int outFD, int errFD, ProcessResult& result) {
  pollfd fds[2] = {{outFD, POLLIN, 0}, {errFD, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  // The copy gives pointers() the mutable strings it needs.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = mergedEnvironment(options.setEnv);
  std::vector<char*> argPointers = pointers(args);
  std::vector<char*> envPointers = pointers(env);
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the spare pipe ends out of the executed program; the copies made by dup2 do
  // not carry the flag. On failure the default result, with exitCode -1, is returned.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
  pid_t pid = fork();
  if (pid < 0) return {};
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0) _exit(127);
    // execve does no PATH search, so argv[0] must be a path to the program; status 127 reports a
    // failed chdir or exec.
    execve(argPointers[0], argPointers.data(), envPointers.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!options.input.empty()) {
    [[maybe_unused]] ssize_t written = write(in[1], options.input.data(), options.input.size());
  }
  // Closing the write end lets the child see end of input.
  close(in[1]);
  ProcessResult result;
  readBoth(out[0], err[0], result);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal leaves exitCode at -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  return result;
}

}  // namespace pelmora::testing
