#include "transfer/task.h"

#include <algorithm>
#include <vector>

#include "transfer/media_types.h"
#include "transfer/actions.h"
#include "transfer/workers.h"
#include "text/hex.h"

namespace pelmora::transfer {

namespace {

constexpr auto abortTimeout = std::chrono::seconds(10);
constexpr int maxPartCount = 10000;

// What every step of one file's upload reads.
struct taskContext {
  const client::Client& api;
  const Settings& settings;
  const ctx::Context& ctx;
  const std::string& sessionID;
  transferSlots& slots;
  int concurrency;
  const fileProgressFunc& progress;
  const std::string& path;
  const platform::File& file;
  const platform::FileInfo& firstLook;
  const std::string& contentType;
};

// The byte counts of a file's parts and its first part error, under one
// mutex that is also held while the file's progress callback runs, so the
// callbacks of one file never overlap.
class partLedger {
 public:
  partLedger(std::size_t parts, std::int64_t total, const fileProgressFunc& progress)
      : bytes_(parts, 0), total_(total), progress_(progress) {}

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
  }

  sdkerrors::Error FirstError() {
    std::lock_guard lock(mu_);
    return first_;
  }

 private:
  std::mutex mu_;
  std::vector<std::int64_t> bytes_;
  std::int64_t sum_ = 0;
  const std::int64_t total_;
  const fileProgressFunc& progress_;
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

sdkerrors::Result<uploadTask> sendInit(const taskContext& t, const nlohmann::json& body) {
  for (int attempt = 0;; ++attempt) {
    uploadTask task;
    auto err = uploadAction(t.api, t.ctx, t.sessionID, body, client::DecodeInto(task));
    if (!err) return task;
    if (t.ctx.Done()) return t.ctx.Cause();
    if (!retryUploadAPI(err) || attempt >= t.settings.MaxRetries) return err;
    if (auto slept = t.settings.RetrySleep(t.ctx, retryDelay(attempt + 1))) return slept;
  }
}

bool validTask(const uploadTask& task, const std::string& requestID) {
  return task.ID == requestID && task.PartCount >= 1 && task.PartCount <= maxPartCount && task.PartSize >= 1 &&
         (task.Mode == "single" || task.Mode == "multipart");
}

std::int64_t expectedPartCount(const uploadTask& task, std::int64_t size) {
  if (task.Mode == "single") return 1;
  return size / task.PartSize + (size % task.PartSize != 0 ? 1 : 0);
}

struct byteRange {
  std::int64_t offset;
  std::int64_t length;
};

byteRange partRange(const uploadTask& task, std::size_t index, std::int64_t size) {
  if (task.Mode == "single") return {0, size};
  std::int64_t offset = task.PartSize * static_cast<std::int64_t>(index);
  return {offset, std::min(task.PartSize, size - offset)};
}

sdkerrors::Result<std::vector<uploadPart>> sendParts(const taskContext& t, const uploadTask& task) {
  auto [partCtx, cancelParts] = ctx::WithCancel(t.ctx);
  const auto partCount = static_cast<std::size_t>(task.PartCount);
  std::vector<uploadPart> parts(partCount);
  partLedger ledger(partCount, t.firstLook.Size, t.progress);
  handoffQueue queue;
  {
    workerGroup workers;
    auto work = [&] {
      // One handle per worker, so its connection is reused part after part.
      http::Transport::Lease connection = t.api.transport->Acquire();
      while (auto index = queue.Take()) {
        byteRange range = partRange(task, *index, t.firstLook.Size);
        auto etag = uploadTaskPart(t.api, t.settings, *connection, partCtx, t.sessionID, task, static_cast<int>(*index) + 1, t.file,
                                   range.offset, range.length, t.contentType, t.slots,
                                   [&, i = *index](std::int64_t bytes, const std::string& phase) {
                                     ledger.Report(i, bytes, phase);
                                   });
        if (!etag) {
          ledger.Fail(etag.error(), cancelParts);
          return;
        }
        parts[*index] = uploadPart{.Number = static_cast<int>(*index) + 1, .ETag = *etag};
      }
    };
    std::size_t workerCount = std::min(partCount, static_cast<std::size_t>(t.concurrency));
    for (std::size_t i = 0; i < workerCount; ++i) workers.Start(work);
    for (std::size_t i = 0; i < partCount; ++i) {
      if (!queue.Put(partCtx, i)) break;
    }
    queue.Close();
  }
  if (auto err = ledger.FirstError()) return err;
  if (t.ctx.Done()) return t.ctx.Cause();
  return parts;
}

sdkerrors::Error verifyUnchanged(const taskContext& t) {
  auto now = platform::StatPath(t.path);
  if (!now) return now.error();
  if (!platform::SameFile(*now, t.firstLook) || now->Size != t.firstLook.Size ||
      now->ModifiedNanos != t.firstLook.ModifiedNanos) {
    return sdkerrors::Errorf("file changed during upload: {}", t.path);
  }
  return {};
}

sdkerrors::Result<uploadTask> askTask(const taskContext& t, const nlohmann::json& body) {
  uploadTask reply;
  if (auto err = uploadAction(t.api, t.ctx, t.sessionID, body, client::DecodeInto(reply))) return err;
  return reply;
}

bool completed(const sdkerrors::Result<uploadTask>& reply) { return reply && reply->Status == "completed"; }

sdkerrors::Result<std::string> confirm(const taskContext& t, const std::string& taskID,
                                       const std::vector<uploadPart>& parts) {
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

// Everything after the "init" body is built; any failure here is aborted.
sdkerrors::Result<std::string> runTask(const taskContext& t, const nlohmann::json& init, const std::string& requestID) {
  auto task = sendInit(t, init);
  if (!task) return task.error();
  if (!validTask(*task, requestID)) return sdkerrors::New("invalid upload task response; check server/CLI versions");
  if (task->Status == "completed") return task->ID;
  if (task->PartCount != expectedPartCount(*task, t.firstLook.Size)) return sdkerrors::New("invalid upload part count");

  auto parts = sendParts(t, *task);
  if (!parts) return parts.error();
  if (auto err = verifyUnchanged(t)) return err;
  const std::int64_t size = t.firstLook.Size;
  t.progress(UploadProgress{.Phase = "confirming", .UploadedBytes = size, .TotalBytes = size});
  return confirm(t, task->ID, *parts);
}

// Best effort: the task's own failure is what the caller learns.
void abortTask(const client::Client& api, const std::string& sessionID, const std::string& requestID) {
  auto [abortCtx, cancelAbort] = ctx::WithTimeout(ctx::Context::Background(), abortTimeout);
  static_cast<void>(
      uploadAction(api, abortCtx, sessionID, {{"action", "abort"}, {"task_id", requestID}}, client::ReplyDecoder()));
}

}  // namespace

sdkerrors::Result<platform::FileInfo> ValidateUploadFile(const std::string& path) {
  auto file = platform::File::OpenRead(path);
  if (!file) return file.error();
  auto info = (*file)->Info();
  if (!info) return info.error();
  if (!info->Regular || info->Size > maxUploadFileSize) {
    return sdkerrors::Errorf("upload requires a regular file no larger than 5 GiB: {}", path);
  }
  return *info;
}

sdkerrors::Result<std::string> uploadTaskFile(const client::Client& api, const Settings& settings,
                                              const ctx::Context& ctx, const std::string& sessionID,
                                              transferSlots& slots, int concurrency,
                                              const fileProgressFunc& progress, const std::string& path,
                                              const std::string& name, const std::string& version, bool site) {
  auto firstLook = ValidateUploadFile(path);
  if (!firstLook) return firstLook.error();
  auto file = platform::File::OpenRead(path);
  if (!file) return file.error();
  auto requestID = text::RandomHex(16);
  if (!requestID) return requestID.error();
  const std::string contentType = contentTypeFor(name);
  const nlohmann::json init = initBody(*requestID, name, version, site, firstLook->Size, contentType);

  const taskContext t{api, settings, ctx, sessionID, slots, concurrency, progress, path, **file, *firstLook, contentType};
  auto taskID = runTask(t, init, *requestID);
  if (!taskID) abortTask(api, sessionID, *requestID);
  return taskID;
}

}  // namespace pelmora::transfer
