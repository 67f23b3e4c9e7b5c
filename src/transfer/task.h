#pragma once

#include <functional>
#include <optional>
#include <string>

#include "client/client.h"
#include "ctx/context.h"
#include "sdkerrors/error.h"
#include "transfer/batch.h"
#include "transfer/pacing.h"
#include "transfer/part.h"
#include "transfer/workers.h"

namespace pelmora::transfer {

// Receives one file's progress; calls never overlap.
using FileProgressFunc = std::function<void(const UploadProgress& progress)>;

// Uploads one file as an upload task of the session and returns its task
// identifier and size: "init" (with retries), the parts through `transfers` with at
// most `pacing`'s part window of them signed or in flight, a check that the
// file did not change, and "complete" (or "status") until the service
// reports it completed. `place` is given back after the last PUT while the
// batch runs ahead. A task that fails once its "init" body is built is
// aborted on a fresh context of 10 s, so the abort goes out even after an
// interrupt.
// `retried` (may be empty) hears every part attempt that failed and is tried again.
sdkerrors::Result<UploadedFile> uploadTaskFile(const client::Client& api, const Settings& settings,
                                               const ctx::Context& ctx, const std::string& sessionID,
                                               TransferPool& transfers, Pacing& pacing, OpenFile& place,
                                               const FileProgressFunc& progress, const PartRetryFunc& retried,
                                               const std::string& path,
                                               const std::string& name, const std::string& version, bool site,
                                               const std::optional<platform::FileInfo>& listed = std::nullopt);

}  // namespace pelmora::transfer
