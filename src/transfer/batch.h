#pragma once

// The transfer engine's public face. UploadBatch uploads a list of files
// into an upload session and returns their task identifiers, which the
// caller submits with the version:
//
//   auto taskIDs = transfer::UploadBatch(api, transfer::Settings{}, ctx, sessionID, inputs, concurrency,
//                                        [&](size_t index, const UploadProgress& p) { ... });
//
// Concurrency 0 means 4; anything outside 1 to 8 after that fails with
// "upload concurrency must be between 1 and 8". The same number bounds the
// PUTs sending bytes at any moment: a batch runs that many transfer workers,
// whatever the number of files and parts. So that no transfer waits on a
// round trip to the service, the next files open and their parts are signed
// while other bytes move (see Pacing): up to three times the concurrency of
// files are open before their last PUT, on five times the concurrency of
// file workers, so that files confirming do not hold the next back. From
// the service's first busy answer on, only the concurrency of files is open
// and each part is signed as it starts. Every input is checked with
// ValidateUploadFile before anything is sent. The first failing file decides the error: the others
// are cancelled and their tasks aborted, and files not yet started never
// start. When the caller's context ends, its cause is returned.
//
// A thread that cannot be started fails the batch before any file starts.
// The progress callback runs on the engine's threads, never twice at once;
// it must return quickly, since the transfer waits for it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "ctx/context.h"
#include "http/transport.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "sdkerrors/error.h"

namespace pelmora::transfer {

using client::Duration;
using platform::ThreadStarter;
class RateLimit;

using RetrySleepFunc = std::function<sdkerrors::Error(const ctx::Context& ctx, Duration duration)>;
// Hands a PUT the clock its stall watchdog reads, one per PUT.
using StallClockSource = std::function<http::StallClock()>;
// Receives a line for the command log; called from several threads at once.
using LogFunc = std::function<void(const std::string& line)>;
// Hears that attempt `attempt` (1-based) of a part failed for `reason` and another follows.
using PartRetryFunc = std::function<void(int part, int attempt, const std::string& reason)>;

// One file the engine uploaded.
struct UploadedFile {
  std::string TaskID;
  std::int64_t Bytes = 0;
  // The SHA-256 of the bytes as they were read for the upload, in hex, when
  // Settings::Digests asks for it; empty otherwise.
  std::string Sha256{};
};

// The engine's steps as they happen, for an event stream; any may be empty.
// They run on the engine's threads, several at once, and must return quickly.
struct Observer {
  // The file at `index` (0-based) opens for its upload.
  std::function<void(std::size_t index)> FileStarted{};
  std::function<void(std::size_t index, int part, int attempt, const std::string& reason)> PartRetried{};
  // The service reports the file completed.
  std::function<void(std::size_t index, const UploadedFile& file)> FileDone{};
};

// Waits for `duration` or until `ctx` ends. After a full wait it returns
// nothing; otherwise the context's cause (its error when it has no cause).
sdkerrors::Error sleepWithContext(const ctx::Context& ctx, Duration duration);

// How the engine guards and retries its transfers.
struct Settings {
  // A PUT that makes no progress for this long is cancelled.
  Duration StallTimeout = std::chrono::seconds(90);
  // What each PUT measures that period by; empty: the steady clock.
  StallClockSource StallClocks{};
  // Retries after the first attempt of each step, so MaxRetries + 1 attempts.
  int MaxRetries = 3;
  // The pause before a retry; it must end early when its context ends.
  RetrySleepFunc RetrySleep = sleepWithContext;
  // A thread that cannot be started fails the batch like any other error.
  ThreadStarter StartThread = platform::SystemThread;
  // Receives why each attempt of a part failed, as it happens; may be empty.
  LogFunc Log{};
  // Hears each file start, retry and finish.
  Observer Events{};
  // Each file's SHA-256 is computed from the bytes read for its upload.
  bool Digests = false;
  // Shared by every PUT of the run, so that together they keep to its rate; empty: no limit.
  std::shared_ptr<RateLimit> RateLimiter{};
};

// One file to upload.
struct UploadInput {
  std::string Path;     // local path
  std::string Name;     // published name: a release file's base name, or a site file's "/"-separated relative path
  std::string Version;  // the version label it belongs to
  bool Site = false;    // a static-site file (sent as relative_path) rather than a release file (filename)
  // What the site walk saw. A site file is opened without following a link
  // and must still be this file, so nothing swapped in since is published.
  std::optional<platform::FileInfo> Listed = std::nullopt;
};

// One progress report about one file. Phases, in order: "uploading" and
// "retrying" (a part starts again, its bytes no longer count, so
// UploadedBytes may fall) in any alternation, then "confirming" and
// "completed", both with UploadedBytes = TotalBytes. A file confirmed
// through "status" ends at "confirming"; a file the service already holds
// reports nothing.
struct UploadProgress {
  std::string Phase;
  std::int64_t UploadedBytes = 0;  // bytes of this file sent so far
  std::int64_t TotalBytes = 0;     // the file's size
};

// Receives the progress of the input at `index` (0-based).
using UploadProgressFunc = std::function<void(std::size_t index, const UploadProgress& progress)>;

// Uploads the files into the session through `api`'s upload-url endpoint
// and its transport, and returns their task identifiers in input order.
sdkerrors::Result<std::vector<std::string>> UploadBatch(const client::Client& api, const Settings& settings,
                                                        const ctx::Context& ctx, const std::string& sessionID,
                                                        const std::vector<UploadInput>& inputs, int concurrency,
                                                        const UploadProgressFunc& progress);

// The concurrency an upload runs with: 0 means 4; anything outside 1 to 8
// then fails with "upload concurrency must be between 1 and 8".
sdkerrors::Result<int> EffectiveConcurrency(int concurrency);

// The upload limit of one file: 5 GiB.
inline constexpr std::int64_t maxUploadFileSize = 5LL << 30;

// Opens the file, takes its metadata through the handle and closes it.
// Anything but a regular file of at most 5 GiB fails with "upload requires
// a regular file no larger than 5 GiB: <path>"; open and stat failures are
// returned as they are ("open <path>: <reason>"). A site file is opened
// without following a link at its end.
sdkerrors::Result<platform::FileInfo> ValidateUploadFile(const std::string& path, bool site = false);

}  // namespace pelmora::transfer
