#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakeservice/fake_service.h"

namespace httplib {
class Server;
struct Request;
struct Response;
class ContentReader;
}  // namespace httplib

namespace pelmora::fakeservice {

// How the store sizes uploads and how long its signed URLs stay valid.
struct StoreOptions {
  std::int64_t partSize = 8 << 20;
  // Files up to this size go up in one PUT ("single"); larger ones in parts.
  std::int64_t singleLimit = 8 << 20;
  std::chrono::seconds urlLifetime{900};
};

// How a scripted PUT to the store is answered instead of normally.
enum class PutFaultAction {
  Reply,        // read the body, then answer `status` with an S3-style XML error
  Stall,        // read nothing and answer nothing until faults are cleared
  DropMidBody,  // read about half the body, then close the connection
  Delay,        // store the body, then wait `delay` before answering
  OmitETag,     // store the body and answer 200 without an ETag header
  SlowRead,     // store the body, pausing `delay` after every 64 KiB read
  // Store the body, then hold the answer until `inFlight` PUTs have been in
  // flight at once since the peak was last reset, and `delay` more.
  Gather,
};

struct PutFault {
  int part = 0;  // the part number it applies to (1 for a single PUT); 0: any
  PutFaultAction action = PutFaultAction::Reply;
  int status = 500;
  std::string code{};     // Reply: the error document's Code and Message;
  std::string message{};  // both empty: an empty body
  std::chrono::milliseconds delay{0};
  int times = 1;  // how many matching PUTs it applies to; -1: all
  int inFlight = 0;  // Gather: the PUTs to wait for
};

// The store's answer to a PUT whose signed URL has aged.
PutFault ExpiredURLFault(int times = 1);

// A scripted answer to one action of the upload-url endpoint.
struct ActionFault {
  std::string action;  // "init", "parts", "complete", "status" or "abort"
  // Non-zero: answer this status with an error envelope carrying `code`.
  int status = 0;
  std::string code{};
  // With a status: carry the action out first, so only its answer is lost.
  bool handleFirst = false;
  // Without a status: carry the action out, then change its reply.
  std::function<void(nlohmann::json& reply)> edit{};
  int times = 1;  // -1: all
};

// What the store knows about one upload task.
struct UploadTask {
  std::string id;
  std::string sessionID;
  std::string storageKey;
  std::string name;  // the filename or relative_path given at init
  bool site = false;
  std::string versionNumber;
  std::string contentType;
  std::string mode;  // "single" or "multipart"
  std::int64_t fileSize = 0;
  std::int64_t partSize = 0;
  int partCount = 0;
  std::string status;  // "pending", "completed" or "aborted"
  std::map<int, std::string> etags;  // stored parts: number -> ETag without quotes
  std::map<int, std::int64_t> partSizes;
};

// An S3-style object store behind signed URLs, and the upload-url actions of
// the API that hand out its tasks and URLs. Bodies stream straight to disk:
// every PUT of a task writes its range of one staging file, which becomes
// the object on "complete".
class ObjectStore {
 public:
  explicit ObjectStore(FakeService& service);
  void Mount(httplib::Server& server);

  void Configure(StoreOptions options);
  void ScriptPut(PutFault fault);
  void ScriptAction(ActionFault fault);

  std::optional<UploadTask> Task(const std::string& id) const;
  std::vector<UploadTask> Tasks() const;
  // Where a completed task's object lies.
  std::filesystem::path ObjectPath(const std::string& id) const;

  // The PUTs and the upload-url bodies received, recorded before they are
  // answered: a client that has its answer finds its request here (the
  // service's own record may lag behind the answer).
  std::vector<RecordedRequest> Puts() const;
  // Bodies of one action ("" for all), in the order received.
  std::vector<nlohmann::json> ActionRequests(const std::string& action) const;

  // Serves the object published as `name` (a filename or a site file's
  // path) with one byte, in its middle, changed from what was stored.
  void CorruptServed(const std::string& name);
  bool ServedCorrupted(const std::string& name) const;

  int PutsInFlight() const;
  // The most PUTs that were in flight at once since the last reset.
  int PeakPutsInFlight() const;
  void ResetPeak();
  // How many PUTs a Stall fault has held so far.
  int PutsStalled() const;

  // Opens a single-PUT task of `size` bytes without the API and returns its
  // signed URL, for tools that drive the store directly.
  std::string OpenSingleUpload(const std::string& sessionID, const std::string& name, std::int64_t size);

 private:
  struct PutTarget;
  class InFlight;

  void handleAction(const httplib::Request& req, httplib::Response& res);
  // The status and error envelope for a caller that may not use the session.
  std::optional<std::pair<int, nlohmann::json>> refuseCaller(const httplib::Request& req,
                                                             const std::string& sessionID) const;
  nlohmann::json runAction(const std::string& sessionID, const nlohmann::json& body, int& status);
  nlohmann::json initTask(const std::string& sessionID, const nlohmann::json& body, int& status);
  // The actions on an existing task find it only in the session it was opened in.
  nlohmann::json signParts(const std::string& sessionID, const nlohmann::json& body, int& status);
  nlohmann::json completeTask(const std::string& sessionID, const nlohmann::json& body, int& status);
  nlohmann::json taskStatus(const std::string& sessionID, const nlohmann::json& body, int& status);
  nlohmann::json abortTask(const std::string& sessionID, const nlohmann::json& body, int& status);
  // The session's task of the body's task_id; the caller holds mu_.
  UploadTask* findTask(const std::string& sessionID, const nlohmann::json& body);

  void handlePut(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader);
  // Answers Reply, Stall and DropMidBody faults; false for the others.
  bool answeredByFault(const PutFault& fault, const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& reader);
  // The part a PUT may write, or nothing after answering the refusal.
  std::optional<PutTarget> checkPut(const httplib::Request& req, httplib::Response& res,
                                    const httplib::ContentReader& reader);
  void storeBody(const PutTarget& target, httplib::Response& res, const httplib::ContentReader& reader, bool withETag,
                 std::chrono::milliseconds pause);
  void gather(const PutFault& fault);
  void recordPart(const PutTarget& target, std::int64_t size, const std::string& etag);

  void record(const httplib::Request& req);
  std::optional<ActionFault> takeActionFault(const std::string& action);
  std::optional<PutFault> takePutFault(int part);
  std::string signedURL(const std::string& taskID, int part) const;
  std::string signature(const std::string& taskID, int part, std::int64_t expires) const;
  UploadTask newTask(const std::string& id, const std::string& sessionID, const std::string& name, std::int64_t size) const;
  std::filesystem::path stagingPath(const std::string& id) const;

  FakeService& service_;
  std::filesystem::path root_;
  std::string secret_;

  mutable std::mutex mu_;
  StoreOptions options_;
  std::map<std::string, UploadTask> tasks_;
  std::vector<PutFault> putFaults_;
  std::vector<ActionFault> actionFaults_;
  std::vector<RecordedRequest> puts_;
  std::vector<nlohmann::json> actionRequests_;
  int inFlight_ = 0;
  int peakInFlight_ = 0;
  std::condition_variable peakRose_;
  int stalledPuts_ = 0;
  std::set<std::string> corruptServed_;
};

}  // namespace pelmora::fakeservice
