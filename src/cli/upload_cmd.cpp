/*
 * Defines the upload command. Its flags fill a shared options record, its argument rule demands
 * --file, and Run hands off to runUpload. runUpload checks the concurrency range, then loads
 * configuration with the token and inherited base URL. It then resolves credentials and the
 * version label, and runs the package upload as a callback passed to app::RunLoggedCommand.
 */
#include "cli/upload_cmd.h"

#include <chrono>
#include <string>
#include <vector>

#include "app/run.h"
#include "cli/output.h"
#include "cli/session_adapters.h"
#include "cli/usage.h"
#include "client/client.h"
#include "config/config.h"
#include "publish/package.h"
#include "publish/version_label.h"

namespace pelmora::cli {

namespace {

struct uploadOptions {
  // Matches the default given to IntVar, which overwrites it at binding.
  int concurrency = 4;
  std::vector<std::string> files;
  std::string token;
  std::string project;
  std::string version;
  std::string changelog;
};

sdkerrors::Error runUpload(Command& command, const uploadOptions& options, std::ostream& out) {
  // IntValue accepts any int, so the 1 to 8 range is enforced here; a value of 0 or 9 becomes a
  // usage error shown with the command's help.
  if (options.concurrency < 1 || options.concurrency > 8) {
    return newUsageError(command, "--upload-concurrency must be between 1 and 8");
  }
  // Each setup step returns its error before any logged run starts.
  auto config = config::LoadWithBaseURL(options.token, inheritedBaseURL(command));
  if (!config) return config.error();
  auto credentials = resolvePublishCredentials(*config, options.project, std::chrono::system_clock::now());
  if (!credentials) return credentials.error();
  auto label = publish::EffectiveVersionLabel(options.version);
  if (!label) return label.error();

  auto work = [&](ctx::Context context, logging::Logger& logger) -> sdkerrors::Error {
    // The client is built with the resolved token, which newPublishingClient requires the api
    // client to carry.
    auto api = client::New(config->APIBaseURL, credentials->token);
    auto sessions = newPublishingClient(*api, *credentials);
    publish::PackageService service{.Client = *sessions,
                            .Logger = &logger,
                            .Stdout = out,
                            .IsTTY = isTerminal(out),
                            .BaseURL = config->BaseURL};
    return service.Run(context, options.concurrency, options.files, *label, options.changelog, "");
  };
  return app::RunLoggedCommand(command.Context(), out, "upload", work,
                               app::RunOptions{.Config = *config,
                                               .BaseURL = config->BaseURL,
                                               .Version = *label,
                                               .Files = options.files,
                                               .Dir = ""});
}

}  // namespace

std::unique_ptr<Command> newUploadCommand(std::ostream& out) {
  auto command = std::make_unique<Command>("upload", "Upload package artifacts");
  command->Long =
      "Compatibility command for package uploads. Prefer: pelmora project version create <project-name-or-id> "
      "--channel package --file <path>.";
  // The flags hold pointers into this record, and the Run lambda keeps a shared copy of it.
  auto options = std::make_shared<uploadOptions>();
  auto& flags = command->Flags();
  flags.IntVar(&options->concurrency, "upload-concurrency", "", 4, "Maximum concurrent R2 transfers (1\u20138)");
  flags.StringsVar(&options->files, "file", "", "File path(s) to upload");
  flags.StringVar(&options->token, "token", "", "", "Project token (or set PELMORA_TOKEN)");
  flags.StringVar(&options->project, "project", "", "", "Project name or ID (uses pelmora login)");
  flags.StringVar(&options->version, "version", "", "", "Version number (default: generated as v-xxxxxxxx)");
  flags.StringVar(&options->changelog, "changelog", "", "", "Changelog text");
  // No positionals are allowed, and --file must have a value: --file "" splits to no items, leaves
  // the list as "[]", and counts as missing.
  command->Args = validateInputs({}, {"file"}, {});
  command->Run = [options, &out](Command& self, const std::vector<std::string>&) {
    return runUpload(self, *options, out);
  };
  return command;
}

}  // namespace pelmora::cli
