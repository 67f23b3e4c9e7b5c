#include "fakeservice/fake_service.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <httplib.h>

#include "fakeservice/api_state.h"
#include "fakeservice/login_page.h"
#include "fakeservice/object_store.h"
#include "fakeservice/published.h"
#include "fakeservice/releases.h"
#include "fakeservice/tls_server.h"
#include "text/hex.h"

namespace pelmora::fakeservice {

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::filesystem::path makeTempDir() {
  // A new name each try: creating a folder that exists fails.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto suffix = text::RandomHex(6);
    if (!suffix) throw std::runtime_error(suffix.error().Message());
    auto candidate = std::filesystem::temp_directory_path() / ("pelmora-fake-" + *suffix);
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot create a temporary directory");
}

// Drops the connection: the provider fails before a byte of the body is sent.
void dropConnection(httplib::Response& res) {
  res.status = 200;
  res.set_content_provider(
      1, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
}

std::unique_ptr<httplib::Server> newServer(const std::optional<TLSFiles>& tls) {
  if (!tls) return std::make_unique<httplib::Server>();
  return NewTLSServer(*tls);
}

}  // namespace

std::string RecordedRequest::Header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? "" : it->second;
}

std::string RecordedRequest::Query(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? "" : it->second;
}

FakeService::FakeService(Options options)
    : server_(newServer(options.tls)),
      dataDir_(options.dataDir),
      requestLog_(options.requestLog),
      afterRequest_(std::move(options.afterRequest)),
      host_(options.host),
      scheme_(options.tls ? "https" : "http"),
      urlHost_(options.urlHost.empty() ? options.host : options.urlHost),
      storeHost_(options.storeHost.empty() ? urlHost_ : options.storeHost),
      requestsKept_(options.requestsKept),
      latency_(options.latency),
      storeLatency_(options.storeLatency.value_or(options.latency)) {
  if (dataDir_.empty()) {
    dataDir_ = makeTempDir();
    ownsDataDir_ = true;
  }
  std::filesystem::create_directories(dataDir_);

  // Uploads stall and wait in parallel; the default pool is too small for that.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_keep_alive_max_count(100000);
  // Small replies would otherwise wait for the client's delayed ACK (Nagle).
  server_->set_tcp_nodelay(true);
  auto listening = std::make_shared<socket_t>(INVALID_SOCKET);
  server_->set_socket_options([listening](socket_t sock) {
    httplib::default_socket_options(sock);
    *listening = sock;
  });
  // The limit also binds the object store's streamed PUTs, and a single
  // upload to a store may be as large as a file can be (5 GiB).
  server_->set_payload_max_length((5ull << 30) + (1u << 20));

  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    auto fault = takeFault(req.method, req.path);
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;
    switch (fault->action) {
      case FaultAction::Delay:
        waitStalled(fault->delay);
        return httplib::Server::HandlerResponse::Unhandled;
      case FaultAction::Stall:
        waitStalled(std::chrono::hours(1));
        dropConnection(res);
        return httplib::Server::HandlerResponse::Handled;
      case FaultAction::Drop:
        dropConnection(res);
        return httplib::Server::HandlerResponse::Handled;
      case FaultAction::Reply:
        res.status = fault->status;
        res.set_content(fault->body, fault->contentType.c_str());
        if (!fault->location.empty()) res.set_header("Location", fault->location);
        // The request's body is still unread here; closing keeps it from
        // being parsed as the next request on this connection.
        if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
          res.set_header("Connection", "close");
        }
        return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Recorded before the reply is written: a logger runs after it, so a
  // client could see the reply before its request was recorded.
  server_->set_post_routing_handler([this](const httplib::Request& req, const httplib::Response& res) {
    if (req.method.empty()) return;  // not a request: bytes that failed to parse as one
    RecordedRequest request;
    request.method = req.method;
    request.path = req.path;
    request.target = req.target;
    request.query = {req.params.begin(), req.params.end()};
    for (const auto& [name, value] : req.headers) request.headers.emplace(lower(name), value);
    request.body = req.body;
    request.status = res.status;
    request.remoteAddress = req.remote_addr + ":" + std::to_string(req.remote_port);
    if (afterRequest_) afterRequest_(request);
    record(std::move(request));
    auto latency = req.path.starts_with("/r2/") ? storeLatency_ : latency_;
    if (latency > std::chrono::milliseconds::zero()) std::this_thread::sleep_for(latency);
  });

  api_ = std::make_unique<APIState>(*this);
  store_ = std::make_unique<ObjectStore>(*this);
  releases_ = std::make_unique<Releases>(*this);
  login_ = std::make_unique<LoginPage>(*this);
  published_ = std::make_unique<Published>(*this);
  api_->Mount(*server_);
  store_->Mount(*server_);
  releases_->Mount(*server_);
  login_->Mount(*server_);
  // After the releases, which keep /api/downloads/pelmora-cli/ to themselves.
  published_->Mount(*server_);

  port_ = options.port == 0 ? server_->bind_to_any_port(host_) : (server_->bind_to_port(host_, options.port) ? options.port : -1);
  if (port_ <= 0) throw std::runtime_error("fake service: cannot listen on " + host_);
  // cpp-httplib listens with a queue of five: a client that opens more
  // connections at once would have a SYN dropped and wait a second to retry.
  ::listen(*listening, 128);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() that comes before the accept loop runs is lost, and the join in
  // the destructor would then wait for ever.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  stallCV_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
  std::error_code ignored;
  if (ownsDataDir_) std::filesystem::remove_all(dataDir_, ignored);
}

