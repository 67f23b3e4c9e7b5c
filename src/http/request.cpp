#include <algorithm>
#include <cctype>
#include <cstring>

#include <fmt/format.h>

#include "http/handles.h"
#include "http/transport.h"
#include "text/quote.h"
#include "text/url.h"

namespace pelmora::http {

namespace {

using sdkerrors::Error;

bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

Error checkMethod(const std::string& method) {
  bool valid = !method.empty() && std::all_of(method.begin(), method.end(), [](char c) {
    return isTokenChar(static_cast<unsigned char>(c));
  });
  if (!valid) return sdkerrors::Errorf("invalid HTTP method {}", text::Quote(method));
  return {};
}

// The URL's scheme in lower case.
sdkerrors::Result<std::string> schemeOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return sdkerrors::New("libcurl: out of memory for a URL");
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return sdkerrors::Errorf("invalid URL {}: {}", text::QuotedURL(url), curl_url_strerror(code));
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return sdkerrors::Errorf("invalid URL {}: no scheme", text::QuotedURL(url));
  }
  std::string schemeText = scheme;
  curl_free(scheme);
  return schemeText;
}

Error checkURL(const std::string& url) {
  auto scheme = schemeOf(url);
  if (!scheme) return scheme.error();
  if (*scheme != "http" && *scheme != "https") {
    return sdkerrors::Errorf("unsupported URL scheme {}", text::Quote(*scheme));
  }
  return {};
}

Error checkHeader(const std::string& line) {
  bool valid = std::none_of(line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  if (valid) return {};
  return sdkerrors::Errorf("invalid value for header {}", text::Quote(line.substr(0, line.find(':'))));
}

bool sendsEmptyBody(const std::string& method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// Everything the callbacks of one request share.
struct Exchange {
  BodyReader* body;
  Receiver& receiver;
  CURL* easy;
  StallGuard stall;
  curl_off_t sent = 0;
  Error bodyError{};

  static size_t read(char* buffer, size_t size, size_t count, void* self) {
    auto* exchanged = static_cast<Exchange*>(self);
    auto n = exchanged->body->Read(buffer, size * count);
    if (!n) {
      exchanged->bodyError = n.error();
      return CURL_READFUNC_ABORT;
    }
    if (*n > 0) exchanged->stall.Rearm();
    return *n;
  }

  static int seek(void* self, curl_off_t offset, int origin) {
    auto* exchanged = static_cast<Exchange*>(self);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    exchanged->bodyError = exchanged->body->Rewind();
    return exchanged->bodyError ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
  }

  // Bytes leaving count as progress too: a body is read a buffer at a
  // time, and a slow link may take longer than the stall period to carry one.
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* exchanged = static_cast<Exchange*>(self);
    if (uploaded != exchanged->sent) {
      exchanged->sent = uploaded;
      exchanged->stall.Rearm();
    }
    return 0;
  }

  static size_t header(char* data, size_t size, size_t count, void* self) {
    auto* exchanged = static_cast<Exchange*>(self);
    exchanged->stall.Rearm();
    exchanged->receiver.Header(std::string_view(data, size * count));
    return size * count;
  }

  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto* exchanged = static_cast<Exchange*>(self);
    exchanged->stall.Rearm();
    long status = 0;
    curl_easy_getinfo(exchanged->easy, CURLINFO_RESPONSE_CODE, &status);
    bool more = exchanged->receiver.Body(static_cast<int>(status), std::string_view(data, size * count));
    return more ? size * count : 0;
  }
};

sdkerrors::Result<CurlSlist> headerList(const Request& request) {
  CurlSlist headers;
  for (const auto& line : request.Headers) {
    if (auto err = appendHeader(headers, line)) return err;
  }
  // No "Expect: 100-continue": a whole round trip before every body for nothing.
  if (request.Body) {
    if (auto err = appendHeader(headers, "Expect:")) return err;
  }
  return headers;
}

