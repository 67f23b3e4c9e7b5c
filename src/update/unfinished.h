#pragma once

#include <optional>
#include <string>
#include <string_view>

// An upgrade whose swap failed after the upgrading process had ended: the
// replacement script leaves a record beside the executable, and the next
// upgrade reports it once.
namespace pelmora::update {

// "<executable>.pelmora-update-failed", UTF-8 text: the version that was
// being installed on the first line, the reason on the lines after it.
std::string failedUpgradeRecordPath(std::string_view executable);

struct UnfinishedUpgrade {
  std::string Version;
  std::string Reason;
};

// Reads the record beside `executable` (its first 4 KiB at most) and removes
// it. Nothing when there is none or it cannot be read as a file.
std::optional<UnfinishedUpgrade> TakeUnfinishedUpgrade(std::string_view executable);

// "the last upgrade to <v> did not finish: <reason>", with the record's text
// escaped so that it prints on one line and cannot drive the terminal.
std::string UnfinishedUpgradeNotice(const UnfinishedUpgrade& unfinished);

}  // namespace pelmora::update
