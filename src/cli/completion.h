#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace pelmora::cli {

struct CompletionCandidate {
  std::string Value;
  std::string Description;
};

// What the shell adds of its own: nothing, file names or directory names.
enum class PathCompletion { None, Files, Directories };

struct Completions {
  std::vector<CompletionCandidate> Candidates;
  PathCompletion Paths = PathCompletion::None;
};

// The values of a kind only the running program can know (the user's
// projects), for the command line `words`; empty when they cannot be had.
using ValueLookup = std::function<std::vector<std::string>(const ctx::Context& context, ValueKind kind,
                                                           const std::vector<std::string>& words)>;

// What may follow `words` (the arguments after the program name; the last
// one is the word being completed) in the tree of `root`. A last word
// "--flag=prefix" completes the flag's value: the candidates are values
// without the "--flag=".
Completions Complete(Command& root, const std::vector<std::string>& words, const ValueLookup& lookup = {});

// `completion bash|zsh|fish|powershell`: prints a completion script.
std::unique_ptr<Command> newCompletionCommand();

// The hidden command the scripts call: one "value<TAB>description" line
// per candidate, then ":files", ":dirs" or ":nofiles".
std::unique_ptr<Command> newCompleteCommand(ValueLookup lookup = {});

inline constexpr const char* completeCommandName = "__complete";

}  // namespace pelmora::cli