// The one place that turns a Request into libcurl's options. The handle
// is not reset between requests, so every option a request may set is set
// here each time, to its neutral value when unused.
void prepare(Connection::Handles& handles, const Request& request, curl_slist* headers, Exchange& exchanged) {
  CURL* easy = handles.easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, request.URL.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  const bool head = !request.Body && request.Method == "HEAD";
  const bool emptyBody = !request.Body && sendsEmptyBody(request.Method);
  const auto inMemory = request.Body ? request.Body->InMemory() : std::nullopt;
  const bool streamed = request.Body && !inMemory;
  // Clearing the upload flag also turns a PUT back into a GET; the body
  // options below then pick POST where needed.
  curl_easy_setopt(easy, CURLOPT_UPLOAD, streamed ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_NOBODY, head ? 1L : 0L);
  const char* plainMethod = streamed ? "PUT" : head ? "HEAD" : (emptyBody || inMemory) ? "POST" : "GET";
  if (streamed) {
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.Body->Size()));
    if (request.UploadBufferSize > 0) handles.UploadBufferSize(request.UploadBufferSize);
  } else if (emptyBody || inMemory) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, inMemory ? inMemory->data() : "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(inMemory ? inMemory->size() : 0));
  }
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.Method != plainMethod ? request.Method.c_str() : nullptr);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.FollowRedirects ? 1L : 0L);
  if (request.FollowRedirects) {
    // What was asked for over TLS is never fetched in the clear.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, IsHTTPS(request.URL) ? "https" : "http,https");
  }
  // A redirect may change the scheme, and with it the proxy: libcurl then
  // looks the proxy up for every hop itself.
  if (handles.share && !request.FollowRedirects) {
    handles.UseProxy(&handles.share->proxies.For(request.URL), &handles.share->proxies.Bypass);
  } else {
    handles.UseProxy(nullptr, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                   static_cast<long>(request.HTTP11Only ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_NONE));
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Exchange::read);
  curl_easy_setopt(easy, CURLOPT_READDATA, &exchanged);
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Exchange::seek);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchanged);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchanged);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchanged);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchanged);
}

// libcurl reports a redirect that would leave https as a protocol it does
// not support; says what it was, or nothing when that was not the failure.
Error refusedRedirect(CURL* easy, const Request& request, const Error& err) {
  const auto* failure = err.Find<TransportError>();
  if (!failure || failure->Code != CURLE_UNSUPPORTED_PROTOCOL) return {};
  char* target = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &target);
  if (!target || request.URL == target) return {};
  return sdkerrors::Make<TransportError>(
      failure->Code, fmt::format("redirect to {} refused: it leaves https", text::QuotedURL(target)));
}

}  // namespace

Error CheckRequest(const Request& request) {
  if (auto err = checkMethod(request.Method)) return err;
  if (auto err = checkURL(request.URL)) return err;
  for (const auto& line : request.Headers) {
    if (auto err = checkHeader(line)) return err;
  }
  return {};
}

Outcome Connection::Send(const ctx::Context& ctx, const Request& request, Receiver& receiver) {
  if (handles_->share && handles_->share->trustError) return {.Err = handles_->share->trustError};
  auto headers = headerList(request);
  if (!headers) return {.Err = headers.error()};
  CURL* easy = handles_->easy.get();
  Exchange exchanged{.body = request.Body,
                     .receiver = receiver,
                     .easy = easy,
                     .stall = StallGuard(request.StallTimeout, request.StallTimeoutClock)};
  prepare(*handles_, request, headers->get(), exchanged);

  Outcome outcome{.Err = handles_->Perform(ctx, exchanged.stall)};
  outcome.BodyError = exchanged.bodyError;
  if (request.FollowRedirects && IsHTTPS(request.URL)) {
    // The redirect it answered with is no answer to what was asked.
    if (Error refused = refusedRedirect(easy, request, outcome.Err)) {
      outcome.Err = refused;
      return outcome;
    }
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  outcome.Status = static_cast<int>(status);
  return outcome;
}

}  // namespace pelmora::http
