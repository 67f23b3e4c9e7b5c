/*
 * Implements `project settings show` and `project settings update`. Update runs in a fixed order.
 * First come checks of the flags and the avatar file that need no login. Then comes login, then
 * the access password from stdin or a silent prompt, then one update call if any metadata flag was
 * given, then the avatar upload or removal. Last comes a fresh fetch whenever the avatar changed
 * or no update call ran. Which metadata fields are sent depends on whether each flag was given,
 * not on its value, so an empty --description clears the description. The project printed, as JSON
 * or as one line, is the last record obtained.
 */
#include "commands/project_settings_cmd.h"


#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "cli/output.h"
#include "cli/usage.h"
#include "commands/project_common.h"
#include "commands/session.h"
#include "platform/files.h"
#include "platform/terminal.h"
#include "text/quote.h"

namespace pelmora::commands {

using cli::Command;
using cli::newUsageError;
using cli::validateInputs;
using cli::validateInputsByPresence;
using cli::writeJSON;
using cli::isTerminalReader;

namespace {

using sdkerrors::Error;

// Leading byte patterns compared with the start of the avatar file. The file's extension decides
// which pattern applies.
constexpr std::array<unsigned char, 8> pngSignature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::array<unsigned char, 3> jpegSignature = {0xFF, 0xD8, 0xFF};

// Both the choices offered for --access-mode and the isAccessMode check read this list.
const std::vector<std::string> accessModes = {"public", "internal", "password", "team"};

bool isAccessMode(const std::string& value) {
  return std::find(accessModes.begin(), accessModes.end(), value) != accessModes.end();
}

// The extension from the last dot of the file's base name, lower-cased.
std::string avatarExtension(const std::string& path) {
  // The search for the dot covers only the base name, and both slash kinds count as separators.
  // For example, "img/Avatar.PNG" gives ".png", while "a.b/photo" has no dot in its base name and
  // gives "". An empty result then fails the extension check.
  auto nameStart = path.find_last_of("/\\");
  std::string name = nameStart == std::string::npos ? path : path.substr(nameStart + 1);
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string extension = name.substr(dot);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

template <size_t N>
bool startsWith(const std::string& header, const std::array<unsigned char, N>& signature) {
  // A header shorter than the signature never matches. Each char is compared as unsigned, so a
  // byte such as 0xFF matches its table value.
  return header.size() >= N && std::equal(signature.begin(), signature.end(), header.begin(),
                                          [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
}

bool signatureMatches(const std::string& extension, const std::string& header) {
  if (extension == ".png") return startsWith(header, pngSignature);
  if (extension == ".jpg" || extension == ".jpeg") return startsWith(header, jpegSignature);
  // Any other extension falls through to the WebP test. validateAvatarFile allows only four
  // extensions before calling this, so in practice this branch means ".webp". It needs at least 12
  // bytes, "RIFF" at offset 0 and "WEBP" at offset 8. Bytes 4 to 7 are not checked.
  return header.size() >= 12 && header.compare(0, 4, "RIFF") == 0 && header.compare(8, 4, "WEBP") == 0;
}

// Up to the first 12 bytes of the file.
sdkerrors::Result<std::string> readHeader(const platform::File& file) {
  // The loop continues because one ReadAt may return fewer bytes than requested, and each read
  // starts at the offset already filled. A zero-byte read means end of file, so a file shorter
  // than 12 bytes yields a shorter header, which then fails the length checks in the signature
  // tests.
  std::string header(12, '\0');
  size_t filled = 0;
  while (filled < header.size()) {
    auto read = file.ReadAt(header.data() + filled, header.size() - filled, static_cast<std::int64_t>(filled));
    if (!read) return read.error();
    if (*read == 0) break;
    filled += *read;
  }
  header.resize(filled);
  return header;
}

// A longer password is refused, so that a huge or endless input is neither
// held in memory nor sent.
constexpr std::size_t maxPasswordBytes = 4096;
// Line ends after the password, read and dropped.
constexpr std::size_t lineEndAllowance = 16;

// Everything on the command's input, less the line ends after it. No more
// than a password and its line ends is read: input beyond that is an error.
sdkerrors::Result<std::string> passwordFromInput(Command& command) {
  std::istream& in = command.InOrStdin();
  // The buffer holds 4096 + 16 + 1 = 4113 bytes. Filling all of it means there was more input than
  // allowed, and the rest is never read. Example: a 4100-byte password followed by "\n" reads 4101
  // bytes. inputLeft is false and the newline is stripped, but 4100 is more than 4096, so the
  // password is refused.
  std::string password(maxPasswordBytes + lineEndAllowance + 1, '\0');
  in.read(password.data(), static_cast<std::streamsize>(password.size()));
  // Only bad() counts as a failure. Reaching end of input before the buffer fills sets eof and
  // fail, which is the normal case here.
  if (in.bad()) return sdkerrors::New("read password from stdin: input error");
  password.resize(static_cast<std::size_t>(in.gcount()));
  bool inputLeft = password.size() > maxPasswordBytes + lineEndAllowance;
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();
  if (inputLeft || password.size() > maxPasswordBytes) {
    return newUsageError(command, "password from stdin must not be longer than {} bytes", maxPasswordBytes);
  }
  return password;
}

// Echo is off from before the prompt until the line is read; an interrupt
// ends the question.
sdkerrors::Result<std::string> readSilently(Command& command, std::ostream& out, const std::string& prompt) {
  platform::SilentLineReader reader;
  // Ending the command's context calls Stop on the reader, which ends a ReadLine that is still
  // waiting.
  auto stop = command.Context().OnDone([&reader] { reader.Stop(); });
  out << prompt << std::flush;
  return reader.ReadLine();
}

sdkerrors::Result<std::string> promptPassword(Command& command, std::ostream& out) {
  auto line = readSilently(command, out, "Access password: ");
  // The newline goes out even when the read failed, since echo was off while the user typed. The
  // context is checked before the line's result, so an interrupt reports the context's cause
  // instead of whatever ReadLine returned.
  out << "\n" << std::flush;
  if (command.Context().Done()) return command.Context().Cause();
  return line;
}

struct UpdateOptions {
  std::string description;
  std::string category;
  std::string accessMode;
  bool passwordStdin = false;
  std::string avatar;
  bool removeAvatar = false;
  bool asJSON = false;
};

// The password to send, if any.
sdkerrors::Result<std::optional<std::string>> accessPassword(Command& command, std::ostream& out,
                                                             const UpdateOptions& options) {
  // --password-stdin takes precedence, and stdin is read whatever --access-mode says. Otherwise, a
  // prompt appears only when --access-mode was given as "password" and the input is a terminal. In
  // all remaining cases an empty optional means no password is sent.
  if (options.passwordStdin) {
    auto password = passwordFromInput(command);
    if (!password) return password.error();
    if (password->empty()) return newUsageError(command, "password from stdin must not be empty");
    return std::optional<std::string>(std::move(*password));
  }
  if (!command.Changed("access-mode") || options.accessMode != "password") return std::optional<std::string>();
  if (!isTerminalReader(command.InOrStdin())) {
    return newUsageError(command, "password access in non-interactive mode requires --password-stdin");
  }
  auto password = promptPassword(command, out);
  if (!password) return password.error();
  if (password->empty()) return newUsageError(command, "access password must not be empty");
  return std::optional<std::string>(std::move(*password));
}

// The checks that need neither the login nor the service.
Error checkUpdateInputs(Command& command, const UpdateOptions& options) {
  if (!options.avatar.empty()) {
    if (options.removeAvatar) return newUsageError(command, "--avatar and --remove-avatar cannot be used together");
    if (Error err = validateAvatarFile(options.avatar)) return newUsageError(command, "{}", err.Message());
  }
  if (command.Changed("access-mode") && !isAccessMode(options.accessMode)) {
    return newUsageError(command, "invalid --access-mode {}", text::Quote(options.accessMode));
  }
  if (command.Changed("category") && !isProjectCategory(options.category)) {
    return newUsageError(command, "invalid --category {}", text::Quote(options.category));
  }
  return {};
}

// Each field is set only when its flag appeared on the command line. The password is set whenever
// one was obtained.
client::UpdateProjectInput metadataChange(Command& command, const UpdateOptions& options,
                                          std::optional<std::string> password) {
  client::UpdateProjectInput input;
  if (command.Changed("description")) input.Description = options.description;
  if (command.Changed("category")) input.Category = options.category;
  if (command.Changed("access-mode")) input.AccessMode = options.accessMode;
  input.AccessPassword = std::move(password);
  return input;
}

// Uploads or removes the avatar when asked; says whether it made a call.
sdkerrors::Result<bool> changeAvatar(Command& command, const client::Client& api, const UpdateOptions& options,
                                     const std::string& project, bool metadataUpdated) {
  // `what` names the operation in the combined message used when a metadata update already
  // succeeded.
  Error err;
  const char* what = nullptr;
  if (!options.avatar.empty()) {
    err = api.UploadProjectAvatar(command.Context(), project, options.avatar);
    what = "update";
  } else if (options.removeAvatar) {
    err = api.DeleteProjectAvatar(command.Context(), project);
    what = "removal";
  } else {
    return false;
  }
  if (!err) return true;
  // With no earlier update call, the avatar error is returned unchanged. After an update, the
  // error is wrapped to say that the settings change already took effect.
  if (!metadataUpdated) return err;
  return sdkerrors::Wrapf(err, "project settings were updated, but avatar {} failed: {}", what, err);
}

Error runSettingsUpdate(Command& command, std::ostream& out, const UpdateOptions& options, const std::string& project) {
  if (Error err = checkUpdateInputs(command, options)) return err;
  auto user = cliUserClient(command);
  if (!user) return user.error();
  auto password = accessPassword(command, out, options);
  if (!password) return password.error();

  const client::Client& api = *user->Client;
  // --password-stdin alone counts as a metadata change, so the password is sent even without
  // --access-mode.
  bool metadataDue = command.Changed("description") || command.Changed("category") ||
                     command.Changed("access-mode") || options.passwordStdin;
  std::optional<client::Project> result;
  if (metadataDue) {
    // The password is moved out here and not used again.
    auto updated = api.UpdateProject(command.Context(), project, metadataChange(command, options, std::move(*password)));
    if (!updated) return updated.error();
    result = std::move(*updated);
  }
  auto avatarChanged = changeAvatar(command, api, options, project, metadataDue);
  if (!avatarChanged) return avatarChanged.error();
  // The update reply is kept unless the avatar changed afterwards. When no update ran, this fetch
  // always happens, so `result` holds a project on every path that reaches the printing below.
  if (*avatarChanged || !metadataDue) {
    auto fetched = api.GetProject(command.Context(), project);
    if (!fetched) return fetched.error();
    result = std::move(*fetched);
  }
  if (options.asJSON) return writeJSON(out, client::ToJSON(*result));
  out << "Updated settings for " << text::PrintableLine(result->Name) << "\n" << std::flush;
  return {};
}

text::OrderedJSON settingsJSON(const client::Project& project) {
  // avatarUrl and category go through text::JSONValue, while the other fields are placed in the
  // object directly.
  return text::OrderedJSON{{"accessMode", project.AccessMode},
                           {"avatarUrl", text::JSONValue(project.AvatarURL)},
                           {"category", text::JSONValue(project.Category)},
                           {"description", project.Description},
                           {"hasCustomAvatar", project.HasCustomAvatar},
                           {"project", project.Name}};
}

Error writeSettings(std::ostream& out, const client::Project& project) {
  out << fmt::format("Project: {}\nDescription: {}\nCategory: {}\nAccess mode: {}\nAvatar: {}\n",
                     text::PrintableLine(project.Name), text::Printable(project.Description),
                     text::PrintableLine(projectCategoryText(project)), text::PrintableLine(project.AccessMode),
                     project.HasCustomAvatar ? "custom" : "default")
      << std::flush;
  return {};
}

std::unique_ptr<Command> newProjectSettingsUpdateCommand(std::ostream& out) {
  auto command =
      std::make_unique<Command>("update <project-name-or-id>", "Update project metadata and access settings");
  auto options = std::make_shared<UpdateOptions>();
  auto& flags = command->Flags();
  flags.StringVar(&options->description, "description", "", "", "Project description (empty clears it)");
  flags.StringVar(&options->category, "category", "", "", "Project category: game or tool").Choices =
      projectCategories();
  flags.StringVar(&options->accessMode, "access-mode", "", "", "Access mode: public, internal, password, or team")
      .Choices = accessModes;
  flags.BoolVar(&options->passwordStdin, "password-stdin", "", false, "Read the access password from stdin");
  flags.StringVar(&options->avatar, "avatar", "", "", "Upload a PNG, JPEG, or WebP project avatar (max 1 MB)").Kind =
      cli::ValueKind::File;
  flags.BoolVar(&options->removeAvatar, "remove-avatar", "", false, "Remove the custom project avatar");
  addJSONFlag(flags, &options->asJSON);
  command->Args = validateInputsByPresence(
      {"<project-name-or-id>"}, {},
      {"description", "category", "access-mode", "password-stdin", "avatar", "remove-avatar"});
  command->ArgKinds = projectArgument;
  command->Run = [&out, options](Command& self, const std::vector<std::string>& args) {
    return runSettingsUpdate(self, out, *options, args[0]);
  };
  return command;
}

}  // namespace

Error validateAvatarFile(const std::string& path) {
  // Two statuses are taken, the followed target's and the link's own. A path that is itself a
  // link, or whose target is not a regular file, is refused.
  auto info = platform::StatPath(path);
  if (!info) return sdkerrors::Wrapf(info.error(), "invalid avatar file: {}", info.error());
  auto link = platform::LinkStatPath(path);
  if (!link) return sdkerrors::Wrapf(link.error(), "invalid avatar file: {}", link.error());
  if (link->Link || !info->Regular) return sdkerrors::New("avatar must be a regular file");
  // The size must be from 1 byte up to maxAvatarBytes inclusive, so an empty file fails here
  // before any read.
  if (info->Size < 1 || info->Size > maxAvatarBytes) return sdkerrors::New("avatar must be between 1 byte and 1 MB");
  std::string extension = avatarExtension(path);
  if (extension != ".png" && extension != ".jpg" && extension != ".jpeg" && extension != ".webp") {
    return sdkerrors::New("avatar must be a PNG, JPEG, or WebP file");
  }
  auto file = platform::File::OpenReadNoFollow(path);
  if (!file) return sdkerrors::Wrapf(file.error(), "invalid avatar file: {}", file.error());
  // What was opened may no longer be what was examined above.
  auto opened = (*file)->Info();
  if (!opened) return sdkerrors::Wrapf(opened.error(), "invalid avatar file: {}", opened.error());
  if (!opened->Regular) return sdkerrors::New("avatar must be a regular file");
  // The signature is read through the opened handle, not the path, so it comes from the same file
  // whose status was just checked.
  auto header = readHeader(**file);
  if (!header) return sdkerrors::Wrapf(header.error(), "invalid avatar file: {}", header.error());
  if (!signatureMatches(extension, *header)) return sdkerrors::New("avatar file signature is invalid");
  return {};
}

// Show uses the shared builder with settingsJSON and writeSettings. Update is the group's only
// other subcommand.
std::unique_ptr<Command> newProjectSettingsCommand(std::ostream& out) {
  return cli::NewGroup("settings", "Inspect and update project settings", "",
                       newProjectShowingCommand("Show project settings", out, settingsJSON, writeSettings),
                       newProjectSettingsUpdateCommand(out));
}

}  // namespace pelmora::commands
