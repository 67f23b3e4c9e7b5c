#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "client/client.h"
#include "ctx/context.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "sdkerrors/error.h"
#include "transfer/actions.h"
#include "transfer/batch.h"
#include "transfer/pacing.h"

namespace pelmora::transfer {

// Receives a part's progress: the bytes of this part sent so far, and the
// phase ("uploading", or "retrying" with 0 when an attempt starts over).
using PartProgressFunc = std::function<void(std::int64_t bytes, const std::string& phase)>;

// Sends one part of `task` with up to settings.MaxRetries retries: each
// attempt asks `worker` for a freshly signed URL and PUTs bytes
// [offset, offset + length) of `file` on a connection of `worker`'s
// transport. A file that cannot be read, a URL that cannot be used, or a
// store certificate that fails verification ends the part at once. `log`
// (may be empty) hears why each attempt failed, as it happens; a part that
// runs out of attempts ends with "R2 part <n> failed after <N> attempts:
// <the last attempt's cause>". Returns the part's ETag without quotes
// (empty only in single mode when the store sent none). A URL signed ahead
// serves the first attempt in place of signing one; `pacing` (may be null)
// hears every failed signing call; `retried` (may be empty) every failed
// attempt that another follows. With `digest`, the part's SHA-256 is taken
// from the bytes of the attempt the store took and written there.
[[nodiscard]] sdkerrors::Result<std::string> uploadTaskPart(const client::Client& worker, const Settings& settings,
                                                            const ctx::Context& ctx, const std::string& sessionID,
                                                            const UploadTask& task, int partNumber,
                                                            const platform::File& file, std::int64_t offset,
                                                            std::int64_t length, const std::string& contentType,
                                                            const PartProgressFunc& progress, const LogFunc& log,
                                                            const std::string& signedAhead = "",
                                                            Pacing* pacing = nullptr,
                                                            const PartRetryFunc& retried = PartRetryFunc(),
                                                            platform::Digest* digest = nullptr);

}  // namespace pelmora::transfer
