#include "client/client.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "buildinfo/buildinfo.h"
#include "text/quote.h"

namespace pelmora::client {

namespace {

using sdkerrors::Error;

constexpr Duration defaultAPITimeout = std::chrono::seconds(30);
constexpr Duration defaultUploadStallTimeout = std::chrono::seconds(90);
constexpr int defaultUploadMaxRetries = 3;

// Error replies are read up to this size; the rest is not waited for.
constexpr size_t maxErrorBodyBytes = 64 * 1024;
// Larger successful replies are refused rather than held in memory.
constexpr size_t maxReplyBodyBytes = 32 * 1024 * 1024;
// An unread success body is drained up to this size so the connection can
// serve the next request.
constexpr size_t maxDiscardedBytes = 64 * 1024;

bool isSuccess(long status) { return status >= 200 && status <= 299; }

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

Error checkMethod(const std::string& method) {
  bool valid = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return isTokenChar(static_cast<unsigned char>(c));
  });
  if (!valid) return sdkerrors::Errorf("net/http: invalid method {}", text::Quote(method));
  return {};
}

// A header value must not end the line early: that would let a value
// smuggle in headers of its own.
Error checkHeaderValue(const std::string& name, const std::string& value) {
  bool valid = std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  if (!valid) return sdkerrors::Errorf("invalid header field value for {}", text::Quote(name));
  return {};
}

Error checkURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return sdkerrors::New("libcurl: out of memory for a URL");
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return sdkerrors::Errorf("parse {}: {}", text::Quote(url), curl_url_strerror(code));
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return sdkerrors::Errorf("parse {}: missing scheme", text::Quote(url));
  }
  std::string schemeText = scheme;
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") {
    return sdkerrors::Errorf("unsupported protocol scheme {}", text::Quote(schemeText));
  }
  return {};
}

std::string trimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// The `code` of an {"error": {"code": "..."}} envelope, or "".
std::string envelopeCode(const std::string& body) {
  nlohmann::json envelope = nlohmann::json::parse(body, nullptr, false);
  if (!envelope.is_object()) return "";
  auto error = envelope.find("error");
  if (error == envelope.end() || !error->is_object()) return "";
  auto code = error->find("code");
  if (code == error->end() || !code->is_string()) return "";
  return code->get<std::string>();
}

// The reply as it arrives. What is kept, and how much is accepted before
// the transfer is stopped, depends on the status: an error reply is kept for
// its message, a success only when the caller decodes it.
struct replySink {
  replySink(CURL* easy, bool keepSuccessBody) : easy(easy), keepSuccessBody(keepSuccessBody) {}
  CURL* easy;
  bool keepSuccessBody;
  std::string body;
  size_t received = 0;
  bool overflowed = false;

  static size_t write(char* data, size_t size, size_t count, void* self) {
    return static_cast<replySink*>(self)->append(data, size * count);
  }

  size_t append(const char* data, size_t size) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    bool keep = !isSuccess(status) || keepSuccessBody;
    size_t limit = !isSuccess(status) ? maxErrorBodyBytes : keepSuccessBody ? maxReplyBodyBytes : maxDiscardedBytes;
    size_t take = std::min(size, limit - std::min(limit, received));
    if (keep) body.append(data, take);
    received += take;
    if (take < size) {
      overflowed = true;
      return 0;  // stops the transfer
    }
    return size;
  }
};

// Feeds a BodyReader to libcurl and keeps the reader's own error.
struct bodySource {
  explicit bodySource(BodyReader* reader) : reader(reader) {}
  BodyReader* reader;
  Error readError;

  static size_t read(char* buffer, size_t size, size_t count, void* self) {
    auto* source = static_cast<bodySource*>(self);
    auto n = source->reader->Read(buffer, size * count);
    if (!n) {
      source->readError = n.error();
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }

  static int seek(void* self, curl_off_t offset, int origin) {
    auto* source = static_cast<bodySource*>(self);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    source->readError = source->reader->Rewind();
    return source->readError ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
  }
};

// Sets what one API request needs on a freshly reset handle.
void prepareRequest(CURL* easy, const std::string& method, const std::string& url, curl_slist* headers,
                    replySink& reply, bodySource& source) {
  const std::string userAgent = fmt::format("pelmora/{}", buildinfo::Version());
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &replySink::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
  if (source.reader) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source.reader->Size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &bodySource::read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &source);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &bodySource::seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &source);
  } else if (method == "POST" || method == "PUT" || method == "PATCH") {
    // An explicit empty body: without a length a server waits for one.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

Error decodeReply(const std::string& body, const ReplyDecoder& out) {
  if (text::TrimSpace(body).empty()) return sdkerrors::New("decode API reply: unexpected end of JSON input");
  nlohmann::json reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) return sdkerrors::New("decode API reply: invalid JSON");
  try {
    out(reply);
  } catch (const nlohmann::json::exception& e) {
    return sdkerrors::Errorf("decode API reply: {}", e.what());
  }
  return {};
}

