/*
 * Renders a command's help text. The text has a Usage section, examples, the sorted visible
 * subcommands, local and global flag tables and a closing hint, separated by blank lines. Flag
 * tables are built from FlagSignature and FlagDescription, sorted by name and padded so every help
 * text starts in one column. Help puts the long or short description before the Usage text. The
 * help command resolves its arguments from the root and prints the named command's help, or the
 * root's usage for an unknown path.
 */
#include "cli/help.h"

#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include "text/quote.h"

namespace pelmora::cli {

namespace {

// Subcommand names are padded to at least this width; one longer name widens the column for every
// row.
constexpr size_t minimumNamePadding = 11;

// Only trailing whitespace is removed; an all-whitespace string becomes empty because npos maps to
// erase(0).
std::string trimTrailingSpace(std::string text) {
  size_t end = text.find_last_not_of(" \t\n\r\f\v");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

// Decides whether the default is the zero value, so help can leave out "(default ...)". Booleans
// are checked through IsBool before the type word. A custom value with another TypeName counts as
// zero only when its default text is empty.
bool isZeroDefault(const Flag& flag) {
  const std::string& type = flag.Value->TypeName();
  if (flag.Value->IsBool()) return flag.DefValue == "false";
  if (type == "int") return flag.DefValue == "0";
  if (type == "strings") return flag.DefValue == "[]";
  return flag.DefValue.empty();
}

std::string flagLeftPart(const Flag& flag) {
  // Six blanks equal the two-blank indent plus "-x, ", so --name lines up on rows with and without
  // a shorthand.
  return (flag.Shorthand.empty() ? "      " : "  ") + FlagSignature(flag);
}

std::string flagHelpPart(const Flag& flag, size_t column) {
  // Continuation lines of a multi-line help text start in the help column.
  std::string indented;
  for (char c : FlagDescription(flag)) {
    indented += c;
    // After each line feed, one blank per column is added, so continuation lines start under the
    // first line's text.
    if (c == '\n') indented += std::string(column, ' ');
  }
  return indented;
}

std::string availableCommands(const std::vector<Command*>& listed) {
  size_t padding = minimumNamePadding;
  for (const Command* child : listed) padding = std::max(padding, child->Name().size());
  std::string section = "Available Commands:";
  for (const Command* child : listed) section += fmt::format("\n  {:<{}} {}", child->Name(), padding, child->Short);
  return section;
}

// `help foo bar` names [`foo` `bar`]; words that cannot be shown between
// backquotes are quoted.
std::string topicList(const std::vector<std::string>& words) {
  std::string list = "[";
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) list += ' ';
    const std::string& word = words[i];
    bool plain = std::none_of(word.begin(), word.end(), [](unsigned char c) {
      // Tab is allowed; other control characters, DEL and backquote send the word through
      // text::Quote instead.
      return c == '`' || c == 0x7f || (c < 0x20 && c != '\t');
    });
    list += plain ? "`" + word + "`" : text::Quote(word);
  }
  return list + "]";
}

}  // namespace

std::string FlagSignature(const Flag& flag) {
  std::string signature = flag.Shorthand.empty() ? fmt::format("--{}", flag.Name)
                                                 : fmt::format("-{}, --{}", flag.Shorthand, flag.Name);
  // Booleans have an empty TypeName, so they show as just "--name".
  if (!flag.Value->TypeName().empty()) signature += " " + flag.Value->TypeName();
  return signature;
}

std::string FlagDescription(const Flag& flag) {
  if (isZeroDefault(flag)) return flag.Usage;
  // Only string defaults go through text::Quote; other types show their text form as is, e.g.
  // (default 4).
  bool quoted = flag.Value->TypeName() == "string";
  return flag.Usage + fmt::format(" (default {})", quoted ? text::Quote(flag.DefValue) : flag.DefValue);
}

std::vector<std::string> UsageLines(const Command& command) {
  std::vector<std::string> lines;
  // A command without Run gets no invocation line; if it has visible children, it still gets the
  // "[command]" line.
  if (command.Run) {
    const Command* parent = command.Parent();
    std::string line = parent == nullptr ? command.Use : parent->CommandPath() + " " + command.Use;
    // " [flags]" is appended unless Use already mentions it.
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    lines.push_back(line);
  }
  if (!ListedCommands(command).empty()) lines.push_back(command.CommandPath() + " [command]");
  return lines;
}

std::vector<Command*> ListedCommands(const Command& command) {
  std::vector<Command*> listed;
  for (Command* child : command.Commands()) {
    if (!child->Hidden) listed.push_back(child);
  }
  std::sort(listed.begin(), listed.end(), [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return listed;
}

std::string FlagUsages(std::vector<Flag*> flags) {
  // The vector is taken by value, so sorting does not reorder the caller's flags.
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  size_t widest = 0;
  for (const Flag* flag : flags) widest = std::max(widest, flagLeftPart(*flag).size());
  // Help texts start three blanks after the widest left part; e.g. a widest part of 30 puts every
  // help text at column 33.
  size_t column = widest + 3;
  std::string lines;
  for (const Flag* flag : flags) {
    std::string left = flagLeftPart(*flag);
    lines += left + std::string(column - left.size(), ' ') + flagHelpPart(*flag, column) + "\n";
  }
  return lines;
}

std::string Command::Usage() {
  std::vector<Command*> listed = ListedCommands(*this);
  std::vector<std::string> sections;
  std::string usage = "Usage:";
  for (const std::string& line : UsageLines(*this)) usage += "\n  " + line;
  sections.push_back(usage);
  if (!Example.empty()) sections.push_back("Examples:\n" + Example);
  if (!listed.empty()) sections.push_back(availableCommands(listed));
  // Trimming drops the line feed that FlagUsages puts after the last row.
  if (auto local = LocalFlags(); !local.empty()) sections.push_back("Flags:\n" + trimTrailingSpace(FlagUsages(local)));
  if (auto inherited = InheritedFlags(); !inherited.empty()) {
    sections.push_back("Global Flags:\n" + trimTrailingSpace(FlagUsages(inherited)));
  }
  if (!listed.empty()) {
    sections.push_back(fmt::format("Use \"{} [command] --help\" for more information about a command.", CommandPath()));
  }
  std::string text;
  for (const auto& section : sections) text += (text.empty() ? "" : "\n\n") + section;
  return text + "\n";
}

std::string Command::Help() {
  std::string description = trimTrailingSpace(Long.empty() ? Short : Long);
  // A pure topic, with no Run and no children, prints only its description, or nothing when that
  // is empty.
  if (!Run && Commands().empty()) return description.empty() ? "" : description + "\n";
  return description.empty() ? Usage() : description + "\n\n" + Usage();
}

std::unique_ptr<Command> newHelpCommand() {
  auto command = std::make_unique<Command>("help [command]", "Help about any command");
  command->Long =
      "Help provides help for any command in the application.\n"
      "Simply type pelmora help [path to command] for full details.";
  command->Run = [](Command& self, const std::vector<std::string>& args) -> sdkerrors::Error {
    Command& root = self.Root();
    // Paths are resolved from the root, whichever command `help` is attached to.
    auto target = root.Find(args);
    // An unknown topic is not an error: the root's usage is printed and an empty Error returned.
    if (!target) {
      self.OutOrStdout() << "Unknown help topic " << topicList(args) << "\n" << root.Usage() << std::flush;
      return {};
    }
    // Help goes to the target command's own output stream.
    target->command->OutOrStdout() << target->command->Help() << std::flush;
    return {};
  };
  return command;
}

}  // namespace pelmora::cli
