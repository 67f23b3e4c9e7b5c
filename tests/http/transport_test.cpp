#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ctx/context.h"
#include "http/transport.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace pelmora::http {
namespace {

struct Arrival {
  std::string method;
  std::string body;
  std::string contentLength;
};

// Answers every request with its own name, so a reply tells which server
// it came from, and notes what arrived.
class RecordingServer {
 public:
  explicit RecordingServer(std::string name = "origin") {
    // Noted before the answer goes, so the client never sees an answer the list lacks.
    auto answer = [this, name = std::move(name)](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        arrivals_.push_back({req.method, req.body, req.get_header_value("Content-Length")});
      }
      res.set_content(name, "text/plain");
    };
    server_.Get(".*", answer).Post(".*", answer).Put(".*", answer).Patch(".*", answer).Delete(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RecordingServer() {
    server_.stop();
    thread_.join();
  }
  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string URL() const { return Origin() + "/thing"; }
  std::vector<Arrival> Arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Arrival> arrivals_;
};

// A body read a few bytes at a time, as a file is.
class StreamedBody final : public BodyReader {
 public:
  explicit StreamedBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  sdkerrors::Result<size_t> Read(char* buffer, size_t capacity) override {
    size_t n = std::min({capacity, bytes_.size() - offset_, size_t{3}});
    std::memcpy(buffer, bytes_.data() + offset_, n);
    offset_ += n;
    return n;
  }
  sdkerrors::Error Rewind() override {
    offset_ = 0;
    return {};
  }

 private:
  std::string bytes_;
  size_t offset_ = 0;
};

class BodyText final : public Receiver {
 public:
  bool Body(int, std::string_view bytes) override {
    text.append(bytes);
    return true;
  }
  std::string text;
};

TEST(ConnectionTest, NothingOfOneRequestCarriesOverToTheNextOnTheSameConnection) {
  RecordingServer server;
  struct Case {
    std::string method;
    enum { none, inMemory, streamed } body;
    std::string bytes;
  };
  // Every kind of request after every other kind, on one connection.
  const std::vector<Case> cases = {
      {"PUT", Case::streamed, "file bytes"}, {"POST", Case::inMemory, R"({"a":1})"},
      {"GET", Case::none, ""},               {"PUT", Case::streamed, "more file bytes"},
      {"HEAD", Case::none, ""},              {"POST", Case::none, ""},
      {"DELETE", Case::none, ""},            {"PATCH", Case::inMemory, "patch"},
      {"PUT", Case::inMemory, "in memory"},  {"GET", Case::none, ""},
      {"POST", Case::inMemory, "last"},
  };
  Transport transport;
  auto connection = transport.Acquire();
  for (const auto& c : cases) {
    StringBody inMemory(c.bytes);
    StreamedBody streamed(c.bytes);
    BodyReader* body = c.body == Case::inMemory ? static_cast<BodyReader*>(&inMemory)
                       : c.body == Case::streamed ? &streamed
                                                  : nullptr;
    BodyText reply;
    Outcome sent = connection->Send(
        ctx::Context(), Request{.Method = c.method, .URL = server.URL(), .Body = body, .HTTP11Only = true}, reply);
    ASSERT_FALSE(sent.Err) << c.method << ": " << sent.Err.Message();
    ASSERT_EQ(sent.Status, 200) << c.method;
  }
  std::vector<Arrival> arrivals = server.Arrivals();
  ASSERT_EQ(arrivals.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1) + ": " + cases[i].method);
    EXPECT_EQ(arrivals[i].method, cases[i].method);
    EXPECT_EQ(arrivals[i].body, cases[i].bytes);
    // Bodies go with an explicit length; POST, PUT and PATCH without one say 0.
    bool sendsLength = cases[i].body != Case::none || cases[i].method == "POST" || cases[i].method == "PATCH" ||
                       cases[i].method == "PUT";
    EXPECT_EQ(arrivals[i].contentLength, sendsLength ? std::to_string(cases[i].bytes.size()) : "");
  }
}

TEST(ProxyTest, TheEnvironmentsProxyCarriesEveryRequestUnlessTheHostBypassesIt) {
  RecordingServer proxy("proxy");
  RecordingServer origin("origin");
  testsupport::TempDir home;
  const std::string p = proxy.Origin();
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* want;
  };
  const Case cases[] = {
      {"nothing set", {}, "origin"},
      {"http_proxy", {{"http_proxy", p}}, "proxy"},
      {"HTTP_PROXY is never read for http", {{"HTTP_PROXY", p}}, "origin"},
      {"all_proxy", {{"all_proxy", p}}, "proxy"},
      {"ALL_PROXY", {{"ALL_PROXY", p}}, "proxy"},
      {"an empty http_proxy counts as unset", {{"http_proxy", ""}, {"all_proxy", p}}, "proxy"},
      {"https_proxy is for https only", {{"https_proxy", p}, {"HTTPS_PROXY", p}}, "origin"},
      {"no_proxy names the host", {{"http_proxy", p}, {"no_proxy", "localhost,127.0.0.1"}}, "origin"},
      {"NO_PROXY of every host", {{"http_proxy", p}, {"NO_PROXY", "*"}}, "origin"},
      {"no_proxy of another host", {{"http_proxy", p}, {"no_proxy", "example.com"}}, "proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnvironment env;
    env.Isolate(home.Path());
    for (const auto& [name, value] : c.env) env.Set(name, value);
    // Where names that differ only in case are one variable (Windows),
    // HTTP_PROXY is http_proxy.
    const bool oneName = c.env.count("HTTP_PROXY") > 0 && std::getenv("http_proxy") != nullptr;
    const std::string want = oneName ? "proxy" : c.want;
    Transport transport;
    // Plain and redirect-following requests take different paths to the proxy.
    for (bool follow : {false, true}) {
      SCOPED_TRACE(follow ? "following redirects" : "plain");
      // Twice on one connection: the second request must not lose the proxy.
      for (int round = 0; round < 2; ++round) {
        BodyText reply;
        Outcome sent = transport.Acquire()->Send(
            ctx::Context(), Request{.URL = origin.URL(), .FollowRedirects = follow}, reply);
        ASSERT_FALSE(sent.Err) << sent.Err.Message();
        EXPECT_EQ(reply.text, want);
      }
    }
  }
}

}  // namespace
}  // namespace pelmora::http
