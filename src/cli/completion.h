#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace pelmora::cli {

struct CompletionCandidate {
  std::string Value;
  std::string Description;
};

struct Completions {
  std::vector<CompletionCandidate> Candidates;
  // Nothing of the tree fits here (a flag's value, a positional argument):
  // the shell should offer file names.
  bool Files = false;
};

// What may follow `words` (the arguments after the program name; the last
// one is the word being completed) in the tree of `root`.
Completions Complete(Command& root, const std::vector<std::string>& words);

// `completion bash|zsh|fish|powershell`: prints a completion script.
std::unique_ptr<Command> newCompletionCommand();

// The hidden command the scripts call: one "value<TAB>description" line
// per candidate, then ":files" or ":nofiles".
std::unique_ptr<Command> newCompleteCommand();

inline constexpr const char* completeCommandName = "__complete";

}  // namespace pelmora::cli
