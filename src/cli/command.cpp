/*
 * Implements a tree of commands and the parsing of their command lines. Execute first calls Find,
 * which walks the non-flag words to the deepest command they name and skips flag values by asking
 * that command which flags take one. It then parses the remaining words into flags and positionals
 * for that command, and finally checks its argument rule and runs its action or prints its help.
 * Flags resolve first in the command's own set, then in the persistent sets of it and each
 * ancestor. Output streams and the context come from the nearest ancestor that set them.
 */
#include "cli/command.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>

#include <fmt/format.h>

#include "text/quote.h"

namespace pelmora::cli {

using sdkerrors::Error;

namespace {

// A lone "-" is not a flag word, so it stays a positional.
bool isFlagWord(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Whether `arg`, a flag word, leaves its value to the next argument.
bool takesNextArg(const Command& command, const std::string& arg) {
  // "--name=value" carries its own value. "--name" takes the next word only when it is a known,
  // non-boolean flag, so an unknown long flag is treated as standing alone.
  if (arg.rfind("--", 0) == 0) {
    if (arg.find('=') != std::string::npos) return false;
    const Flag* flag = command.LookupFlag(arg.substr(2));
    return flag != nullptr && !flag->Value->IsBool();
  }
  // Boolean shorthands may chain. The first non-boolean one takes the next word only when it ends
  // the group: with -c an int flag, "-c 8" skips "8", but "-c8" skips nothing. An unknown letter
  // ends the check.
  for (size_t i = 1; i < arg.size(); ++i) {
    const Flag* flag = command.LookupShorthand(arg[i]);
    if (flag == nullptr) return false;
    if (!flag->Value->IsBool()) return i + 1 == arg.size();
  }
  return false;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Edit distance kept in two rolling rows. For example, "crate" against "create" is 1, for one
// insertion.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> previous(b.size() + 1);
  std::vector<size_t> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
    }
    // After the swap, `previous` holds the row just finished, which is why the result is read from
    // `previous`.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// Picks children that are not hidden and not "help" whose lowercased name is within two edits of
// the typed word or starts with it. For example, "proj" matches "project" by prefix. The set drops
// duplicates and sorts the names.
std::vector<std::string> suggestionsFor(const Command& command, const std::string& typed) {
  std::set<std::string> sorted;
  std::string typedLower = lower(typed);
  for (const Command* child : command.Commands()) {
    if (child->Hidden || child->Name() == "help") continue;
    std::string name = lower(child->Name());
    if (editDistance(typedLower, name) <= 2 || name.rfind(typedLower, 0) == 0) sorted.insert(child->Name());
  }
  return {sorted.begin(), sorted.end()};
}

Error unknownCommandError(const Command& command, const std::string& word) {
  std::string message = fmt::format("unknown command {} for {}", text::Quote(word), text::Quote(command.CommandPath()));
  auto suggestions = suggestionsFor(command, word);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean this?";
    for (const auto& name : suggestions) message += "\n\t" + name;
  }
  return sdkerrors::New(message);
}

// Changed is set only after Set accepts the value, so a refused value leaves the flag reported as
// unchanged.
Error setFlag(Flag& flag, const std::string& value) {
  if (Error err = flag.Value->Set(value)) {
    std::string shown = flag.Shorthand.empty() ? "--" + flag.Name : fmt::format("-{}, --{}", flag.Shorthand, flag.Name);
    return sdkerrors::Wrapf(err, "invalid argument {} for {} flag: {}", text::Quote(value), text::Quote(shown), err);
  }
  flag.Changed = true;
  return {};
}

// Parses one "--name", "--name=value" or "--name value"; `next` is the
// index of the following argument, advanced when the value is taken from it.
Error parseLongFlag(Command& command, const std::vector<std::string>& args, size_t& next) {
  // The caller has already advanced `next` past the flag word, so the flag word is at next - 1.
  const std::string& arg = args[next - 1];
  std::string body = arg.substr(2);
  size_t equals = body.find('=');
  std::string name = body.substr(0, equals);
  // Words such as "---x" and "--=x" are refused as bad syntax.
  if (name.empty() || name[0] == '-' || name[0] == '=') return sdkerrors::Errorf("bad flag syntax: {}", arg);
  Flag* flag = command.LookupFlag(name);
  if (flag == nullptr) return sdkerrors::Errorf("unknown flag: --{}", name);
  // "--name=" passes an empty value to Set. "--json=false" also goes through Set rather than
  // forcing true.
  if (equals != std::string::npos) return setFlag(*flag, body.substr(equals + 1));
  if (flag->Value->IsBool()) return setFlag(*flag, "true");
  if (next >= args.size()) return sdkerrors::Errorf("flag needs an argument: {}", arg);
  // The next word is taken as the value even when it looks like a flag: "--file --json" sets file
  // to "--json".
  return setFlag(*flag, args[next++]);
}

// Parses a group of shorthands: "-x", "-xvalue", "-x value", "-x=value", "-Vh".
Error parseShorthands(Command& command, const std::vector<std::string>& args, size_t& next) {
  const std::string& arg = args[next - 1];
  for (size_t i = 1; i < arg.size(); ++i) {
    std::string rest = arg.substr(i);
    Flag* flag = command.LookupShorthand(arg[i]);
    if (flag == nullptr) return sdkerrors::Errorf("unknown shorthand flag: '{}' in -{}", arg[i], rest);
    if (rest.size() > 2 && rest[1] == '=') return setFlag(*flag, rest.substr(2));
    // A boolean shorthand sets true and moves on to the next letter, so "-Vh" sets both flags.
    if (flag->Value->IsBool()) {
      if (Error err = setFlag(*flag, "true")) return err;
      continue;
    }
    // The letters after a value-taking shorthand are its value, so "-c8" sets 8 and "-fa.txt" adds
    // "a.txt".
    if (rest.size() > 1) return setFlag(*flag, rest.substr(1));
    if (next >= args.size()) return sdkerrors::Errorf("flag needs an argument: '{}' in -{}", arg[i], rest);
    return setFlag(*flag, args[next++]);
  }
  return {};
}

// Flags and positionals may be mixed in any order. After "--", every later word is positional, and
// "--" itself is dropped.
sdkerrors::Result<std::vector<std::string>> parseFlags(Command& command, const std::vector<std::string>& args) {
  std::vector<std::string> positionals;
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (arg == "--") {
      positionals.insert(positionals.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
      break;
    }
    Error err;
    if (arg.rfind("--", 0) == 0) {
      err = parseLongFlag(command, args, next);
    } else if (isFlagWord(arg)) {
      err = parseShorthands(command, args, next);
    } else {
      positionals.push_back(arg);
    }
    if (err) return err;
  }
  return positionals;
}

}  // namespace

Command::Command(std::string use, std::string shortHelp) : Use(std::move(use)), Short(std::move(shortHelp)) {}

Command::Command(std::string use, std::string shortHelp, ArgsRule args, Action run)
    : Use(std::move(use)), Short(std::move(shortHelp)), Args(std::move(args)), Run(std::move(run)) {}

FlagSet& Command::Flags() { return flags_; }

FlagSet& Command::PersistentFlags() { return persistentFlags_; }

// The child is owned by the tree and points back to its parent. The returned reference stays valid
// as more children are added, because the vector holds owning pointers.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> all;
  for (const auto& child : children_) all.push_back(child.get());
  return all;
}

