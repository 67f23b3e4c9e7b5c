#include "transfer/task.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "transfer/digest.h"
#include "transfer/media_types.h"
#include "transfer/actions.h"
#include "transfer/pacing.h"
#include "transfer/workers.h"
#include "text/hex.h"

namespace pelmora::transfer {

namespace {

constexpr auto abortTimeout = std::chrono::seconds(10);
constexpr int maxPartCount = 10000;

// What every step of one file's upload reads.
struct TaskContext {
  const client::Client& api;
  const Settings& settings;
  const ctx::Context& ctx;
  const std::string& sessionID;
  TransferPool& transfers;
  Pacing& pacing;
  OpenFile& place;
  const FileProgressFunc& progress;
  const PartRetryFunc& retried;
  const std::string& path;
  const platform::File& file;
  const platform::FileInfo& firstLook;
  const std::string& contentType;
  bool site;
};

// The byte counts of a file's parts, its parts in flight and its first
// part error, under one mutex that is also held while the file's progress
// callback runs, so the callbacks of one file never overlap.
class PartLedger {
 public:
  PartLedger(std::size_t parts, std::int64_t total, const FileProgressFunc& progress)
      : bytes_(parts, 0), total_(total), progress_(progress) {}

  // Waits until at least `want` more parts fit under `limit` in flight,
  // then counts as many more as fit, `most` at the most, and returns how
  // many; none once a part has failed.
  std::size_t Reserve(std::size_t limit, std::size_t want, std::size_t most) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return inFlight_ + want <= limit || first_; });
    if (first_) return 0;
    const std::size_t taken = std::min(limit - inFlight_, most);
    inFlight_ += taken;
    return taken;
  }

  // The last touch of a finished part job: the file's worker may return as
  // soon as the lock is released.
  void Leave() {
    std::lock_guard lock(mu_);
    --inFlight_;
    changed_.notify_all();
  }

  void WaitForAll() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return inFlight_ == 0; });
  }

  void Report(std::size_t index, std::int64_t bytes, const std::string& phase) {
    std::lock_guard lock(mu_);
    sum_ += bytes - bytes_[index];
    bytes_[index] = bytes;
    progress_(UploadProgress{.Phase = phase, .UploadedBytes = sum_, .TotalBytes = total_});
  }

  // Keeps the first error and stops the other parts; errors that follow
  // from that cancellation are dropped.
  void Fail(const sdkerrors::Error& err, const ctx::Cancel& cancelParts) {
    std::lock_guard lock(mu_);
    if (first_) return;
    first_ = err;
    cancelParts();
    changed_.notify_all();
  }

  sdkerrors::Error FirstError() {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::int64_t> bytes_;
  std::int64_t sum_ = 0;
  const std::int64_t total_;
  const FileProgressFunc& progress_;
  std::size_t inFlight_ = 0;
  sdkerrors::Error first_;
};

nlohmann::json initBody(const std::string& requestID, const std::string& name, const std::string& version, bool site,
                        std::int64_t size, const std::string& contentType) {
  return {{"action", "init"},
          {"request_id", requestID},
          {"version_number", version},
          {"file_size", size},
          {"content_type", contentType},
          {site ? "relative_path" : "filename", name}};
}

sdkerrors::Result<UploadTask> sendInit(const TaskContext& t, const nlohmann::json& body) {
  for (int attempt = 0;; ++attempt) {
    UploadTask task;
    auto err = uploadAction(t.api, t.ctx, t.sessionID, body, client::DecodeInto(task));
    if (!err) return task;
    t.pacing.Note(err);
    if (t.ctx.Done()) return t.ctx.Cause();
    if (!retryUploadAPI(err) || attempt >= t.settings.MaxRetries) return err;
    if (auto slept = t.settings.RetrySleep(t.ctx, retryDelay(attempt + 1))) return slept;
  }
}

bool validTask(const UploadTask& task, const std::string& requestID) {
  return task.ID == requestID && task.PartCount >= 1 && task.PartCount <= maxPartCount && task.PartSize >= 1 &&
         (task.Mode == "single" || task.Mode == "multipart");
}

