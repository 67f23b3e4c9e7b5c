#include "manpages/manpage.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "cli/help.h"
#include "text/quote.h"
#include "text/utf8.h"

namespace pelmora::manpages {

namespace {

namespace fs = std::filesystem;
using cli::Command;
using cli::Flag;

// Text that reads as written on every output device: characters roff would
// take as escapes or turn into typographic ones are named, others outside
// ASCII given by code point, and a leading dot kept from reading as a request.
std::string escape(const std::string& text) {
  std::string escaped;
  for (size_t at = 0; at < text.size();) {
    char32_t c = 0;
    size_t length = text::DecodeRune(text, at, c);
    if (length == 0) {  // a byte that is not UTF-8
      c = 0xFFFD;
      length = 1;
    }
    at += length;
    switch (c) {
      case '\\': escaped += "\\e"; break;
      case '-': escaped += "\\-"; break;
      case '\'': escaped += "\\(aq"; break;
      case '`': escaped += "\\(ga"; break;
      case '^': escaped += "\\(ha"; break;
      case '~': escaped += "\\(ti"; break;
      default:
        if (c < 0x80) {
          escaped += static_cast<char>(c);
        } else {
          escaped += fmt::format("\\[u{:04X}]", static_cast<uint32_t>(c));
        }
    }
  }
  if (!escaped.empty() && escaped[0] == '.') escaped.insert(0, "\\&");
  return escaped;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> all;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

bool indented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Paragraphs keep the help's line breaks; a paragraph whose lines are all
// indented (commands to type) is shown as written, indented.
std::string paragraphs(const std::string& text) {
  std::vector<std::vector<std::string>> blocks(1);
  for (const std::string& line : lines(text::TrimSpace(text))) {
    if (text::TrimSpace(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  std::string roff;
  for (const auto& block : blocks) {
    if (block.empty()) continue;
    if (!roff.empty()) roff += ".PP\n";
    bool verbatim = std::all_of(block.begin(), block.end(), indented);
    if (verbatim) roff += ".RS\n.nf\n";
    for (size_t i = 0; i < block.size(); ++i) {
      if (i > 0 && !verbatim) roff += ".br\n";
      roff += escape(verbatim ? text::TrimSpace(block[i]) : block[i]) + "\n";
    }
    if (verbatim) roff += ".fi\n.RE\n";
  }
  return roff;
}

std::string options(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  std::string roff;
  for (const Flag* flag : flags) {
    // The text always starts on the line below the flag, however short.
    roff += ".PP\n\\fB" + escape(cli::FlagSignature(*flag)) + "\\fR\n.RS 4\n" +
            paragraphs(cli::FlagDescription(*flag)) + ".RE\n";
  }
  return roff;
}

std::string pageLink(const Command& command) { return "\\fB" + escape(PageName(command)) + "\\fR(1)"; }

std::string seeAlso(const Command& command) {
  std::vector<std::string> links;
  if (command.Parent() != nullptr) links.push_back(pageLink(*command.Parent()));
  for (const Command* child : cli::ListedCommands(command)) links.push_back(pageLink(*child));
  std::string joined;
  for (const std::string& link : links) joined += (joined.empty() ? "" : ",\n") + link;
  return joined;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

void collect(Command& command, std::vector<Command*>& all) {
  all.push_back(&command);
  for (Command* child : cli::ListedCommands(command)) collect(*child, all);
}

sdkerrors::Error writeFile(const fs::path& path, const std::string& bytes) {
  fs::path temporary = path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out) return sdkerrors::Errorf("write {}: output error", temporary.string());
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) return sdkerrors::Errorf("rename {}: {}", temporary.string(), error.message());
  return {};
}

}  // namespace

std::string PageName(const Command& command) {
  std::string name = command.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ManPage(Command& command, const std::string& version, const std::string& rootSections) {
  std::string name = escape(PageName(command));
  std::string page = ".TH \"" + escape(upper(PageName(command))) + "\" \"1\" \"\" \"" +
                     escape(command.Root().Name() + " " + version) + "\" \"User Commands\"\n";
  page += ".SH NAME\n" + name + " \\- " + escape(command.Short) + "\n";
  page += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& line : cli::UsageLines(command)) page += "\\fB" + escape(line) + "\\fR\n";
  page += ".fi\n";
  page += ".SH DESCRIPTION\n" + paragraphs(command.Long.empty() ? command.Short : command.Long);
  if (auto local = command.LocalFlags(); !local.empty()) page += ".SH OPTIONS\n" + options(local);
  if (auto inherited = command.InheritedFlags(); !inherited.empty()) {
    page += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + options(inherited);
  }
  if (!text::TrimSpace(command.Example).empty()) {
    page += ".SH EXAMPLES\n.RS\n.nf\n";
    for (const std::string& line : lines(text::TrimSpace(command.Example))) page += escape(text::TrimSpace(line)) + "\n";
    page += ".fi\n.RE\n";
  }
  if (command.Parent() == nullptr) page += rootSections;
  if (std::string links = seeAlso(command); !links.empty()) page += ".SH SEE ALSO\n" + links + "\n";
  return page;
}

sdkerrors::Error WritePages(Command& root, const fs::path& dir, const std::string& version,
                            const std::string& rootSections) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return sdkerrors::Errorf("create {}: {}", dir.string(), error.message());
  std::vector<Command*> all;
  collect(root, all);
  for (Command* command : all) {
    if (auto err = writeFile(dir / (PageName(*command) + ".1"), ManPage(*command, version, rootSections))) return err;
  }
  return {};
}

}  // namespace pelmora::manpages
