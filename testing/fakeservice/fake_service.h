#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace pelmora::fakeservice {

class APIState;
class ObjectStore;
class Releases;
class LoginPage;
class Published;

// One request as the service received it.
struct RecordedRequest {
  std::string method;
  std::string path;    // decoded
  std::string target;  // path and query exactly as sent, escapes intact
  std::multimap<std::string, std::string> query;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;                                  // empty for streamed uploads
  int status = 0;
  std::string remoteAddress;  // "addr:port": one value per TCP connection

  std::string Header(const std::string& name) const;
  std::string Query(const std::string& name) const;
};

// How a scripted request is answered instead of by its normal handler.
enum class FaultAction {
  Reply,  // answer with status, content type and body
  Delay,  // wait `delay`, then handle normally
  Stall,  // read nothing and answer nothing until released or stopped
  Drop,   // close the connection without a complete answer
};

struct Fault {
  std::string method{};  // "" matches every method
  std::string path{};  // ECMAScript regex, matched against the whole path
  FaultAction action = FaultAction::Reply;
  int status = 500;
  std::string body{};
  std::string contentType = "text/plain";
  std::chrono::milliseconds delay{0};
  int times = 1;  // how many matching requests it applies to; -1: all
  std::string location{};  // Reply: sent as the Location header when set
};

// A certificate and its private key, as PEM files.
struct TLSFiles {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct Options {
  std::string host = "127.0.0.1";  // the address it listens on
  int port = 0;  // 0: any free port
  // Serves HTTPS with this certificate when set, else plain HTTP.
  std::optional<TLSFiles> tls{};
  // The host names in the URLs it hands out: its own ("" : `host`) and the
  // object store's in signed URLs ("": its own), so that a client can be
  // seen reaching the two as different hosts.
  std::string urlHost{};
  std::string storeHost{};
  // Where uploaded objects and published files live; empty: a fresh
  // temporary directory removed with the service.
  std::filesystem::path dataDir{};
  // One line per request, when set.
  std::ostream* requestLog = nullptr;
  // Called on a server thread with each request after its handler ran and
  // before its reply is sent.
  std::function<void(const RecordedRequest&)> afterRequest{};
  // How many of the latest requests are kept, so a long run stays small.
  std::size_t requestsKept = 10000;
  // Every reply waits this long before it is sent, as from a distant
  // service; the object store's wait `storeLatency` instead, when set.
  std::chrono::milliseconds latency{0};
  std::optional<std::chrono::milliseconds> storeLatency{};
};

// An HTTP stand-in for the Pelmora service on loopback: the API, an object
// store behind signed URLs, the login page, release downloads and the
// published packages and sites. It records every request and can be told to
// fail.
class FakeService {
 public:
  explicit FakeService(Options options = {});
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:PORT" (https and the URL host when so set), without
  // a trailing slash.
  std::string BaseURL() const;
  // The origin of the object store's signed URLs.
  std::string StoreBaseURL() const;
  int Port() const { return port_; }
  const std::filesystem::path& DataDir() const { return dataDir_; }

  void Script(Fault fault);
  // Ends every stall now, and drops all scripted faults.
  void ClearFaults();

  // Blocks an area's handler until ClearFaults, shutdown or `limit`.
  void Stall(std::chrono::milliseconds limit) { waitStalled(limit); }
  // How many handlers are held by a stall or delay right now.
  int StalledNow() const;

  // The latest requests (Options::requestsKept of them), oldest first.
  std::vector<RecordedRequest> Requests() const;
  // Among those, the requests method matches (or any, when empty) and whose path matches `pathRegex`.
  std::vector<RecordedRequest> Requests(const std::string& method, const std::string& pathRegex) const;
  void ClearRequests();

  APIState& API() { return *api_; }
  ObjectStore& Store() { return *store_; }
  Releases& Downloads() { return *releases_; }
  LoginPage& Login() { return *login_; }

 private:
  std::optional<Fault> takeFault(const std::string& method, const std::string& path);
  void record(RecordedRequest request);
  bool waitStalled(std::chrono::milliseconds limit);

  std::unique_ptr<httplib::Server> server_;
  std::filesystem::path dataDir_;
  bool ownsDataDir_ = false;
  std::ostream* requestLog_ = nullptr;
  std::function<void(const RecordedRequest&)> afterRequest_;
  int port_ = 0;
  std::string host_;
  std::string scheme_;
  std::string urlHost_;
  std::string storeHost_;

  mutable std::mutex mu_;
  std::condition_variable stallCV_;
  std::uint64_t stallGeneration_ = 0;
  int stalled_ = 0;
  bool stopping_ = false;
  std::vector<Fault> faults_;
  std::size_t requestsKept_;
  std::chrono::milliseconds latency_;
  std::chrono::milliseconds storeLatency_;
  std::deque<RecordedRequest> requests_;

  std::unique_ptr<APIState> api_;
  std::unique_ptr<ObjectStore> store_;
  std::unique_ptr<Releases> releases_;
  std::unique_ptr<LoginPage> login_;
  std::unique_ptr<Published> published_;

  std::thread thread_;
};

}  // namespace pelmora::fakeservice
