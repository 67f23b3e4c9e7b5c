/*
 * Starts the dev service as a ChildProcess that logs to a file beside its data directory. The
 * constructor blocks until the service has written its info file, then keeps the base URL and
 * token from it. SingleUploadURLs uses that token over HTTP to open one session and one single-PUT
 * task per size, and returns the signed URLs. TakeRequestCounts reads the log from the offset
 * where the last call stopped, so every call counts only the new requests.
 */
#include "upload/stand_in.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

namespace pelmora::bench {

namespace {

using json = nlohmann::json;

constexpr auto startLimit = std::chrono::seconds(30);

// Formats 32 hex digits from two 64-bit draws of a generator seeded once per process.
std::string requestID() {
  static std::mt19937_64 generator{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", generator(), generator());
}

// The value after `label` on its line of `text`.
std::string valueAfter(const std::string& text, const std::string& label) {
  // A missing label gives "". If no newline follows, find returns npos and substr runs to the end
  // of the text.
  auto start = text.find(label);
  if (start == std::string::npos) return "";
  start += label.size();
  return text.substr(start, text.find('\n', start) - start);
}

json postJSON(httplib::Client& http, const std::string& token, const std::string& path, const json& body) {
  auto reply = http.Post(path, {{"Authorization", "Bearer " + token}}, body.dump(), "application/json");
  // A missing reply and any status outside 2xx both throw, carrying the reply body or the client's
  // error text.
  if (!reply || reply->status / 100 != 2) {
    throw std::runtime_error(fmt::format("POST {} failed: {}", path, reply ? reply->body : to_string(reply.error())));
  }
  return json::parse(reply->body);
}

}  // namespace

StandIn::StandIn(const std::filesystem::path& binary, const std::filesystem::path& dataDir, int partMiB,
                 const Latency& latency)
    : log_(dataDir.string() + ".log"),
      process_({.argv = {binary.string(), "--data", dataDir.string(), "--part-mib", std::to_string(partMiB),
                         "--latency", std::to_string(latency.apiMs) + "ms", "--store-latency",
                         std::to_string(latency.storeMs.value_or(latency.apiMs)) + "ms"},
                .env = {},
                .output = log_}) {
  awaitInfo(dataDir);
}

// The stand-in writes its info file once it serves.
void StandIn::awaitInfo(const std::filesystem::path& dataDir) {
  // The file is checked every 10 ms for up to 30 s, with an interrupt check on each pass.
  auto deadline = std::chrono::steady_clock::now() + startLimit;
  while (!std::filesystem::exists(dataDir / "service-info.txt")) {
    CheckInterrupt();
    if (!process_.Running()) process_.Stop();  // throws with its output
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the stand-in did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(dataDir / "service-info.txt");
  std::string info(std::istreambuf_iterator<char>(in), {});
  baseURL_ = valueAfter(info, "Base URL: ");
  token_ = valueAfter(info, "Project token: ");
  if (baseURL_.empty() || token_.empty()) throw std::runtime_error("the stand-in's info is incomplete:\n" + info);
}

std::vector<std::string> StandIn::SingleUploadURLs(const std::vector<std::int64_t>& sizes) const {
  httplib::Client http(baseURL_);
  // One session serves every URL below.
  std::string session = postJSON(http, token_, "/api/sessions", {{"channel_slug", "package"}})["session_id"];
  std::string path = "/api/sessions/" + session + "/upload-url";
  std::vector<std::string> urls;
  for (std::int64_t size : sizes) {
    json task = postJSON(http, token_, path,
                         {{"action", "init"}, {"request_id", requestID()}, {"version_number", "reference"},
                          {"file_size", size}, {"content_type", "application/octet-stream"},
                          {"filename", fmt::format("reference-{}.bin", urls.size())}});
    if (task["mode"] != "single") throw std::runtime_error("the stand-in's part size is below the reference file");
    // A single-mode task has one part, number 1, whose URL is the PUT target.
    json parts = postJSON(http, token_, path, {{"action", "parts"}, {"task_id", task["task_id"]}, {"part_numbers", json::array({1})}});
    urls.push_back(parts["parts"][0]["url"]);
  }
  return urls;
}

// Log lines read "METHOD PATH STATUS".
RequestCounts StandIn::TakeRequestCounts() {
  std::ifstream in(log_);
  in.seekg(static_cast<std::streamoff>(logRead_));
  RequestCounts counts;
  for (std::string line; std::getline(in, line);) {
    // The "PUT /r2/" test matches only at the start of a line. Other lines count as API calls if
    // they contain " /api/".
    if (line.rfind("PUT /r2/", 0) == 0) ++counts.puts;
    else if (line.find(" /api/") != std::string::npos) ++counts.api;
  }
  // The next call starts reading where the log ends now.
  logRead_ = std::filesystem::file_size(log_);
  return counts;
}

}  // namespace pelmora::bench
