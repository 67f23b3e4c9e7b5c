#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"

namespace pelmora::cli {

class Command;

// Argument rule: checks positional args after flags are parsed, before the action.
using ArgsRule = std::function<sdkerrors::Error(Command&, const std::vector<std::string>&)>;
using Action = std::function<sdkerrors::Error(Command&, const std::vector<std::string>&)>;

// A node of the command tree. The root's Execute matches the command path,
// parses flags, applies the argument rule and runs the action. Nothing is
// printed on failure: errors go back to the caller.
class Command {
 public:
  Command(std::string use, std::string shortHelp);
  // A command with its argument rule and action.
  Command(std::string use, std::string shortHelp, ArgsRule args, Action run);
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;  // "show <project-name-or-id>": the name, then what follows it
  std::string Short;
  std::string Long;
  std::string Example;
  bool Hidden = false;  // left out of help, suggestions and completion
  bool DisableFlagParsing = false;  // every argument reaches the action as it is
  ArgsRule Args;        // empty: no rule of its own
  std::vector<ValueKind> ArgKinds;  // what each positional argument names, for completion
  Action Run;           // empty: a group; run alone it prints its help

  FlagSet& Flags();            // own flags
  FlagSet& PersistentFlags();  // inherited by descendants

  Command& AddCommand(std::unique_ptr<Command> child);
  // Children in the order they were added.
  std::vector<Command*> Commands() const;
  Command* FindChild(const std::string& name) const;

  std::string Name() const;         // first word of Use
  std::string CommandPath() const;  // "pelmora project version create"
  Command* Parent() const { return parent_; }
  Command& Root();

  ctx::Context Context() const;  // the context given to Execute

  std::ostream& OutOrStdout();
  std::ostream& ErrOrStderr();
  std::istream& InOrStdin();
  void SetOut(std::ostream& out) { out_ = &out; }
  void SetErr(std::ostream& err) { err_ = &err; }
  void SetIn(std::istream& in) { in_ = &in; }

  // Whether the flag (own or inherited) was set on the command line.
  bool Changed(const std::string& flagName) const;
  // The flag's value in text form, e.g. "[a,b]"; empty when no such flag.
  std::optional<std::string> FlagText(const std::string& flagName) const;
  // The flag as this command sees it: own first, then inherited.
  Flag* LookupFlag(const std::string& flagName) const;
  Flag* LookupShorthand(char shorthand) const;
  // Own and persistent flags, then the ancestors' persistent ones not
  // shadowed by a nearer flag of the same name.
  std::vector<Flag*> VisibleFlags() const;
  // Own flags plus own persistent flags (with --help), and the inherited ones.
  std::vector<Flag*> LocalFlags();
  std::vector<Flag*> InheritedFlags() const;

  std::string Help();   // the help text exactly as --help prints it
  std::string Usage();  // the help from its "Usage:" section on

  // The command that `args` name, below this one, and the args without the
  // command words. A word that names no command of the root or of a group
  // (a command with subcommands and no argument rule) is an "unknown
  // command" error.
  struct Target {
    Command* command;
    std::vector<std::string> args;
  };
  sdkerrors::Result<Target> Find(const std::vector<std::string>& args);

  sdkerrors::Error Execute(ctx::Context context, std::vector<std::string> args);  // on the root

 private:
  void ensureHelpFlag();

  std::vector<std::unique_ptr<Command>> children_;
  Command* parent_ = nullptr;
  FlagSet flags_;
  FlagSet persistentFlags_;
  bool helpRequested_ = false;
  ctx::Context context_;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
};

// A group: a command without an action of its own (run alone it prints its
// help) holding `children` in the order given.
template <class... Children>
std::unique_ptr<Command> NewGroup(std::string use, std::string shortHelp, std::string longHelp,
                                  std::unique_ptr<Children>... children) {
  auto group = std::make_unique<Command>(std::move(use), std::move(shortHelp));
  group->Long = std::move(longHelp);
  (group->AddCommand(std::move(children)), ...);
  return group;
}

}  // namespace pelmora::cli
