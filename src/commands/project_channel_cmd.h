#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cli/command.h"

namespace pelmora::commands {

// One kind of release channel every project has.
struct SupportedChannel {
  std::string Name;
  std::string Slug;
  std::string Type;
  std::string Description;
};

// The built-in catalogue: Package first, then Static Site.
const std::vector<SupportedChannel>& supportedChannels();
const SupportedChannel& packageChannel();
const SupportedChannel& staticSiteChannel();
// The catalogue's slugs, the values a --channel flag is offered.
std::vector<std::string> supportedChannelSlugs();

// `project channel` and `project channel list`: explain and list the channel
// kinds offline.
std::unique_ptr<cli::Command> newProjectChannelCommand(std::ostream& out);

}  // namespace pelmora::commands