// The error of a request that got no usable reply, most telling first.
Error sendFailure(const ctx::Context& ctx, const ctx::Context& requestCtx, Duration apiTimeout,
                  const std::string& method, const std::string& url, const Error& sent, const Error& readError,
                  bool overflowed) {
  if (readError) return readError;
  if (requestCtx.Err() == ctx::DeadlineExceeded()) {
    return sdkerrors::Errorf("API request timed out after {}s",
                             std::chrono::duration_cast<std::chrono::seconds>(apiTimeout).count());
  }
  if (ctx.Done()) return ctx.Cause();
  if (overflowed) return sdkerrors::Errorf("{} {}: reply larger than {} bytes", method, text::Quote(url), maxReplyBodyBytes);
  return sdkerrors::Wrapf(sent, "{} {}: {}", method, text::Quote(url), sent);
}

}  // namespace

Error sleepWithContext(const ctx::Context& ctx, Duration duration) {
  if (ctx.Done() || (duration > Duration::zero() && ctx.WaitFor(duration))) return ctx.Cause();
  return {};
}

std::string APIError::Message() const { return fmt::format("Pelmora API error {}: {}", StatusCode, ReplyMessage); }

sdkerrors::Result<size_t> StringBody::Read(char* buffer, size_t capacity) {
  size_t n = std::min(capacity, bytes_.size() - offset_);
  std::memcpy(buffer, bytes_.data() + offset_, n);
  offset_ += n;
  return n;
}

Error StringBody::Rewind() {
  offset_ = 0;
  return {};
}

Client::Client(std::string baseURL, std::string token, std::shared_ptr<HTTPClient> httpClient, Duration apiTimeout,
               Duration uploadStallTimeout, int uploadMaxRetries, RetrySleepFunc retrySleep)
    : baseURL(trimTrailingSlashes(std::move(baseURL))),
      token(std::move(token)),
      httpClient(httpClient ? std::move(httpClient) : std::make_shared<HTTPClient>()),
      apiTimeout(apiTimeout == Duration::zero() ? defaultAPITimeout : apiTimeout),
      uploadStallTimeout(uploadStallTimeout == Duration::zero() ? defaultUploadStallTimeout : uploadStallTimeout),
      uploadMaxRetries(uploadMaxRetries == 0 ? defaultUploadMaxRetries : uploadMaxRetries),
      retrySleep(retrySleep ? std::move(retrySleep) : RetrySleepFunc(sleepWithContext)) {}

std::shared_ptr<Client> New(std::string baseURL, std::string token, std::shared_ptr<HTTPClient> httpClient,
                            Duration apiTimeout, Duration uploadStallTimeout, int uploadMaxRetries,
                            RetrySleepFunc retrySleep) {
  return std::shared_ptr<Client>(new Client(std::move(baseURL), std::move(token), std::move(httpClient), apiTimeout,
                                            uploadStallTimeout, uploadMaxRetries, std::move(retrySleep)));
}

Error Client::request(const ctx::Context& ctx, const std::string& method, const std::string& path,
                      const JSONBody& body, const ReplyDecoder& out) const {
  std::optional<StringBody> encoded;
  if (const auto* map = std::get_if<nlohmann::json>(&body)) encoded.emplace(text::EncodeJSON(*map, false));
  if (const auto* record = std::get_if<text::OrderedJSON>(&body)) encoded.emplace(text::EncodeJSON(*record, false));
  return requestBody(ctx, method, path, encoded ? &*encoded : nullptr, "application/json", out);
}

Error Client::requestBody(const ctx::Context& ctx, const std::string& method, const std::string& path,
                          BodyReader* body, const std::string& contentType, const ReplyDecoder& out) const {
  auto [requestCtx, cancelRequest] = ctx::WithTimeout(ctx, apiTimeout);

  std::string url = baseURL + path;
  if (auto err = checkMethod(method)) return err;
  if (auto err = checkURL(url)) return err;
  if (auto err = checkHeaderValue("Content-Type", contentType)) return err;
  if (auto err = checkHeaderValue("Authorization", token)) return err;

  CurlSlist headers;
  // "Expect:" stops libcurl from waiting for a 100 Continue before a body.
  for (const std::string& line : {"Content-Type: " + contentType, "Authorization: Bearer " + token,
                                  std::string("Expect:")}) {
    if (auto err = AppendHeader(headers, line)) return err;
  }

  auto handle = httpClient->Acquire();
  CURL* easy = handle->Easy();
  replySink reply(easy, static_cast<bool>(out));
  bodySource source(body);
  prepareRequest(easy, method, url, headers.get(), reply, source);

  Error sent = handle->Perform(requestCtx);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

  if (status != 0 && !isSuccess(status)) {
    // What arrived of an error reply is enough to report it.
    return sdkerrors::Make<APIError>(static_cast<int>(status), envelopeCode(reply.body), text::TrimSpace(reply.body));
  }
  if (status != 0 && !out) return {};
  if (sent) return sendFailure(ctx, requestCtx, apiTimeout, method, url, sent, source.readError, reply.overflowed);
  return decodeReply(reply.body, out);
}

}  // namespace pelmora::client