std::int64_t expectedPartCount(const UploadTask& task, std::int64_t size) {
  if (task.Mode == "single") return 1;
  return size / task.PartSize + (size % task.PartSize != 0 ? 1 : 0);
}

struct ByteRange {
  std::int64_t offset;
  std::int64_t length;
};

ByteRange partRange(const UploadTask& task, std::size_t index, std::int64_t size) {
  if (task.Mode == "single") return {0, size};
  std::int64_t offset = task.PartSize * static_cast<std::int64_t>(index);
  return {offset, std::min(task.PartSize, size - offset)};
}

// The command log's lines about this file's parts name the file.
LogFunc partLog(const TaskContext& t) {
  if (!t.settings.Log) return {};
  return [&t](const std::string& line) { t.settings.Log(fmt::format("[pelmora] {}: {}", t.path, line)); };
}

// URLs for `count` parts from `first` (0-based) in one "parts" request;
// none when that fails in any way, and each part then signs its own as it
// starts, with the retries that has.
std::vector<std::string> signAhead(const TaskContext& t, const ctx::Context& partCtx, const UploadTask& task,
                                   std::size_t first, std::size_t count, const LogFunc& log) {
  std::vector<int> numbers(count);
  for (std::size_t k = 0; k < count; ++k) numbers[k] = static_cast<int>(first + k) + 1;
  SignedParts signedURLs;
  if (auto err = uploadAction(t.api, partCtx, t.sessionID, partsRequest(task.ID, numbers),
                              client::DecodeInto(signedURLs))) {
    t.pacing.Note(err);
    if (log && !partCtx.Done()) {
      log(fmt::format("signing parts {} to {} ahead failed: {}", numbers.front(), numbers.back(), err));
    }
    return {};
  }
  if (signedURLs.URLs.size() < count && count > 1) t.pacing.SignOneByOne();
  if (signedURLs.URLs.size() != count) return {};
  return std::move(signedURLs.URLs);
}

// `digests` receives each part's SHA-256 when the settings ask for digests.
sdkerrors::Result<std::vector<UploadPart>> sendParts(const TaskContext& t, const UploadTask& task,
                                                     std::vector<platform::Digest>& digests) {
  auto [partCtx, cancelParts] = ctx::WithCancel(t.ctx);
  const auto partCount = static_cast<std::size_t>(task.PartCount);
  std::vector<UploadPart> parts(partCount);
  digests.assign(t.settings.Digests ? partCount : 0, platform::Digest{});
  PartLedger ledger(partCount, t.firstLook.Size, t.progress);
  const LogFunc log = partLog(t);
  // A part signed ahead holds its place in the batch's budget until its transfer is over.
  auto submit = [&](std::size_t i, std::string url, bool ahead) {
    t.transfers.Submit([&, i, url = std::move(url), ahead](const client::Client& worker) {
      ByteRange range = partRange(task, i, t.firstLook.Size);
      const int number = static_cast<int>(i) + 1;
      auto etag = uploadTaskPart(
          worker, t.settings, partCtx, t.sessionID, task, number, t.file, range.offset, range.length, t.contentType,
          [&](std::int64_t bytes, const std::string& phase) { ledger.Report(i, bytes, phase); }, log, url, &t.pacing,
          t.retried, digests.empty() ? nullptr : &digests[i]);
      if (etag) {
        parts[i] = UploadPart{.Number = number, .ETag = *etag};
      } else {
        ledger.Fail(etag.error(), cancelParts);
      }
      if (ahead) t.pacing.ReturnPart();
      ledger.Leave();
    });
  };
  for (std::size_t next = 0; next < partCount;) {
    // Ahead, parts are signed in batches of at least half the window, so
    // that the other half keeps the transfers busy while a batch is signed.
    const bool ahead = t.pacing.Ahead();
    const auto window = static_cast<std::size_t>(t.pacing.PartWindow());
    const std::size_t remaining = partCount - next;
    const std::size_t want = ahead ? std::min(remaining, t.pacing.SignBatch(window / 2)) : 1;
    const std::size_t most = ahead ? t.pacing.SignBatch(remaining) : 1;
    const std::size_t count = ledger.Reserve(window, want, most);
    if (count == 0) break;
    if (ahead) t.pacing.TakeParts(count);
    std::vector<std::string> urls = ahead ? signAhead(t, partCtx, task, next, count, log) : std::vector<std::string>{};
    for (std::size_t k = 0; k < count; ++k) {
      submit(next + k, urls.empty() ? std::string() : std::move(urls[k]), ahead);
    }
    next += count;
  }
  ledger.WaitForAll();
  if (auto err = ledger.FirstError()) return err;
  if (t.ctx.Done()) return t.ctx.Cause();
  return parts;
}

