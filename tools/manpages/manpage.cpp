#include "manpages/manpage.h"

#include <algorithm>
#include <fstream>
#include <regex>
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

// "Static Site: ...": a line that starts with a short label and a colon.
bool labelled(const std::string& line) {
  static const std::regex label("[A-Z][A-Za-z]*( [A-Z][A-Za-z]*)?: .*");
  return std::regex_match(line, label);
}

// Paragraphs are filled to the reader's width, since the help's line breaks
// only keep a terminal's lines short. A paragraph whose lines are all
// indented (commands to type) is shown as written, indented; one whose lines
// are all labelled keeps a line per label.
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
    bool list = block.size() > 1 && std::all_of(block.begin(), block.end(), labelled);
    if (verbatim) roff += ".RS\n.nf\n";
    for (size_t i = 0; i < block.size(); ++i) {
      if (i > 0 && list) roff += ".br\n";
      roff += escape(text::TrimSpace(block[i])) + "\n";
    }
    if (verbatim) roff += ".fi\n.RE\n";
  }
  return roff;
}

std::string options(std::vector<Flag*> flags) {
  std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->Name < b->Name; });
  std::string roff;
  for (const Flag* flag : flags) {
    // The text always starts on the line below the flag, however short. A
    // heading begins a paragraph of its own.
    if (!roff.empty()) roff += ".PP\n";
    roff += "\\fB" + escape(cli::FlagSignature(*flag)) + "\\fR\n.RS 4\n" + paragraphs(cli::FlagDescription(*flag)) +
            ".RE\n";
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

// The words of a filled text line on input lines of at most 80 bytes, as
// readers of the source expect; roff joins them again.
std::string wrapped(const std::string& line) {
  constexpr size_t width = 80;
  std::string out, current;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    if (!current.empty() && current.size() + 1 + word.size() > width) {
      out += current + "\n";
      current.clear();
    }
    if (current.empty() && word[0] == '.' && !out.empty()) word.insert(0, "\\&");
    current += (current.empty() ? "" : " ") + word;
  }
  return out + current + "\n";
}

// The page with every long text line of fill mode wrapped. Lines shown as
// written (.nf) and the tags of .TP stay whole.
std::string shortLines(const std::string& page) {
  std::string out;
  bool filling = true;
  bool tag = false;
  for (const std::string& line : lines(page)) {
    bool request = !line.empty() && line[0] == '.';
    if (request) {
      if (line == ".nf") filling = false;
      if (line == ".fi") filling = true;
    }
    bool keep = request || !filling || tag || line.size() <= 80;
    out += keep ? line + "\n" : wrapped(line);
    tag = line == ".TP";
  }
  return out;
}

}  // namespace

std::string PageName(const Command& command) {
  std::string name = command.CommandPath();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

std::string ManPage(Command& command, const PageSource& source) {
  std::string name = escape(PageName(command));
  std::string page = ".TH \"" + escape(upper(PageName(command))) + "\" \"1\" \"" + source.Date + "\" \"" +
                     escape(command.Root().Name() + " " + source.Version) + "\" \"User Commands\"\n";
  // Words stay whole and lines ragged: names and flags read as typed.
  page += ".nh\n.ad l\n";
  page += ".SH NAME\n" + name + " \\- " + escape(command.Short) + "\n";
  page += ".SH SYNOPSIS\n.nf\n";
  for (const std::string& line : cli::UsageLines(command)) page += "\\fB" + escape(line) + "\\fR\n";
  page += ".fi\n";
  page += ".SH DESCRIPTION\n" + paragraphs(command.Long.empty() ? command.Short : command.Long);
  if (auto local = command.LocalFlags(); !local.empty()) page += ".SH OPTIONS\n" + options(local);
  if (auto inherited = command.InheritedFlags(); !inherited.empty()) {
    page += ".SH OPTIONS INHERITED FROM PARENT COMMANDS\n" + options(inherited);
  }
  if (source.Sections) page += source.Sections(command);
  if (!text::TrimSpace(command.Example).empty()) {
    page += ".SH EXAMPLES\n.RS\n.nf\n";
    for (const std::string& line : lines(text::TrimSpace(command.Example))) page += escape(text::TrimSpace(line)) + "\n";
    page += ".fi\n.RE\n";
  }
  if (std::string links = seeAlso(command); !links.empty()) page += ".SH SEE ALSO\n" + links + "\n";
  return shortLines(page);
}

sdkerrors::Error WritePages(Command& root, const fs::path& dir, const PageSource& source) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) return sdkerrors::Errorf("create {}: {}", dir.string(), error.message());
  std::vector<Command*> all;
  collect(root, all);
  for (Command* command : all) {
    if (auto err = writeFile(dir / (PageName(*command) + ".1"), ManPage(*command, source))) return err;
  }
  return {};
}

}  // namespace pelmora::manpages
