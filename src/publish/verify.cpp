/*
 * Checks a published site by fetching each file's public address and comparing the body's length
 * and digest with what was uploaded. verifyPublished starts worker threads that take copies
 * through a shared atomic counter and call fetchAndCompare, which streams each body through
 * DigestReceiver. The first failure cancels a shared child context so the other workers stop.
 * Failures are stored by index, so the report names the earliest file in order. siteFileURL builds
 * the addresses the site deploy hands in.
 */
#include "publish/verify.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "client/escape.h"
#include "text/url.h"
#include "transfer/digest.h"

namespace pelmora::publish {

namespace {

// Streams a 200 answer's body through the digest of the upload's form; a
// body longer than the uploaded file is cut off, so no host can feed it
// without end.
class DigestReceiver final : public http::Receiver {
 public:
  DigestReceiver(std::int64_t size, std::int64_t partSize) : size_(size), digest_(partSize) {}

  bool Body(int status, std::string_view bytes) override {
    // Bodies of other statuses are neither counted nor digested, and the receiver returns false
    // for them.
    if (status != 200) return false;
    received += static_cast<std::int64_t>(bytes.size());
    // For example, with size 100 and two 60-byte chunks, received reaches 120 on the second chunk,
    // so that chunk is not digested and receiving stops.
    tooLong = received > size_;
    if (!tooLong) digest_.Update(bytes);
    return !tooLong;
  }

  std::string Finish() { return digest_.Finish(); }

  std::int64_t received = 0;
  bool tooLong = false;

 private:
  std::int64_t size_;
  transfer::UploadDigest digest_;
};

sdkerrors::Error fetchAndCompare(const VerifySettings& settings, const ctx::Context& context,
                                 const PublishedCopy& copy) {
  const transfer::UploadedFile& uploaded = copy.Uploaded;
  const http::Request request{.URL = copy.URL, .FollowRedirects = true, .StallTimeout = settings.StallTimeout};
  if (auto err = http::CheckRequest(request)) return err;
  DigestReceiver body(uploaded.Bytes, uploaded.PartSize);
  http::Outcome sent = settings.Transport->Acquire()->Send(context, request, body);
  // Checked before the outcome, so a cancelled run reports the context's cause rather than a
  // transport error.
  if (context.Done()) return context.Cause();
  const std::string where = text::QuotedURL(copy.URL);
  if (body.tooLong) return sdkerrors::Errorf("GET {}: longer than the {} bytes uploaded", where, uploaded.Bytes);
  // A status left in the 3xx range after following redirects, or no status at all, counts as
  // unanswered, and then a transport error outranks it. For example, a 404 reports "HTTP 404" even
  // when Err is set.
  const bool answered = sent.Status != 0 && (sent.Status < 300 || sent.Status >= 400);
  if (answered && sent.Status != 200) return sdkerrors::Errorf("GET {}: HTTP {}", where, sent.Status);
  if (sent.Err) return sdkerrors::Wrapf(sent.Err, "GET {}: {}", where, sent.Err);
  if (sent.Status != 200) return sdkerrors::Errorf("GET {}: HTTP {}", where, sent.Status);
  // Catches a body that ended short without any transport error.
  if (body.received != uploaded.Bytes) {
    return sdkerrors::Errorf("GET {}: {} bytes, {} were uploaded", where, body.received, uploaded.Bytes);
  }
  std::string published = body.Finish();
  if (published != uploaded.Sha256) {
    return sdkerrors::Errorf("published SHA-256 {} differs from uploaded {}", published, uploaded.Sha256);
  }
  return {};
}

}  // namespace

std::string siteFileURL(const std::string& siteURL, const std::string& name) {
  std::string url = siteURL;
  if (url.empty() || url.back() != '/') url += '/';
  for (size_t start = 0;;) {
    size_t end = name.find('/', start);
    // When no "/" is left, end is npos and substr takes the rest of the name.
    url += client::PathEscape(std::string_view(name).substr(start, end - start));
    if (end == std::string::npos) return url;
    url += '/';
    start = end + 1;
  }
}

sdkerrors::Result<VerifiedTotal> verifyPublished(const VerifySettings& settings, const ctx::Context& context,
                                                 const std::vector<PublishedCopy>& copies, int concurrency) {
  auto [checkCtx, stopAll] = ctx::WithCancel(context);
  std::mutex failedMu;
  // By position, so that the report names the first file in order that failed.
  std::vector<sdkerrors::Error> failed(copies.size());
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    // The atomic counter hands each index to exactly one thread. A worker exits once the counter
    // passes the end or the check was cancelled.
    for (std::size_t i = next++; i < copies.size() && !checkCtx.Done(); i = next++) {
      auto err = fetchAndCompare(settings, checkCtx, copies[i]);
      if (!err) continue;
      std::lock_guard lock(failedMu);
      // A fetch stopped because another file failed did not fail on its own.
      if (checkCtx.Done()) return;
      failed[i] = sdkerrors::Wrapf(err, "verification failed: {}: {}", copies[i].Name, err);
      stopAll();
      return;
    }
  };
  sdkerrors::Error notStarted;
  {
    std::vector<std::thread> threads;
    // A concurrency of 0 or below means one thread. With no copies, no thread starts and a zero
    // total is returned.
    const auto workers = std::min(copies.size(), static_cast<std::size_t>(std::max(concurrency, 1)));
    for (std::size_t k = 0; k < workers; ++k) {
      auto thread = platform::StartThread(settings.StartThread, "a verification thread", work);
      if (!thread) {
        notStarted = thread.error();
        // Cancels the threads already started; they are still joined below.
        stopAll();
        break;
      }
      threads.push_back(std::move(*thread));
    }
    for (auto& thread : threads) thread.join();
  }
  // The caller's own cancellation takes precedence over any thread start failure or file failure.
  if (context.Done()) return context.Cause();
  if (notStarted) return notStarted;
  for (const auto& err : failed) {
    if (err) return err;
  }
  VerifiedTotal total;
  // The totals count every copy and are reached only when none failed.
  for (const auto& copy : copies) {
    ++total.Files;
    total.Bytes += copy.Uploaded.Bytes;
  }
  return total;
}

}  // namespace pelmora::publish
