#pragma once

#include <filesystem>
#include <string>

#include "cli/command.h"
#include "sdkerrors/error.h"

namespace pelmora::manpages {

// "pelmora-project-version-create": the page of a command, without section.
std::string PageName(const cli::Command& command);

// The roff source of the command's page (section 1), built from the same
// usage lines, help texts, examples and flags its --help shows. The root's
// page also carries `rootSections`, roff text of sections of its own.
std::string ManPage(cli::Command& command, const std::string& version, const std::string& rootSections);

// Writes "<PageName>.1" for every command of the tree below and including
// `root` that help lists, each file through a temporary name.
sdkerrors::Error WritePages(cli::Command& root, const std::filesystem::path& dir, const std::string& version,
                            const std::string& rootSections);

}  // namespace pelmora::manpages
