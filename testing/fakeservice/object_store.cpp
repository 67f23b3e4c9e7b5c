/*
 * Implements the upload side of the service: the session's upload-url actions (init, parts,
 * complete, status, abort) and the PUTs sent to the signed URLs they hand out. Tasks live in
 * memory by request ID; a signed URL names the task, the part and an expiry under an HMAC with a
 * per-store secret. Each PUT writes its body at its part's offset in one staging file per task and
 * records an MD5 ETag, and complete checks every part before moving the file into objects.
 * Scripted faults, taken first-match in order, can fail, stall, slow or gather PUTs and actions.
 * mu_ guards all shared state; the API state is consulted without it.
 */
#include "fakeservice/object_store.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "fakeservice/api_state.h"
#include "fakeservice/fake_service.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/utf8_path.h"
#include "text/hex.h"

namespace pelmora::fakeservice {

namespace {

using JSON = nlohmann::json;

// 5 << 30 is 5 GiB, 5368709120 bytes.
constexpr std::int64_t maxFileSize = 5LL << 30;
// Bodies arrive in small pieces; writing them in larger blocks keeps the
// store from being the bottleneck of a benchmark.
constexpr size_t writeBlockSize = 1 << 20;

std::string randomHex(size_t bytes) {
  auto text = text::RandomHex(bytes);
  // A failing random source throws, so callers never get an empty ID, secret or request ID.
  if (!text) throw std::runtime_error(text.error().Message());
  return *text;
}

// Only lowercase digits qualify, the same set the /r2/ route pattern accepts for task IDs.
bool isRequestID(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Whole seconds since the epoch, the unit of X-Expires.
std::int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Escapes just the four characters that matter inside element text; apostrophes pass through.
std::string xmlEscape(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '&': escaped += "&amp;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped.push_back(c);
    }
  }
  return escaped;
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

JSON apiError(const std::string& code, const std::string& message) {
  return {{"error", {{"code", code}, {"message", message}}}};
}

// With neither code nor message set, only the status is sent, with no XML body. RequestId is 16
// random hex digits per reply.
void replyXMLError(httplib::Response& res, int status, const std::string& code, const std::string& message) {
  res.status = status;
  if (code.empty() && message.empty()) return;
  res.set_content(fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<Error><Code>{}</Code><Message>{}</Message><RequestId>{}</RequestId></Error>",
                              xmlEscape(code), xmlEscape(message), randomHex(8)),
                  "application/xml");
}

// Reads the rest of the body, so the kept-alive connection stays usable.
void drain(const httplib::ContentReader& reader) {
  // Returning true from each piece keeps the reader going to the end of the body.
  reader([](const char*, size_t) { return true; });
}

// Announces a one-byte body and fails to send it: the client sees the
// connection close mid-answer.
// How much a slow store reads between its pauses.
constexpr std::int64_t slowReadStep = 64 << 10;

void dropConnection(httplib::Response& res) {
  res.status = 200;
  res.set_header("Connection", "close");
  res.set_content_provider(1, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
}

// Writes a stream of pieces at consecutive offsets in large blocks.
class BlockWriter {
 public:
  BlockWriter(platform::OutputFile& file, std::int64_t offset) : file_(file), offset_(offset) {
    block_.reserve(writeBlockSize);
  }

  // Returns true while the block is still short of writeBlockSize, otherwise the result of
  // flushing it; false means a write failed.
  bool Add(const char* data, size_t size) {
    block_.insert(block_.end(), data, data + size);
    return block_.size() < writeBlockSize || Flush();
  }

  bool Flush() {
    // WriteAt signals failure with a truthy result; the offset and block are left as they were in
    // that case.
    if (file_.WriteAt(std::string_view(block_.data(), block_.size()), offset_)) return false;
    offset_ += static_cast<std::int64_t>(block_.size());
    block_.clear();
    return true;
  }

 private:
  platform::OutputFile& file_;
  std::int64_t offset_;
  std::vector<char> block_;
};

JSON taskJSON(const UploadTask& task) {
  return {{"task_id", task.id},       {"storage_key", task.storageKey}, {"mode", task.mode},
          {"part_size", task.partSize}, {"part_count", task.partCount},   {"status", task.status}};
}

// Single uploads send the whole file. For a 25 MiB file in 10 MiB parts, part 3 starts at 20 MiB
// and is min(10, 25 − 20) = 5 MiB.
std::int64_t expectedPartSize(const UploadTask& task, int part) {
  if (task.mode == "single") return task.fileSize;
  std::int64_t offset = task.partSize * (part - 1);
  return std::min(task.partSize, task.fileSize - offset);
}

// The text member `key`, or "" when it is missing or not text.
std::string textMember(const JSON& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

// A PUT fault answering 403 AccessDenied, as an object store does once a URL is past its expiry,
// for `times` PUTs.
PutFault ExpiredURLFault(int times) {
  return {.action = PutFaultAction::Reply, .status = 403, .code = "AccessDenied", .message = "Request has Expired", .times = times};
}

// Single uploads use part 1 at offset 0.
struct ObjectStore::PutTarget {
  std::string taskID;
  int part = 1;
  std::int64_t offset = 0;
};

// Counts a PUT as in flight for as long as its handler runs.
class ObjectStore::InFlight {
 public:
  // A new peak wakes every PUT waiting in gather so it can check its threshold.
  explicit InFlight(ObjectStore& store) : store_(store) {
    std::lock_guard lock(store_.mu_);
    if (++store_.inFlight_ > store_.peakInFlight_) {
      store_.peakInFlight_ = store_.inFlight_;
      store_.peakRose_.notify_all();
    }
  }
  // Only the current count drops; the peak stays until ResetPeak.
  ~InFlight() {
    std::lock_guard lock(store_.mu_);
    --store_.inFlight_;
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  ObjectStore& store_;
};

// The secret is random per store, so URLs signed by one instance never verify in another.
ObjectStore::ObjectStore(FakeService& service)
    : service_(service), root_(service.DataDir() / "store"), secret_(randomHex(32)) {
  std::filesystem::create_directories(root_ / "staging");
  std::filesystem::create_directories(root_ / "objects");
}

// The PUT route takes a content reader, so bodies stream into the staging file instead of being
// buffered; the pattern admits only 32 lowercase hex digits.
void ObjectStore::Mount(httplib::Server& server) {
  server.Post(R"(/api/sessions/([^/]+)/upload-url)",
              [this](const httplib::Request& req, httplib::Response& res) { handleAction(req, res); });
  server.Put(R"(/r2/([0-9a-f]{32}))",
             [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
               handlePut(req, res, reader);
             });
}

// Tasks copy the part size and single limit when created, and URLs read the lifetime when signed,
// so a change affects only later tasks and URLs.
void ObjectStore::Configure(StoreOptions options) {
  std::lock_guard lock(mu_);
  options_ = options;
}

// Appended after earlier faults; takePutFault uses the first one that matches.
void ObjectStore::ScriptPut(PutFault fault) {
  std::lock_guard lock(mu_);
  putFaults_.push_back(std::move(fault));
}

void ObjectStore::ScriptAction(ActionFault fault) {
  std::lock_guard lock(mu_);
  actionFaults_.push_back(std::move(fault));
}

// Returns a copy, so later changes to the task are not seen through it.
std::optional<UploadTask> ObjectStore::Task(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  return it->second;
}

std::vector<UploadTask> ObjectStore::Tasks() const {
  std::lock_guard lock(mu_);
  std::vector<UploadTask> tasks;
  for (const auto& entry : tasks_) tasks.push_back(entry.second);
  return tasks;
}

// A file appears here only once complete has renamed the staging file.
std::filesystem::path ObjectStore::ObjectPath(const std::string& id) const { return root_ / "objects" / id; }

void ObjectStore::CorruptServed(const std::string& name) {
  std::lock_guard lock(mu_);
  corruptServed_.insert(name);
}

bool ObjectStore::ServedCorrupted(const std::string& name) const {
  std::lock_guard lock(mu_);
  return corruptServed_.contains(name);
}

// Every PUT is listed, including rejected and faulted ones, because handlePut records before
// checking.
std::vector<RecordedRequest> ObjectStore::Puts() const {
  std::lock_guard lock(mu_);
  return puts_;
}

// Holds only bodies that parsed as JSON objects; an empty `action` returns them all.
std::vector<JSON> ObjectStore::ActionRequests(const std::string& action) const {
  std::lock_guard lock(mu_);
  std::vector<JSON> matching;
  for (const auto& body : actionRequests_) {
    if (action.empty() || textMember(body, "action") == action) matching.push_back(body);
  }
  return matching;
}

int ObjectStore::PutsInFlight() const {
  std::lock_guard lock(mu_);
  return inFlight_;
}

int ObjectStore::PeakPutsInFlight() const {
  std::lock_guard lock(mu_);
  return peakInFlight_;
}

void ObjectStore::ResetPeak() {
  std::lock_guard lock(mu_);
  // Set to the current count rather than zero, so a later peak measures only from PUTs running
  // now.
  peakInFlight_ = inFlight_;
}

// Raised once per PUT that took a Stall fault and not lowered when the stall ends.
int ObjectStore::PutsStalled() const {
  std::lock_guard lock(mu_);
  return stalledPuts_;
}

// Forces single mode with one part whatever the size, with no session check; the URL carries no
// partNumber.
std::string ObjectStore::OpenSingleUpload(const std::string& sessionID, const std::string& name, std::int64_t size) {
  std::string id = randomHex(16);
  UploadTask task = newTask(id, sessionID, name, size);
  task.mode = "single";
  task.partCount = 1;
  {
    std::lock_guard lock(mu_);
    tasks_[id] = task;
  }
  return signedURL(id, 0);
}

// ---- upload-url actions ----

void ObjectStore::handleAction(const httplib::Request& req, httplib::Response& res) {
  // Authorization comes first, so refused callers have neither their body recorded nor a fault
  // consumed.
  std::string sessionID = req.matches[1].str();
  if (auto refusal = refuseCaller(req, sessionID)) {
    res.status = refusal->first;
    res.set_content(refusal->second.dump(), "application/json");
    return;
  }
  JSON body = JSON::parse(req.body, nullptr, false);
  if (body.is_object()) {
    std::lock_guard lock(mu_);
    actionRequests_.push_back(body);
  }
  int status = 200;
  JSON reply;
  if (!body.is_object()) {
    status = 400;
    reply = apiError("INVALID_REQUEST", "the body must be a JSON object");
  } else if (auto fault = takeActionFault(textMember(body, "action"))) {
    if (fault->status != 0) {
      // With handleFirst the action takes effect, for example completing the task, yet the client
      // sees the scripted error and the real reply is discarded.
      if (fault->handleFirst) runAction(sessionID, body, status);
      status = fault->status;
      reply = apiError(fault->code, "scripted failure of " + fault->action);
    } else {
      reply = runAction(sessionID, body, status);
      // A fault with status 0 lets the action run and then rewrites its successful reply.
      if (fault->edit) fault->edit(reply);
    }
  } else {
    reply = runAction(sessionID, body, status);
  }
  res.status = status;
  res.set_content(reply.dump(), "application/json");
}

// Asks the API's state without holding mu_: it takes its own lock and may
// call back into the store.
std::optional<std::pair<int, JSON>> ObjectStore::refuseCaller(const httplib::Request& req,
                                                              const std::string& sessionID) const {
  const std::string bearer = "Bearer ";
  std::string authorization = req.get_header_value("Authorization");
  // Only an exact "Bearer " prefix yields a token; any other header sends an empty token to
  // SessionAccess.
  std::string token = authorization.rfind(bearer, 0) == 0 ? authorization.substr(bearer.size()) : "";
  switch (service_.API().SessionAccess(token, sessionID)) {
    case Access::Allowed:
      return std::nullopt;
    case Access::Unauthenticated:
      return std::pair{401, apiError("UNAUTHORIZED", "a valid bearer token is required")};
    case Access::Forbidden:
      return std::pair{403, apiError("FORBIDDEN", "the session belongs to someone else")};
    case Access::Unknown:
      break;
  }
  // Reached for Access::Unknown: the session is reported as not found.
  return std::pair{404, apiError("SESSION_NOT_FOUND", "session not found")};
}

// Each action sets `status` itself; an absent or non-text action is reported as unknown.
JSON ObjectStore::runAction(const std::string& sessionID, const JSON& body, int& status) {
  std::string action = textMember(body, "action");
  if (action == "init") return initTask(sessionID, body, status);
  if (action == "parts") return signParts(sessionID, body, status);
  if (action == "complete") return completeTask(sessionID, body, status);
  if (action == "status") return taskStatus(sessionID, body, status);
  if (action == "abort") return abortTask(sessionID, body, status);
  status = 400;
  return apiError("UNKNOWN_ACTION", "unknown action " + action);
}

JSON ObjectStore::initTask(const std::string& sessionID, const JSON& body, int& status) {
  std::string id = textMember(body, "request_id");
  std::string filename = textMember(body, "filename");
  std::string relativePath = textMember(body, "relative_path");
  auto size = body.find("file_size");
  // Every early return below is a 400 unless it sets another status.
  status = 400;
  if (!isRequestID(id)) return apiError("INVALID_REQUEST", "request_id must be 32 lowercase hexadecimal digits");
  if (size == body.end() || !size->is_number_integer() || size->get<std::int64_t>() < 0) {
    return apiError("INVALID_REQUEST", "file_size must be a non-negative integer");
  }
  if (size->get<std::int64_t>() > maxFileSize) return apiError("FILE_TOO_LARGE", "files are limited to 5 GiB");
  // Rejects both names given and both missing.
  if (filename.empty() == relativePath.empty()) {
    return apiError("INVALID_REQUEST", "exactly one of filename and relative_path is required");
  }
  // Only presence is checked; a non-text value is stored as "".
  if (!body.contains("version_number") || !body.contains("content_type")) {
    return apiError("INVALID_REQUEST", "version_number and content_type are required");
  }

  UploadTask task = newTask(id, sessionID, filename.empty() ? relativePath : filename, size->get<std::int64_t>());
  task.site = !relativePath.empty();
  task.versionNumber = textMember(body, "version_number");
  task.contentType = textMember(body, "content_type");

  // Taken after newTask, which locks mu_ itself.
  std::lock_guard lock(mu_);
  // Repeating init with the same request_id in the same session returns the existing task
  // unchanged, ignoring the new size and names.
  auto [existing, inserted] = tasks_.try_emplace(id, task);
  if (!inserted && existing->second.sessionID != sessionID) {
    status = 409;
    return apiError("TASK_CONFLICT", "the request_id belongs to another session");
  }
  status = 200;
  return taskJSON(existing->second);
}

// The caller holds mu_. A task of another session looks missing, so the reply is 404 rather than
// 403.
UploadTask* ObjectStore::findTask(const std::string& sessionID, const JSON& body) {
  auto it = tasks_.find(textMember(body, "task_id"));
  if (it == tasks_.end() || it->second.sessionID != sessionID) return nullptr;
  return &it->second;
}

JSON ObjectStore::signParts(const std::string& sessionID, const JSON& body, int& status) {
  std::string id = textMember(body, "task_id");
  auto numbers = body.find("part_numbers");
  status = 400;
  if (numbers == body.end() || !numbers->is_array()) return apiError("INVALID_REQUEST", "part_numbers must be an array");

  UploadTask task;
  {
    std::lock_guard lock(mu_);
    const UploadTask* found = findTask(sessionID, body);
    if (!found) {
      status = 404;
      return apiError("TASK_NOT_FOUND", "no upload task " + id);
    }
    // Copied so the lock is released before signing, because signedURL takes mu_ again.
    task = *found;
  }
  if (task.status != "pending") {
    status = 409;
    return apiError("TASK_CLOSED", "the upload task is " + task.status);
  }
  JSON parts = JSON::array();
  for (const auto& number : *numbers) {
    // One bad number fails the whole request with the 400 set above.
    if (!number.is_number_integer() || number.get<int>() < 1 || number.get<int>() > task.partCount) {
      return apiError("INVALID_PART_NUMBER", "part numbers run from 1 to the part count");
    }
    int part = number.get<int>();
    // Single tasks are signed for part 0 even when asked for part 1, matching the URL
    // OpenSingleUpload hands out.
    parts.push_back({{"part_number", part}, {"url", signedURL(id, task.mode == "single" ? 0 : part)}});
  }
  status = 200;
  return {{"parts", parts}};
}

JSON ObjectStore::completeTask(const std::string& sessionID, const JSON& body, int& status) {
  std::string id = textMember(body, "task_id");
  auto parts = body.find("parts");
  status = 400;
  if (parts == body.end() || !parts->is_array()) return apiError("INVALID_REQUEST", "parts must be an array");

  std::lock_guard lock(mu_);
  UploadTask* found = findTask(sessionID, body);
  if (!found) {
    status = 404;
    return apiError("TASK_NOT_FOUND", "no upload task " + id);
  }
  UploadTask& task = *found;
  // Completing again is answered with the task as it stands, so a retried complete succeeds.
  if (task.status == "completed") {
    status = 200;
    return taskJSON(task);
  }
  if (task.status != "pending") {
    status = 409;
    return apiError("TASK_CLOSED", "the upload task is " + task.status);
  }
  // Entries must run 1 to n in order, keyed "partNumber"; a missing key reads as 0 and never
  // matches.
  if (static_cast<int>(parts->size()) != task.partCount) {
    return apiError("INVALID_PARTS", fmt::format("expected {} parts, got {}", task.partCount, parts->size()));
  }
  for (int part = 1; part <= task.partCount; ++part) {
    const JSON& entry = (*parts)[part - 1];
    auto stored = task.etags.find(part);
    if (!entry.is_object() || entry.value("partNumber", 0) != part) {
      return apiError("INVALID_PARTS", fmt::format("entry {} must be part {}", part - 1, part));
    }
    if (stored == task.etags.end() || task.partSizes[part] != expectedPartSize(task, part)) {
      return apiError("INVALID_PARTS", fmt::format("part {} was not uploaded in full", part));
    }
    std::string etag = textMember(entry, "etag");
    // A single upload may leave the ETag out; multipart entries must repeat the one the PUT
    // returned.
    bool etagOptional = task.mode == "single" && etag.empty();
    if (!etagOptional && etag != stored->second) {
      return apiError("INVALID_PARTS", fmt::format("part {}: ETag {} does not match", part, etag));
    }
  }

  std::filesystem::path staging = stagingPath(id);
  std::error_code failure;
  // Sets the file to exactly fileSize bytes, then moves it into objects; mu_ stays held so no PUT
  // can record a part meanwhile.
  std::filesystem::resize_file(staging, static_cast<std::uintmax_t>(task.fileSize), failure);
  if (!failure) std::filesystem::rename(staging, ObjectPath(id), failure);
  if (failure) {
    status = 500;
    return apiError("STORE_FAILED", failure.message());
  }
  task.status = "completed";
  status = 200;
  return taskJSON(task);
}

JSON ObjectStore::taskStatus(const std::string& sessionID, const JSON& body, int& status) {
  std::lock_guard lock(mu_);
  const UploadTask* task = findTask(sessionID, body);
  if (!task) {
    status = 404;
    return apiError("TASK_NOT_FOUND", "no such upload task");
  }
  status = 200;
  return taskJSON(*task);
}

// Aborting an aborted task succeeds again. A missing staging file is ignored. Later PUTs get
// NoSuchUpload because the task is no longer pending.
JSON ObjectStore::abortTask(const std::string& sessionID, const JSON& body, int& status) {
  std::lock_guard lock(mu_);
  UploadTask* found = findTask(sessionID, body);
  if (!found) {
    status = 404;
    return apiError("TASK_NOT_FOUND", "no such upload task");
  }
  UploadTask& task = *found;
  if (task.status == "completed") {
    status = 409;
    return apiError("TASK_COMPLETED", "a completed upload cannot be aborted");
  }
  task.status = "aborted";
  task.etags.clear();
  task.partSizes.clear();
  std::error_code ignored;
  std::filesystem::remove(stagingPath(task.id), ignored);
  status = 200;
  return taskJSON(task);
}

// ---- PUTs to signed URLs ----

void ObjectStore::handlePut(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader) {
  InFlight counted(*this);
  record(req);
  std::string partText = req.get_param_value("partNumber");
  // No partNumber counts as part 1, so part-1 faults also hit single uploads; non-numeric text
  // reads as 0 and matches only faults for any part.
  auto fault = takePutFault(partText.empty() ? 1 : std::atoi(partText.c_str()));
  if (fault && answeredByFault(*fault, req, res, reader)) return;

  auto target = checkPut(req, res, reader);
  if (!target) return;
  bool slow = fault && fault->action == PutFaultAction::SlowRead;
  storeBody(*target, res, reader, !(fault && fault->action == PutFaultAction::OmitETag),
            slow ? fault->delay : std::chrono::milliseconds::zero());
  // Delay and Gather hold the reply after the body is stored, so the data is saved while the
  // client waits.
  if (fault && fault->action == PutFaultAction::Delay) service_.Stall(fault->delay);
  if (fault && fault->action == PutFaultAction::Gather) gather(*fault);
}

// Each PUT that took a Gather fault waits until the peak reaches fault.inFlight. With inFlight 4,
// the first three wait and the fourth wakes them all, then each stalls for fault.delay. After 30
// seconds it stalls anyway.
void ObjectStore::gather(const PutFault& fault) {
  // Bounded, so that a client that never gathers them fails its test instead of hanging it.
  constexpr auto gatherLimit = std::chrono::seconds(30);
  {
    std::unique_lock lock(mu_);
    peakRose_.wait_for(lock, gatherLimit, [&] { return peakInFlight_ >= fault.inFlight; });
  }
  service_.Stall(fault.delay);
}

bool ObjectStore::answeredByFault(const PutFault& fault, const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
  // Returns true when the fault has answered the PUT itself; the other actions only change how it
  // is stored.
  switch (fault.action) {
    case PutFaultAction::Reply:
      drain(reader);
      replyXMLError(res, fault.status, fault.code, fault.message);
      return true;
    case PutFaultAction::Stall:
      {
        std::lock_guard lock(mu_);
        ++stalledPuts_;
      }
      // Holds the handler without reading the body until ClearFaults, shutdown or an hour, then
      // drops the connection.
      service_.Stall(std::chrono::hours(1));
      dropConnection(res);
      return true;
    case PutFaultAction::DropMidBody: {
      // Reads until about half of Content-Length has arrived: 5 bytes gives half 3, and the reader
      // stops once 3 or more are seen, possibly more if one piece overshoots.
      std::int64_t half = (std::atoll(req.get_header_value("Content-Length").c_str()) + 1) / 2;
      std::int64_t seen = 0;
      reader([&](const char*, size_t size) { return (seen += static_cast<std::int64_t>(size)) < half; });
      dropConnection(res);
      return true;
    }
    case PutFaultAction::Delay:
    case PutFaultAction::OmitETag:
    case PutFaultAction::SlowRead:
    case PutFaultAction::Gather:
      return false;
  }
  return false;
}

std::optional<ObjectStore::PutTarget> ObjectStore::checkPut(const httplib::Request& req, httplib::Response& res,
                                                            const httplib::ContentReader& reader) {
  // Each rejection drains the body first so the connection can carry the next request.
  auto reject = [&](int status, const std::string& code, const std::string& message) {
    drain(reader);
    replyXMLError(res, status, code, message);
    return std::nullopt;
  };
  // As S3 does: a body must come with its length, not in chunks.
  if (!req.has_header("Content-Length")) {
    return reject(411, "MissingContentLength", "You must provide the Content-Length HTTP header.");
  }
  std::string taskID = req.matches[1].str();
  std::string partText = req.get_param_value("partNumber");
  // Single-upload URLs carry no partNumber, signed as part 0.
  int signedPart = partText.empty() ? 0 : std::atoi(partText.c_str());
  std::int64_t expires = std::atoll(req.get_param_value("X-Expires").c_str());
  // The signature is checked before the expiry, so an altered X-Expires yields
  // SignatureDoesNotMatch rather than AccessDenied.
  if (req.get_param_value("X-Signature") != signature(taskID, signedPart, expires)) {
    return reject(403, "SignatureDoesNotMatch",
                  "The request signature we calculated does not match the signature you provided.");
  }
  if (expires < unixNow()) return reject(403, "AccessDenied", "Request has expired");

  std::lock_guard lock(mu_);
  auto it = tasks_.find(taskID);
  if (it == tasks_.end() || it->second.status != "pending") {
    return reject(404, "NoSuchUpload", "The specified upload does not exist.");
  }
  const UploadTask& task = it->second;
  bool single = task.mode == "single";
  // Single uploads must come without partNumber; multipart ones need 1 to partCount.
  if (single ? signedPart != 0 : signedPart < 1 || signedPart > task.partCount) {
    return reject(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive.");
  }
  int part = single ? 1 : signedPart;
  std::int64_t size = expectedPartSize(task, part);
  // Content-Length must equal the part's exact size, as in the 25 MiB example: 5 MiB for part 3.
  if (std::atoll(req.get_header_value("Content-Length").c_str()) != size) {
    return reject(400, "InvalidArgument", fmt::format("Content-Length must be {} for part {}.", size, part));
  }
  // Part 3 of 10 MiB parts lands at offset 20 MiB.
  return PutTarget{.taskID = taskID, .part = part, .offset = task.partSize * (part - 1)};
}

void ObjectStore::storeBody(const PutTarget& target, httplib::Response& res, const httplib::ContentReader& reader,
                            bool withETag, std::chrono::milliseconds pause) {
  // Existing contents are kept, so parts from separate PUTs fill one shared staging file.
  auto file =
      platform::OutputFile::Open(platform::UTF8FromPath(stagingPath(target.taskID)), platform::Existing::Keep, 0644);
  if (!file) {
    drain(reader);
    replyXMLError(res, 500, "InternalError", "cannot open the staging file");
    return;
  }
  platform::Md5 digest;
  BlockWriter writer(**file, target.offset);
  std::int64_t size = 0;
  std::int64_t sincePause = 0;
  bool written = true;
  bool received = reader([&](const char* data, size_t length) {
    digest.Update(std::string_view(data, length));
    size += static_cast<std::int64_t>(length);
    // After a write failure the reader keeps going, so the body is still consumed before the 500.
    written = written && writer.Add(data, length);
    sincePause += static_cast<std::int64_t>(length);
    // With a pause set, sleeps after each 64 KiB received to imitate a slow store.
    if (pause > std::chrono::milliseconds::zero() && sincePause >= slowReadStep) {
      std::this_thread::sleep_for(pause);
      sincePause = 0;
    }
    return true;
  });
  // An interrupted body gets a bare 400 and no part is recorded.
  if (!received) {
    res.status = 400;
    return;
  }
  if (!written || !writer.Flush()) {
    replyXMLError(res, 500, "InternalError", "cannot write the staging file");
    return;
  }
  // The MD5 of the received bytes, in hex, becomes the ETag, sent in quotes unless the fault omits
  // it.
  std::string etag = text::Hex(digest.Finish());
  recordPart(target, size, etag);
  res.status = 200;
  if (withETag) res.set_header("ETag", "\"" + etag + "\"");
}

void ObjectStore::recordPart(const PutTarget& target, std::int64_t size, const std::string& etag) {
  std::lock_guard lock(mu_);
  auto it = tasks_.find(target.taskID);
  // A task aborted or completed while its body streamed is left as is; uploading a part again
  // overwrites its ETag and size.
  if (it == tasks_.end() || it->second.status != "pending") return;
  it->second.etags[target.part] = etag;
  it->second.partSizes[target.part] = size;
}

// ---- helpers ----

void ObjectStore::record(const httplib::Request& req) {
  // Body and target stay empty and status 0; header names are lowered as RecordedRequest expects.
  RecordedRequest request;
  request.method = req.method;
  request.path = req.path;
  request.query = {req.params.begin(), req.params.end()};
  for (const auto& [name, value] : req.headers) request.headers.emplace(lower(name), value);
  request.remoteAddress = req.remote_addr + ":" + std::to_string(req.remote_port);
  std::lock_guard lock(mu_);
  puts_.push_back(std::move(request));
}

std::optional<ActionFault> ObjectStore::takeActionFault(const std::string& action) {
  std::lock_guard lock(mu_);
  for (auto it = actionFaults_.begin(); it != actionFaults_.end(); ++it) {
    if (it->action != action) continue;
    ActionFault fault = *it;
    // `times` counts down and the fault is erased at zero; 0 or negative means it never runs out.
    // The returned copy predates the decrement.
    if (it->times > 0 && --it->times == 0) actionFaults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

std::optional<PutFault> ObjectStore::takePutFault(int part) {
  std::lock_guard lock(mu_);
  for (auto it = putFaults_.begin(); it != putFaults_.end(); ++it) {
    // A fault for part 0 matches every part.
    if (it->part != 0 && it->part != part) continue;
    PutFault fault = *it;
    if (it->times > 0 && --it->times == 0) putFaults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

std::string ObjectStore::signedURL(const std::string& taskID, int part) const {
  std::int64_t expires;
  {
    std::lock_guard lock(mu_);
    // Expiry is now plus urlLifetime, in seconds.
    expires = unixNow() + options_.urlLifetime.count();
  }
  // Gives e.g. ".../r2/<id>?partNumber=2&X-Expires=…&X-Signature=…"; part 0 leaves partNumber out.
  std::string partQuery = part == 0 ? "" : fmt::format("partNumber={}&", part);
  return fmt::format("{}/r2/{}?{}X-Expires={}&X-Signature={}", service_.StoreBaseURL(), taskID, partQuery, expires,
                     signature(taskID, part, expires));
}

std::string ObjectStore::signature(const std::string& taskID, int part, std::int64_t expires) const {
  // The signed text joins method, path, part and expiry with newlines, so a URL cannot be reused
  // for another task, part or expiry.
  std::string message = fmt::format("PUT\n/r2/{}\n{}\n{}", taskID, part, expires);
  return text::Hex(platform::HmacSha256(secret_, message));
}

UploadTask ObjectStore::newTask(const std::string& id, const std::string& sessionID, const std::string& name,
                                std::int64_t size) const {
  std::lock_guard lock(mu_);
  UploadTask task;
  task.id = id;
  task.sessionID = sessionID;
  task.storageKey = fmt::format("sessions/{}/{}/{}", sessionID, id, name);
  task.name = name;
  task.fileSize = size;
  task.partSize = options_.partSize;
  bool single = size <= options_.singleLimit;
  task.mode = single ? "single" : "multipart";
  // Part count is the ceiling of size over part size: 25 MiB in 10 MiB parts gives (25 + 10 − 1) /
  // 10 = 3.
  task.partCount = single ? 1 : static_cast<int>((size + options_.partSize - 1) / options_.partSize);
  task.status = "pending";
  return task;
}

std::filesystem::path ObjectStore::stagingPath(const std::string& id) const { return root_ / "staging" / id; }

}  // namespace pelmora::fakeservice
