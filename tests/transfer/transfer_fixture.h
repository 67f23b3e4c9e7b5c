#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "ctx/context.h"
#include "transfer/actions.h"
#include "transfer/batch.h"
#include "fakeservice/fake_service.h"
#include "fakeservice/object_store.h"
#include "support/temp_dir.h"

namespace pelmora::transfertest {

inline constexpr std::int64_t testPartSize = 64 << 10;

// The fake service with a logged-in user, a project and an open upload
// session, a client, and engine settings whose retry pauses are recorded,
// not slept.
class TransferTest : public ::testing::Test {
 protected:
  TransferTest();

  // Engine settings with these values (0 keeps a default).
  transfer::Settings makeSettings(int maxRetries, client::Duration stallTimeout);
  // Stall clocks for the engine's PUTs. Each runs an hour ahead at every
  // reading once the store stalls a PUT that came after the clock was
  // handed out: the watchdog of a stalled PUT fires at its next look, that
  // of any other PUT never does, however slow the machine.
  transfer::StallClockSource StallingStoreClocks();
  // Opens a task for a file of `size` bytes as "init" does; files above the
  // store's single limit go up in parts.
  transfer::UploadTask OpenTask(std::int64_t size);
  // Writes `bytes` into a file of the temporary directory.
  std::string writeFile(const std::string& name, const std::string& bytes);
  std::vector<client::Duration> Sleeps();
  // The upload-url bodies with this action, in the order received.
  std::vector<nlohmann::json> Actions(const std::string& action);
  std::vector<fakeservice::RecordedRequest> Puts();

  testsupport::TempDir dir_;
  fakeservice::FakeService service_;
  std::shared_ptr<client::Client> client_;
  transfer::Settings settings_;
  std::string sessionID_;

 private:
  std::mutex sleepsMu_;
  std::vector<client::Duration> sleeps_;
};

// The system's own words for a missing file that `path` names, as opening it reports them.
std::string MissingFileError(const std::string& path);

}  // namespace pelmora::transfertest