std::string FakeService::BaseURL() const { return scheme_ + "://" + urlHost_ + ":" + std::to_string(port_); }

std::string FakeService::StoreBaseURL() const {
  return scheme_ + "://" + storeHost_ + ":" + std::to_string(port_);
}

void FakeService::Script(Fault fault) {
  std::lock_guard lock(mu_);
  faults_.push_back(std::move(fault));
}

void FakeService::ClearFaults() {
  {
    std::lock_guard lock(mu_);
    faults_.clear();
    ++stallGeneration_;
  }
  stallCV_.notify_all();
}

std::optional<Fault> FakeService::takeFault(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->method.empty() && it->method != method) continue;
    if (!std::regex_match(path, std::regex(it->path))) continue;
    Fault fault = *it;
    if (it->times > 0 && --it->times == 0) faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

bool FakeService::waitStalled(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  auto generation = stallGeneration_;
  ++stalled_;
  bool released = stallCV_.wait_for(lock, limit, [&] { return stopping_ || stallGeneration_ != generation; });
  --stalled_;
  return released;
}

int FakeService::StalledNow() const {
  std::lock_guard lock(mu_);
  return stalled_;
}

void FakeService::record(RecordedRequest request) {
  if (requestLog_) {
    std::lock_guard lock(mu_);
    *requestLog_ << request.method << " " << request.path << " " << request.status << std::endl;
  }
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
  if (requests_.size() > requestsKept_) requests_.pop_front();
}

std::vector<RecordedRequest> FakeService::Requests() const {
  std::lock_guard lock(mu_);
  return {requests_.begin(), requests_.end()};
}

std::vector<RecordedRequest> FakeService::Requests(const std::string& method, const std::string& pathRegex) const {
  std::regex pattern(pathRegex);
  std::vector<RecordedRequest> matching;
  std::lock_guard lock(mu_);
  for (const auto& request : requests_) {
    if (!method.empty() && request.method != method) continue;
    if (std::regex_match(request.path, pattern)) matching.push_back(request);
  }
  return matching;
}

void FakeService::ClearRequests() {
  std::lock_guard lock(mu_);
  requests_.clear();
}

}  // namespace pelmora::fakeservice
