/*
 * Holds the fixed catalogue of release channel kinds and builds the offline `project channel`
 * command. Running that command prints its help, and its `list` subcommand writes the catalogue as
 * a tab-separated table or, with --json, as a JSON array. The table, the JSON, the long help text,
 * the slug list and the two named accessors all read the one static vector returned by
 * supportedChannels, so they always agree.
 */
#include "commands/project_channel_cmd.h"

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/session.h"
#include "text/table.h"

namespace pelmora::commands {

using cli::Command;
using cli::noPositionalArgs;
using cli::writeJSON;

namespace {

// Rows follow catalogue order under a header row, and the error from Flush is the result.
sdkerrors::Error writeChannelTable(std::ostream& out) {
  text::TableWriter table(out);
  table.Write("NAME\tCHANNEL\tTYPE\tDESCRIPTION\n");
  for (const auto& channel : supportedChannels()) {
    table.Write(fmt::format("{}\t{}\t{}\t{}\n", channel.Name, channel.Slug, channel.Type, channel.Description));
  }
  return table.Flush();
}

text::OrderedJSON channelCatalogueJSON() {
  text::OrderedJSON channels = text::OrderedJSON::array();
  for (const auto& channel : supportedChannels()) {
    channels.push_back({{"name", channel.Name},
                        {"slug", channel.Slug},
                        {"type", channel.Type},
                        {"description", channel.Description}});
  }
  return channels;
}

std::unique_ptr<Command> newProjectChannelListCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("list", "List supported release channel types");
  // The flag lives in a shared_ptr because the Run closure outlives this function. The flag parser
  // writes through the raw pointer, and the closure reads that same bool when the command runs.
  auto asJSON = std::make_shared<bool>(false);
  addJSONFlag(command->Flags(), asJSON.get());
  command->Args = noPositionalArgs;
  command->Run = [asJSON, &out](Command&, const std::vector<std::string>&) -> sdkerrors::Error {
    if (*asJSON) return writeJSON(out, channelCatalogueJSON());
    return writeChannelTable(out);
  };
  return command;
}

}  // namespace

const std::vector<SupportedChannel>& supportedChannels() {
  // Built once, on the first call. packageChannel and staticSiteChannel fetch entries 0 and 1 by
  // position, so reordering or removing entries changes what those two return.
  static const std::vector<SupportedChannel> catalogue = {
      {"Package", "package", "package",
       "Use this for APK, dmg, exe, zip, and other release files. Multiple files are supported."},
      {"Static Site", "static-site", "static-site",
       "Use this for built static site directories such as dist, build, or out. Files are published by relative "
       "path."},
  };
  return catalogue;
}

const SupportedChannel& packageChannel() { return supportedChannels()[0]; }
const SupportedChannel& staticSiteChannel() { return supportedChannels()[1]; }

std::unique_ptr<Command> newProjectChannelCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("channel", "Inspect supported release channel types");
  command->Long = fmt::format("Inspect the release channel types supported by Pelmora.\n\nPackage: {}\nStatic Site: {}",
                              packageChannel().Description, staticSiteChannel().Description);
  command->Args = noPositionalArgs;
  // Running the group itself only prints its help. A failed write to the stream is returned as an
  // error rather than counted as success.
  command->Run = [&out](Command& self, const std::vector<std::string>&) -> sdkerrors::Error {
    out << self.Help() << std::flush;
    if (!out) return sdkerrors::New("write help: output error");
    return {};
  };
  command->AddCommand(newProjectChannelListCommand(out));
  return command;
}

std::vector<std::string> supportedChannelSlugs() {
  std::vector<std::string> slugs;
  for (const auto& channel : supportedChannels()) slugs.push_back(channel.Slug);
  return slugs;
}

}  // namespace pelmora::commands
