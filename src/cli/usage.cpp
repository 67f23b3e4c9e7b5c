/*
 * Builds and reports usage errors. The ArgsRule factories return validators that gather every
 * missing positional or flag, surplus argument and "." or ".." identifier into one UsageError
 * message. ReportError prints a usage error followed by the command's help. Any other error
 * becomes one prefixed line, plus its log path when one is attached. The two flag tests differ in
 * what counts as given: hasFlagValue needs a non-blank value, while hasFlagPresence needs the flag
 * set, and true for a boolean.
 */
#include "cli/usage.h"

#include <algorithm>

#include "sdkerrors/values.h"
#include "text/quote.h"

namespace pelmora::cli {

using sdkerrors::Error;

namespace {

std::string join(const std::vector<std::string>& items, const std::string& separator) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) joined += (i > 0 ? separator : "") + items[i];
  return joined;
}

std::vector<std::string> missingInputs(Command& command, const std::vector<std::string>& args,
                                       const std::vector<std::string>& positionalNames,
                                       const std::vector<std::string>& requiredFlags, const FlagTest& flagTest,
                                       const std::vector<std::string>& oneOf) {
  std::vector<std::string> missing;
  // Names every positional from the first absent one on; e.g. names {project, version} with one
  // argument report "version".
  for (size_t i = args.size(); i < positionalNames.size(); ++i) missing.push_back(positionalNames[i]);
  for (const auto& flag : requiredFlags) {
    if (!flagTest(command, flag)) missing.push_back("--" + flag);
  }
  if (oneOf.empty()) return missing;
  // One satisfied flag from oneOf is enough; otherwise they are reported together as "--a or --b".
  for (const auto& flag : oneOf) {
    if (flagTest(command, flag)) return missing;
  }
  std::vector<std::string> group;
  for (const auto& flag : oneOf) group.push_back("--" + flag);
  missing.push_back(join(group, " or "));
  return missing;
}

// Flags whose value names a resource in a request path.
constexpr const char* identifierFlags[] = {"project", "channel"};

// These would act as path segments in a request path.
bool isDotSegment(const std::string& value) { return value == "." || value == ".."; }

// "." and ".." given as a name or ID, each as "invalid <name> \"..\"".
std::vector<std::string> dotIdentifiers(Command& command, const std::vector<std::string>& args,
                                        const std::vector<std::string>& positionalNames) {
  std::vector<std::string> invalid;
  // Only arguments that have a name are checked; surplus ones are reported separately.
  for (size_t i = 0; i < std::min(args.size(), positionalNames.size()); ++i) {
    if (isDotSegment(args[i])) invalid.push_back("invalid " + positionalNames[i] + " " + text::Quote(args[i]));
  }
  for (const char* name : identifierFlags) {
    const Flag* flag = command.LookupFlag(name);
    // Only values set on the command line are checked, not defaults.
    if (flag == nullptr || !flag->Changed) continue;
    std::string value = flag->Value->String();
    if (isDotSegment(value)) invalid.push_back(std::string("invalid --") + name + " " + text::Quote(value));
  }
  return invalid;
}

}  // namespace

bool RenderUsageError(const Error& err, std::ostream& out) {
  const UsageError* found = err.Find<UsageError>();
  if (found == nullptr) return false;
  // The message, a blank line, then the command's full help.
  out << ReportedText(err) << "\n\n" << found->command().Help() << std::flush;
  return true;
}

std::string ReportedText(const Error& err) {
  // A usage error's message is shown without passing through text::Printable.
  if (const UsageError* found = err.Find<UsageError>()) return "[pelmora] " + found->Message();
  // Error texts carry server replies: shown, never acted on by the terminal.
  std::string report = text::Printable(err.Message());
  // Prevents a doubled prefix on messages that already start with it.
  if (report.rfind("[pelmora]", 0) != 0) report = "[pelmora] " + report;
  return report;
}

void ReportError(const Error& err, std::ostream& out) {
  if (RenderUsageError(err, out)) return;
  out << ReportedText(err) << "\n";
  std::string logPath = sdkerrors::GetLogPath(err);
  if (!logPath.empty()) out << "[pelmora] Log: " << logPath << "\n";
  out << std::flush;
}

Error noPositionalArgs(Command& command, const std::vector<std::string>& args) {
  if (args.empty()) return {};
  return newUsageError(command, "unexpected arguments: {}", join(args, ", "));
}

bool hasFlagValue(Command& command, const std::string& flagName) {
  const Flag* flag = command.LookupFlag(flagName);
  if (flag == nullptr || !flag->Changed) return false;
  std::string value = text::TrimSpace(flag->Value->String());
  // A blank value, or "[]" from an empty list flag, counts as not given.
  return !value.empty() && value != "[]";
}

bool hasFlagPresence(Command& command, const std::string& flagName) {
  const Flag* flag = command.LookupFlag(flagName);
  if (flag == nullptr || !flag->Changed) return false;
  // A boolean set to false, as in --yes=false, counts as absent.
  return !flag->Value->IsBool() || flag->Value->String() == "true";
}

ArgsRule validateInputsWithFlagCheck(std::vector<std::string> positionalNames, std::vector<std::string> requiredFlags,
                                     FlagTest flagTest, std::vector<std::string> oneOf) {
  return [positionalNames = std::move(positionalNames), requiredFlags = std::move(requiredFlags),
          flagTest = std::move(flagTest), oneOf = std::move(oneOf)](Command& command,
                                                                    const std::vector<std::string>& args) -> Error {
    // All problems go into one message, joined with "; ".
    std::vector<std::string> problems;
    auto missing = missingInputs(command, args, positionalNames, requiredFlags, flagTest, oneOf);
    if (!missing.empty()) problems.push_back("missing required inputs: " + join(missing, ", "));
    if (args.size() > positionalNames.size()) {
      std::vector<std::string> surplus(args.begin() + static_cast<std::ptrdiff_t>(positionalNames.size()), args.end());
      problems.push_back("unexpected arguments: " + join(surplus, ", "));
    }
    for (auto& invalid : dotIdentifiers(command, args, positionalNames)) problems.push_back(std::move(invalid));
    if (problems.empty()) return {};
    return newUsageError(command, "{}", join(problems, "; "));
  };
}

ArgsRule validateInputs(std::vector<std::string> positionalNames, std::vector<std::string> requiredFlags,
                        std::vector<std::string> oneOf) {
  return validateInputsWithFlagCheck(std::move(positionalNames), std::move(requiredFlags), hasFlagValue,
                                     std::move(oneOf));
}

ArgsRule validateInputsByPresence(std::vector<std::string> positionalNames, std::vector<std::string> requiredFlags,
                                  std::vector<std::string> oneOf) {
  return validateInputsWithFlagCheck(std::move(positionalNames), std::move(requiredFlags), hasFlagPresence,
                                     std::move(oneOf));
}

}  // namespace pelmora::cli