// A site file is never reached through a link: one swapped in after the
// walk would publish whatever it points to.
sdkerrors::Result<std::unique_ptr<platform::File>> openUploadFile(const std::string& path, bool site) {
  return site ? platform::File::OpenReadNoFollow(path) : platform::File::OpenRead(path);
}

sdkerrors::Error verifyUnchanged(const TaskContext& t) {
  auto reopened = openUploadFile(t.path, t.site);
  if (!reopened) return reopened.error();
  auto now = (*reopened)->Info();
  if (!now) return now.error();
  if (!platform::SameFile(*now, t.firstLook) || now->Size != t.firstLook.Size ||
      now->ModifiedNanos != t.firstLook.ModifiedNanos) {
    return sdkerrors::Errorf("file changed during upload: {}", t.path);
  }
  return {};
}

sdkerrors::Result<UploadTask> askTask(const TaskContext& t, const nlohmann::json& body) {
  UploadTask reply;
  if (auto err = uploadAction(t.api, t.ctx, t.sessionID, body, client::DecodeInto(reply))) {
    t.pacing.Note(err);
    return err;
  }
  return reply;
}

bool completed(const sdkerrors::Result<UploadTask>& reply) { return reply && reply->Status == "completed"; }

sdkerrors::Result<std::string> confirm(const TaskContext& t, const std::string& taskID,
                                       const std::vector<UploadPart>& parts) {
  nlohmann::json partList = nlohmann::json::array();
  for (const auto& part : parts) partList.push_back(ToJSON(part));
  const nlohmann::json complete = {{"action", "complete"}, {"task_id", taskID}, {"parts", partList}};
  const nlohmann::json status = {{"action", "status"}, {"task_id", taskID}};
  const std::int64_t size = t.firstLook.Size;

  sdkerrors::Error completeErr;
  for (int attempt = 0; attempt <= t.settings.MaxRetries; ++attempt) {
    auto completion = askTask(t, complete);
    if (completed(completion)) {
      t.progress(UploadProgress{.Phase = "completed", .UploadedBytes = size, .TotalBytes = size});
      return taskID;
    }
    completeErr = completion ? sdkerrors::Error() : completion.error();
    if (!t.ctx.Done() && completed(askTask(t, status))) return taskID;
    if (completeErr && !retryUploadAPI(completeErr)) return completeErr;
    if (attempt < t.settings.MaxRetries) {
      if (auto slept = t.settings.RetrySleep(t.ctx, retryDelay(attempt + 1))) return slept;
    }
  }
  // The last error is quoted, not kept as a cause.
  return sdkerrors::Errorf("upload confirmation not resolved; task {}: {}", taskID,
                           completeErr ? completeErr.Message() : "<nil>");
}

// The digest of the file's parts in the form of their upload.
UploadedFile withDigest(UploadedFile file, const UploadTask& task, const std::vector<platform::Digest>& digests) {
  if (digests.empty()) return file;
  if (task.Mode == "single") {
    file.Sha256 = text::Hex(digests.front());
  } else {
    file.Sha256 = compositeDigest(digests);
    file.PartSize = task.PartSize;
  }
  return file;
}