Command* Command::FindChild(const std::string& name) const {
  for (const auto& child : children_) {
    if (child->Name() == name) return child.get();
  }
  return nullptr;
}

// The name is the first word of Use: "create <project>" gives "create".
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

// Joins the names from the root down, for example "pelmora project create".
std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

Command& Command::Root() {
  Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return *root;
}

// Execute stores the context only on the root, so every command reads it from there.
ctx::Context Command::Context() const {
  const Command* root = this;
  while (root->parent_ != nullptr) root = root->parent_;
  return root->context_;
}

std::ostream& Command::OutOrStdout() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

std::istream& Command::InOrStdin() {
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_ != nullptr) return *c->in_;
  }
  return std::cin;
}

// Checks the command's own flags first, then the persistent sets of this command and each
// ancestor, nearest first. A closer flag therefore shadows a farther one with the same name.
Flag* Command::LookupFlag(const std::string& flagName) const {
  if (Flag* own = flags_.Lookup(flagName)) return own;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* inherited = c->persistentFlags_.Lookup(flagName)) return inherited;
  }
  return nullptr;
}

Flag* Command::LookupShorthand(char shorthand) const {
  if (Flag* own = flags_.LookupShorthand(shorthand)) return own;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* inherited = c->persistentFlags_.LookupShorthand(shorthand)) return inherited;
  }
  return nullptr;
}

