/*
 * Builds the `upload` compatibility command, which publishes files to a package channel. Its flags
 * write into one shared UploadOptions, whose PublishOptions part goes to runCompatibilityPublish;
 * that function settles credentials, version label and logging, then calls back into the lambda in
 * runUpload, which wires the PublishRun into a PackageService and runs it over the --file paths.
 */
#include "commands/upload_cmd.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/limit_rate.h"
#include "commands/session.h"
#include "publish/package.h"

namespace pelmora::commands {

using cli::Command;

namespace {

struct UploadOptions {
  PublishOptions publishing;
  std::vector<std::string> files;
};

sdkerrors::Error runUpload(Command& command, const UploadOptions& options, std::ostream& out) {
  // The directory argument is empty because upload records its files, not a directory, in the
  // command log.
  return runCompatibilityPublish(command, out, "upload", options.publishing, options.files, "",
                                 [&](const PublishRun& run) {
                                   publish::PackageService service{.Client = run.Sessions,
                                                                   .Logger = &run.Logger,
                                                                   .Stdout = run.Out,
                                                                   .IsTTY = cli::isTerminal(run.Out),
                                                                   .BaseURL = run.Config.BaseURL,
                                                                   .Preflight = run.Preflight,
                                                                   .Published = run.Published,
                                                                   .Verify = run.Verify,
                                                                   .Events = run.Events};
                                   // The concurrency passed here was already checked to lie in 1
                                   // to 8 by runPublish.
                                   return service.Run(run.Context, options.publishing.concurrency, options.files,
                                                      run.Version, options.publishing.changelog, "");
                                 });
}

}  // namespace

std::unique_ptr<Command> newUploadCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("upload", "Upload package artifacts");
  command->Long = fmt::format(
      "Compatibility command for package uploads. Prefer: pelmora project version create <project-name-or-id> "
      "--channel package --file <path>.\n\n{}",
      eventsHelp);
  auto options = std::make_shared<UploadOptions>();
  // A reference into the shared struct, so each flag writes straight into what runUpload later
  // reads.
  PublishOptions& publishing = options->publishing;
  auto& flags = command->Flags();
  addConcurrencyFlag(flags, &publishing.concurrency);
  flags.StringsVar(&options->files, "file", "", "File path(s) to upload").Kind = cli::ValueKind::File;
  addCredentialFlags(flags, publishing);
  addVersionFlag(flags, &publishing.version);
  addChangelogFlag(flags, &publishing.changelog);
  addDryRunFlag(flags, &publishing.dryRun);
  addJSONFlag(flags, &publishing.asJSON);
  addVerifyFlag(flags, &publishing.verify);
  addEventsFlag(flags, &publishing.events);
  addLimitRateFlag(flags, &publishing.limitRate);
  command->Args = cli::validateInputs({}, {"file"}, {});
  // The shared options are captured by value, keeping the flag targets alive with the command;
  // `out` is captured by reference.
  command->Run = [options, &out](Command& self, const std::vector<std::string>&) {
    return runUpload(self, *options, out);
  };
  return command;
}

}  // namespace pelmora::commands
