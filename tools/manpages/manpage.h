#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "cli/command.h"
#include "sdkerrors/error.h"

namespace pelmora::manpages {

// "pelmora-project-version-create": the page of a command, without section.
std::string PageName(const cli::Command& command);

// What the pages say beyond the command tree.
struct PageSource {
  std::string Version;
  std::string Date;  // "2025-01-31": the source's date, so two builds give the same pages
  // Roff sections of a command's page that follow its options (exit status,
  // environment, files); empty for none.
  std::function<std::string(const cli::Command&)> Sections;
};

// The roff source of the command's page (section 1), built from the same
// usage lines, help texts, examples and flags its --help shows.
std::string ManPage(cli::Command& command, const PageSource& source);

// Writes "<PageName>.1" for every command of the tree below and including
// `root` that help lists, each file through a temporary name.
sdkerrors::Error WritePages(cli::Command& root, const std::filesystem::path& dir, const PageSource& source);

}  // namespace pelmora::manpages