// Lists the command's own flags, then persistent flags from the nearest command outward, skipping
// names already listed.
std::vector<Flag*> Command::VisibleFlags() const {
  std::vector<Flag*> visible = flags_.All();
  std::set<std::string> seen;
  for (const Flag* flag : visible) seen.insert(flag->Name);
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    for (Flag* flag : c->persistentFlags_.All()) {
      if (seen.insert(flag->Name).second) visible.push_back(flag);
    }
  }
  return visible;
}

// Adds the help flag first, so it appears among the local flags.
std::vector<Flag*> Command::LocalFlags() {
  ensureHelpFlag();
  std::vector<Flag*> local = flags_.All();
  for (Flag* flag : persistentFlags_.All()) local.push_back(flag);
  return local;
}

// Gives the ancestors' persistent flags whose names this command does not define itself, nearest
// ancestor first.
std::vector<Flag*> Command::InheritedFlags() const {
  std::set<std::string> local;
  for (const Flag* flag : flags_.All()) local.insert(flag->Name);
  for (const Flag* flag : persistentFlags_.All()) local.insert(flag->Name);
  std::vector<Flag*> inherited;
  for (const Command* c = parent_; c != nullptr; c = c->parent_) {
    for (Flag* flag : c->persistentFlags_.All()) {
      if (local.insert(flag->Name).second) inherited.push_back(flag);
    }
  }
  return inherited;
}

bool Command::Changed(const std::string& flagName) const {
  const Flag* flag = LookupFlag(flagName);
  return flag != nullptr && flag->Changed;
}

std::optional<std::string> Command::FlagText(const std::string& flagName) const {
  const Flag* flag = LookupFlag(flagName);
  if (flag == nullptr) return std::nullopt;
  return flag->Value->String();
}

// Adds --help only when no flag of that name is in reach, and takes -h only when no shorthand h is
// in reach. For example, a command whose ancestor defines -h gets "--help" alone.
void Command::ensureHelpFlag() {
  if (LookupFlag("help") != nullptr) return;
  std::string name = Name().empty() ? "this command" : Name();
  flags_.BoolVar(&helpRequested_, "help", LookupShorthand('h') == nullptr ? "h" : "", false, "help for " + name);
}

sdkerrors::Result<Command::Target> Command::Find(const std::vector<std::string>& args) {
  Command* current = this;
  std::vector<bool> commandWord(args.size(), false);
  size_t i = 0;
  // "--" stops the walk, so words after it are never taken as command names.
  while (i < args.size() && args[i] != "--") {
    const std::string& arg = args[i];
    if (isFlagWord(arg)) {
      // A flag's value is stepped over, so "-c 8" never tries "8" as a command name.
      i += takesNextArg(*current, arg) ? 2 : 1;
      continue;
    }
    Command* child = current->FindChild(arg);
    if (child == nullptr) {
      // The root and the groups take no words but their commands' names: a
      // typo under a group must fail as one under the root does.
      bool takesOnlyCommands = !current->Args && !current->children_.empty();
      if (takesOnlyCommands) return unknownCommandError(*current, arg);
      // A command with an argument rule, or with no children, keeps the word as a positional, and
      // the walk stops there.
      break;
    }
    commandWord[i] = true;
    current = child;
    ++i;
  }
  // The target's words are all the input words except the matched command names, in order,
  // including flags and "--".
  Target target{current, {}};
  for (size_t j = 0; j < args.size(); ++j) {
    if (!commandWord[j]) target.args.push_back(args[j]);
  }
  return target;
}

Error Command::Execute(ctx::Context context, std::vector<std::string> args) {
  Root().context_ = std::move(context);
  auto target = Find(args);
  if (!target) return target.error();
  Command& command = *target->command;
  // With flag parsing off, the action gets the raw words, with no help flag and no argument-rule
  // check.
  if (command.DisableFlagParsing) return command.Run(command, target->args);
  command.ensureHelpFlag();
  auto positionals = parseFlags(command, target->args);
  if (!positionals) return positionals.error();
  // A help request, or a command without an action such as a group, prints help and succeeds.
  if (command.helpRequested_ || !command.Run) {
    command.OutOrStdout() << command.Help() << std::flush;
    return {};
  }
  // The argument rule sees only the positionals left after flag parsing.
  if (command.Args) {
    if (Error err = command.Args(command, *positionals)) return err;
  }
  return command.Run(command, *positionals);
}

}  // namespace pelmora::cli
