// pelmora-manpages DIR DATE: writes the program's man pages into DIR, dated
// DATE (YYYY-MM-DD).
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "buildinfo/buildinfo.h"
#include "commands/root.h"
#include "manpages/manpage.h"

namespace {

using pelmora::cli::Command;

// What a command does that the environment has a say in.
enum Use : unsigned {
  Configuration = 1 << 0,  // reads the configuration: home folder, service URLs
  Network = 1 << 1,        // talks to the service: proxies, certificate authorities
  ProjectToken = 1 << 2,   // publishes with a project token
  CommandLog = 1 << 3,     // writes a command log
  Programs = 1 << 4,       // starts other programs
};

// A command that reads the configuration and talks to the service gets both groups of variables on
// its page.
constexpr unsigned serviceCommand = Configuration | Network;
// Adds the project token and command log variables, as upload and deploy-site use them.
constexpr unsigned publishingCommand = serviceCommand | ProjectToken | CommandLog;

// The commands whose pages have an ENVIRONMENT section, by command path.
const std::map<std::string, unsigned> commandUses = {
    {"pelmora config", Configuration | CommandLog},
    {"pelmora login", serviceCommand | Programs},
    {"pelmora logout", serviceCommand},
    {"pelmora whoami", serviceCommand},
    {"pelmora upgrade", serviceCommand | Programs},
    {"pelmora project list", serviceCommand},
    {"pelmora project show", serviceCommand},
    {"pelmora project create", serviceCommand},
    {"pelmora project delete", serviceCommand},
    {"pelmora project version create", serviceCommand | CommandLog},
    {"pelmora project version list", serviceCommand},
    {"pelmora project version show", serviceCommand},
    {"pelmora project version delete", serviceCommand},
    {"pelmora project settings show", serviceCommand},
    {"pelmora project settings update", serviceCommand},
    {"pelmora upload", publishingCommand},
    {"pelmora deploy-site", publishingCommand},
};

// A variable the program reads (or several read as one), roff text.
struct Variable {
  // The newer name comes first; the page's closing note says each DOVREL_ name is read only while
  // the newer one is unset or blank.
  std::vector<std::string> names;
  // A bitmask of Use; the variable appears on a page when it shares at least one bit with that
  // command's uses.
  unsigned use;
  // Roff source: "\\fB" in C++ becomes \fB, which starts bold, and "\\-" becomes \-, a literal
  // minus.
  std::string text;
};

// The build's default base URL, written into the PELMORA_URL entry.
std::string defaultBaseURL() { return std::string(pelmora::buildinfo::DefaultBaseURL()); }

const std::vector<Variable>& variables() {
  // Built on the first call and reused for every page after that.
  static const std::vector<Variable> all = {
      {{"PELMORA_URL", "DOVREL_URL"},
       Configuration,
       "The service's base URL when \\fB\\-\\-base\\-url\\fR is not given; else the configuration file's, else " +
           defaultBaseURL() + "."},
      {{"PELMORA_API_URL", "DOVREL_API_URL"},
       Configuration,
       "The base of every API request; wins even over \\fB\\-\\-base\\-url\\fR."},
      {{"PELMORA_TOKEN", "DOVREL_TOKEN"},
       ProjectToken,
       "The project token of \\fBupload\\fR and \\fBdeploy\\-site\\fR when \\fB\\-\\-token\\fR is not given. "
       "Programs that pelmora starts do not inherit it."},
      {{"PELMORA_DEBUG", "DOVREL_DEBUG"},
       CommandLog,
       "When 1 or true, a logged command prints its log's path also when it succeeds."},
      {{"PELMORA_NO_LOG", "DOVREL_NO_LOG"}, CommandLog, "When 1 or true, no command log is written."},
      {{"https_proxy", "HTTPS_PROXY"}, Network, "The proxy of https:// requests."},
      {{"http_proxy"}, Network, "The proxy of http:// requests (lower case only)."},
      {{"all_proxy", "ALL_PROXY"}, Network, "The proxy of both schemes when the variable of the scheme is unset."},
      {{"no_proxy", "NO_PROXY"},
       Network,
       "The hosts reached without a proxy, separated by commas, for example 127.0.0.1."},
      {{"SSL_CERT_FILE"},
       Network,
       "A PEM bundle of certificate authorities to trust instead of the system's, for every request."},
      {{"CURL_CA_BUNDLE"}, Network, "The same as \\fBSSL_CERT_FILE\\fR, and wins over it when both are set."},
      {{"SSL_CERT_DIR"},
       Network,
       "A folder of authority certificates under their hashed names (\\fBopenssl rehash\\fR), trusted instead "
       "of the system's; with a bundle file, both are trusted. Refused on Windows."},
      {{"HOME"},
       Configuration,
       "The folder that holds \\fI.pelmora\\fR; when unset or blank, the home folder of the password database."},
      {{"USERPROFILE", "HOMEDRIVE", "HOMEPATH"},
       Configuration,
       "On Windows, the folder that holds \\fI.pelmora\\fR: \\fBUSERPROFILE\\fR, else \\fBHOMEDRIVE\\fR "
       "followed by \\fBHOMEPATH\\fR."},
      {{"PATH"},
       Programs,
       "Where the programs pelmora starts are found: \\fBxdg\\-open\\fR to open the browser for "
       "\\fBlogin\\fR; on Windows \\fBrundll32\\fR, and \\fBpowershell.exe\\fR to finish an upgrade."},
  };
  return all;
}

// Bold names separated by commas: {"https_proxy", "HTTPS_PROXY"} gives "\fBhttps_proxy\fR,
// \fBHTTPS_PROXY\fR".
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + ("\\fB" + name + "\\fR");
  return text;
}