// A file the service already held sent no bytes to hash: only then is it
// read a second time, from disk, for its digest.
sdkerrors::Result<UploadedFile> heldFile(const TaskContext& t, const std::string& taskID) {
  UploadedFile held{.TaskID = taskID, .Bytes = t.firstLook.Size};
  if (!t.settings.Digests) return held;
  UploadDigest digest(0);
  std::vector<char> buffer(256 << 10);
  for (std::int64_t offset = 0; offset < held.Bytes;) {
    if (t.ctx.Done()) return t.ctx.Cause();
    auto read = t.file.ReadAt(buffer.data(), buffer.size(), offset);
    if (!read) return read.error();
    if (*read == 0) return sdkerrors::Errorf("file changed during upload: {}", t.path);
    digest.Update(std::string_view(buffer.data(), *read));
    offset += static_cast<std::int64_t>(*read);
  }
  held.Sha256 = digest.Finish();
  return held;
}

// Everything after the "init" body is built; any failure here is aborted.
sdkerrors::Result<UploadedFile> runTask(const TaskContext& t, const nlohmann::json& init,
                                        const std::string& requestID) {
  auto task = sendInit(t, init);
  if (!task) return task.error();
  if (!validTask(*task, requestID)) return sdkerrors::New("invalid upload task response; check server/CLI versions");
  const std::int64_t size = t.firstLook.Size;
  if (task->Status == "completed") return heldFile(t, task->ID);
  if (task->PartCount != expectedPartCount(*task, t.firstLook.Size)) return sdkerrors::New("invalid upload part count");

  std::vector<platform::Digest> digests;
  auto parts = sendParts(t, *task, digests);
  if (!parts) return parts.error();
  t.place.TransfersDone();
  if (auto err = verifyUnchanged(t)) return err;
  t.progress(UploadProgress{.Phase = "confirming", .UploadedBytes = size, .TotalBytes = size});
  auto confirmed = confirm(t, task->ID, *parts);
  if (!confirmed) return confirmed.error();
  return withDigest(UploadedFile{.TaskID = *confirmed, .Bytes = size}, *task, digests);
}

// Best effort: the task's own failure is what the caller learns.
void abortTask(const client::Client& api, const std::string& sessionID, const std::string& requestID) {
  auto [abortCtx, cancelAbort] = ctx::WithTimeout(ctx::Context::Background(), abortTimeout);
  static_cast<void>(
      uploadAction(api, abortCtx, sessionID, {{"action", "abort"}, {"task_id", requestID}}, client::ReplyDecoder()));
}

sdkerrors::Result<platform::FileInfo> checkedInfo(const platform::File& file, const std::string& path) {
  auto info = file.Info();
  if (!info) return info.error();
  if (!info->Regular || info->Size > maxUploadFileSize) {
    return sdkerrors::Errorf("upload requires a regular file no larger than 5 GiB: {}", path);
  }
  return *info;
}

}  // namespace

sdkerrors::Result<platform::FileInfo> ValidateUploadFile(const std::string& path, bool site) {
  auto file = openUploadFile(path, site);
  if (!file) return file.error();
  return checkedInfo(**file, path);
}

sdkerrors::Result<UploadedFile> uploadTaskFile(const client::Client& api, const Settings& settings,
                                               const ctx::Context& ctx, const std::string& sessionID,
                                               TransferPool& transfers, Pacing& pacing, OpenFile& place,
                                               const FileProgressFunc& progress, const PartRetryFunc& retried,
                                               const std::string& path, const std::string& name,
                                               const std::string& version, bool site,
                                               const std::optional<platform::FileInfo>& listed) {
  // One open file serves the check, the first look and every part.
  auto file = openUploadFile(path, site);
  if (!file) return file.error();
  auto firstLook = checkedInfo(**file, path);
  if (!firstLook) return firstLook.error();
  if (listed && (!platform::SameFile(*firstLook, *listed) || firstLook->Size != listed->Size)) {
    return sdkerrors::Errorf("file changed during upload: {}", path);
  }
  auto requestID = text::RandomHex(16);
  if (!requestID) return requestID.error();
  const std::string contentType = contentTypeFor(name);
  const nlohmann::json init = initBody(*requestID, name, version, site, firstLook->Size, contentType);

  const TaskContext t{api,  settings, ctx,     sessionID, transfers,  pacing,      place,
                      progress, retried, path, **file,  *firstLook, contentType, site};
  auto uploaded = runTask(t, init, *requestID);
  if (!uploaded) abortTask(api, sessionID, *requestID);
  return uploaded;
}

}  // namespace pelmora::transfer
