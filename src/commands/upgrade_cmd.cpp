/*
 * Builds the `upgrade` command and the update service it runs with. A run loads the configuration
 * for the API base URL, makes a fresh service through the injected factory, reports any earlier
 * upgrade whose final swap failed, then calls update::Run in check or install mode and prints one
 * outcome line. The flag values live in a shared UpgradeOptions captured by the Run lambda, so the
 * flag targets outlive the function that registered them.
 */
#include "commands/upgrade_cmd.h"

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "cli/output.h"
#include "cli/usage.h"
#include "config/config.h"
#include "platform/system.h"
#include "platform/utf8_path.h"
#include "text/hex.h"
#include "text/quote.h"
#include "update/unfinished.h"

namespace pelmora::commands {

using cli::Command;
using cli::noPositionalArgs;
using cli::inheritedBaseURL;

namespace {

struct UpgradeOptions {
  bool check = false;
  std::string version;
};

// Picks the line by priority: nothing newer gives "up to date"; --check gives the available
// version, e.g. "Pelmora CLI 1.3.0 is available (current: 1.2.0)."; an install finishing after
// exit says so; otherwise the from-to line.
std::string outcomeLine(const update::Result& result, bool checkOnly) {
  if (!result.UpdateAvailable) return fmt::format("Pelmora CLI {} is already up to date.\n", result.CurrentVersion);
  if (checkOnly) {
    return fmt::format("Pelmora CLI {} is available (current: {}).\n", result.LatestVersion, result.CurrentVersion);
  }
  if (result.FinishesAfterExit) {
    return fmt::format(
        "Pelmora CLI {} downloaded and verified. The update will finish after this command exits.\n",
        result.LatestVersion);
  }
  return fmt::format("Pelmora CLI upgraded from {} to {}.\n", result.CurrentVersion, result.LatestVersion);
}

// Says once that the swap of an earlier upgrade failed after its run ended;
// the replacement script could tell no one else.
void reportUnfinishedUpgrade(const update::Service& service, std::ostream& err) {
  auto executable = service.resolveExecutable();
  // Without a resolvable executable there is nothing to look up, and no notice is given.
  if (!executable) return;
  auto unfinished = update::TakeUnfinishedUpgrade(platform::UTF8FromPath(*executable));
  if (unfinished) err << "[pelmora] " << update::UnfinishedUpgradeNotice(*unfinished) << '\n' << std::flush;
}

sdkerrors::Error runUpgrade(Command& command, std::ostream& out, const UpdateServiceFactory& makeService,
                            const UpgradeOptions& options) {
  auto config = config::LoadWithBaseURL("", inheritedBaseURL(command));
  if (!config) return config.error();
  auto service = makeService();
  if (!service) return service.error();
  // Reported before update::Run, so the notice about the earlier upgrade precedes this run's
  // output on the error stream.
  reportUnfinishedUpgrade(*service, command.ErrOrStderr());
  auto [result, err] = update::Run(*service, command.Context(), config->APIBaseURL, options.version, options.check);
  if (err) return err;
  out << text::Printable(outcomeLine(result, options.check)) << std::flush;
  // A stream failure after the write becomes an error, so output that could not be written is not
  // reported as success.
  if (!out) return sdkerrors::New("write upgrade output: stream error");
  return {};
}

}  // namespace

sdkerrors::Result<update::Service> newUpdateService() {
  auto transport = http::NewTransport();
  if (!transport) return transport.error();
  auto service = update::NewService(upgradeRequestTimeout, platform::ReleaseOS(), platform::ReleaseArch(),
                                    std::string(buildinfo::Version()), std::move(*transport));
  // The build checked the key's form.
  service.releasePublicKey = text::ParseHex(buildinfo::ReleasePublicKey()).value_or("");
  return service;
}

std::unique_ptr<Command> newUpgradeCommand(std::ostream& out, UpdateServiceFactory makeService) {
  auto command = std::make_unique<Command>("upgrade", "Upgrade Pelmora CLI");
  command->Long = "Check for or install a verified Pelmora CLI release from the public release manifest.";
  command->Args = noPositionalArgs;
  auto options = std::make_shared<UpgradeOptions>();
  command->Flags().BoolVar(&options->check, "check", "", false, "Check for an update without installing it");
  command->Flags().StringVar(&options->version, "version", "", "", "Install or check an exact version");
  // `out` is captured by reference and must outlive the command; the factory is moved in so each
  // run calls it afresh.
  command->Run = [&out, makeService = std::move(makeService), options](Command& self, const std::vector<std::string>&) {
    return runUpgrade(self, out, makeService, *options);
  };
  return command;
}

}  // namespace pelmora::commands
