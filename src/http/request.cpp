#include <algorithm>
#include <cctype>
#include <cstring>

#include "http/handles.h"
#include "http/transport.h"
#include "text/quote.h"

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

Error checkURL(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed) return sdkerrors::New("libcurl: out of memory for a URL");
  CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return sdkerrors::Errorf("invalid URL {}: {}", text::Quote(url), curl_url_strerror(code));
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return sdkerrors::Errorf("invalid URL {}: no scheme", text::Quote(url));
  }
  std::string schemeText = scheme;
  curl_free(scheme);
  if (schemeText != "http" && schemeText != "https") {
    return sdkerrors::Errorf("unsupported URL scheme {}", text::Quote(schemeText));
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
  curl_off_t sent = 0;
  Error bodyError{};

  static size_t read(char* buffer, size_t size, size_t count, void* self) {
    auto* exchanged = static_cast<Exchange*>(self);
    auto n = exchanged->body->Read(buffer, size * count);
    if (!n) {
      exchanged->bodyError = n.error();
      return CURL_READFUNC_ABORT;
    }
    return *n;
  }

  static int seek(void* self, curl_off_t offset, int origin) {
    auto* exchanged = static_cast<Exchange*>(self);
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    exchanged->bodyError = exchanged->body->Rewind();
    return exchanged->bodyError ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
  }

  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* exchanged = static_cast<Exchange*>(self);
    if (uploaded != exchanged->sent) {
      exchanged->sent = uploaded;
      exchanged->receiver.Sent(uploaded);
    }
    return 0;
  }

  static size_t header(char* data, size_t size, size_t count, void* self) {
    static_cast<Exchange*>(self)->receiver.Header(std::string_view(data, size * count));
    return size * count;
  }

  static size_t write(char* data, size_t size, size_t count, void* self) {
    auto* exchanged = static_cast<Exchange*>(self);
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

// The one place that turns a Request into libcurl's options.
void prepare(CURL* easy, const Request& request, curl_slist* headers, Exchange& exchanged) {
  curl_easy_setopt(easy, CURLOPT_URL, request.URL.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  const char* plainMethod = "GET";
  if (request.Body) {
    plainMethod = "PUT";
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.Body->Size()));
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Exchange::read);
    curl_easy_setopt(easy, CURLOPT_READDATA, &exchanged);
    curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Exchange::seek);
    curl_easy_setopt(easy, CURLOPT_SEEKDATA, &exchanged);
  } else if (request.Method == "HEAD") {
    plainMethod = "HEAD";
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (sendsEmptyBody(request.Method)) {
    plainMethod = "POST";
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  if (request.Method != plainMethod) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.Method.c_str());
  if (request.FollowRedirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  }
  if (request.HTTP11Only) curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (request.UploadBufferSize > 0) curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, request.UploadBufferSize);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Exchange::progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &exchanged);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchanged);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchanged);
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
  handles_->Reset();
  auto headers = headerList(request);
  if (!headers) return {.Err = headers.error()};
  CURL* easy = handles_->easy.get();
  Exchange exchanged{.body = request.Body, .receiver = receiver, .easy = easy};
  prepare(easy, request, headers->get(), exchanged);

  Outcome outcome{.Err = handles_->Perform(ctx)};
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  outcome.Status = static_cast<int>(status);
  outcome.BodyError = exchanged.bodyError;
  return outcome;
}

}  // namespace pelmora::http