// Adds a .TP entry for each variable whose use overlaps uses. With serviceCommand, PELMORA_URL,
// the proxies, the certificate variables, HOME and USERPROFILE appear, but PELMORA_TOKEN, the log
// switches and PATH do not.
std::string environment(unsigned uses) {
  std::string roff;
  for (const Variable& variable : variables()) {
    if ((variable.use & uses) != 0) roff += ".TP\n" + joined(variable.names) + "\n" + variable.text + "\n";
  }
  // With no matching variable, for example when uses is 0, the page gets no ENVIRONMENT heading at
  // all.
  if (roff.empty()) return "";
  return ".SH ENVIRONMENT\n" + roff +
         ".PP\nA blank value counts as unset. Each older name (\\fBDOVREL_\\fR) is read only while the newer one "
         "is unset or blank.\n";
}

constexpr const char* exitStatus = ".SH EXIT STATUS\n0 on success, 1 on any failure.\n";

// FILES, which sections adds only to the root command's page.
constexpr const char* files = R"(.SH FILES
.TP
\fI\(ti/.pelmora/config.json\fR
The base URL and the login of \fBpelmora login\fR (directory mode 0700, file mode 0600).
\fI\(ti/.dovrel/config.json\fR is read while no \fI\(ti/.pelmora/config.json\fR exists.
.TP
\fI\(ti/.pelmora/logs/\fR
One log per run of \fBupload\fR, \fBdeploy\-site\fR, \fBproject version create\fR and \fBconfig\fR;
the 100 newest are kept.
)";

// ManPage calls this, through PageSource::Sections, for each command. The root gets every variable
// (~0u sets all bits) plus FILES. Other commands are looked up by full path, and a command missing
// from commandUses gets only EXIT STATUS.
std::string sections(const Command& command) {
  if (command.Parent() == nullptr) return exitStatus + environment(~0u) + files;
  auto uses = commandUses.find(command.CommandPath());
  return exitStatus + environment(uses == commandUses.end() ? 0 : uses->second);
}

// The command of the tree that `path` names, or null.
const Command* findCommand(Command& root, const std::string& path) {
  // The first word names the program, which root stands for, so the walk starts at the second
  // word. For "pelmora project version create" it goes root, then project, then version, then
  // create, and gives null as soon as a word has no child.
  std::istringstream words(path);
  std::string word;
  words >> word;  // the program
  const Command* command = &root;
  while (command != nullptr && words >> word) command = command->FindChild(word);
  return command;
}

}  // namespace

int main(int argc, char** argv) {
  // Wrong arguments exit with 2; the date is checked only for the YYYY-MM-DD shape.
  if (argc != 3 || !std::regex_match(argv[2], std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) {
    std::cerr << "usage: pelmora-manpages DIR YYYY-MM-DD\n";
    return 2;
  }
  // NewRootCommand needs streams; these are not read again, since the tool builds the tree without
  // running any command.
  std::istringstream in;
  std::ostringstream out, err;
  auto root = pelmora::commands::NewRootCommand(in, out, err);
  // Every path in commandUses must name a real command. A renamed command then stops the tool with
  // status 1 instead of its page quietly losing its ENVIRONMENT section.
  for (const auto& [path, uses] : commandUses) {
    if (findCommand(*root, path) == nullptr) {
      std::cerr << "pelmora-manpages: no command " << path << "\n";
      return 1;
    }
  }
  // The date comes straight from the arguments, so two runs with the same date and version write
  // the same pages.
  pelmora::manpages::PageSource source{
      .Version = std::string(pelmora::buildinfo::Version()), .Date = argv[2], .Sections = sections};
  // WritePages stops at the first page that fails; the if tests whether the returned error is set.
  if (auto error = pelmora::manpages::WritePages(*root, argv[1], source)) {
    std::cerr << "pelmora-manpages: " << error.Message() << "\n";
    return 1;
  }
  return 0;
}
