/*
 * Works out which certificate authorities every connection trusts, from the environment, and
 * refuses a setting that cannot be used before any request is sent. CURL_CA_BUNDLE names the
 * bundle, with SSL_CERT_FILE read only when it is empty, and SSL_CERT_DIR names the folder on its
 * own. A bundle must be a regular file that can be read and holds at least one whole PEM
 * certificate block. A folder must be found and must not be a regular file. Either must then be
 * accepted by this build's TLS library, tried on a throwaway handle. TrustSource turns the result
 * into words for messages.
 */
#include "http/trust.h"

#include <curl/curl.h>

#include <array>
#include <string_view>

#include "http/handles.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "text/quote.h"

namespace pelmora::http {

namespace {

using sdkerrors::Error;

// A named variable and what it holds; empty when unset or empty.
struct Setting {
  const char* variable;
  std::string value;
};

// Unset and empty both give "", so an empty CURL_CA_BUNDLE falls through to SSL_CERT_FILE.
Setting read(const char* variable) {
  return Setting{variable, platform::EnvironmentValue(variable).value_or("")};
}

// Finds a whole PEM certificate block, reading a line at a time: a bundle
// may be large, and only its marker lines matter.
class PemScanner {
 public:
  void Feed(std::string_view bytes) {
    for (char c : bytes) {
      if (c != '\n') {
        // Only the first 64 characters of a line are kept, so a long line cannot grow the buffer;
        // a cut line is 64 characters long and so never equals a marker.
        if (line_.size() < maxMarkerLine) line_.push_back(c);
        continue;
      }
      endLine();
    }
  }
  // Ends the last line too, so a file whose END marker has no newline after it still counts.
  bool Found() {
    endLine();
    return found_;
  }

 private:
  static constexpr size_t maxMarkerLine = 64;

  void endLine() {
    std::string_view line = line_;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line == "-----BEGIN CERTIFICATE-----" || line == "-----BEGIN TRUSTED CERTIFICATE-----") inBlock_ = true;
    // An END marker counts only after a BEGIN marker has been seen.
    if (inBlock_ && (line == "-----END CERTIFICATE-----" || line == "-----END TRUSTED CERTIFICATE-----")) {
      found_ = true;
    }
    line_.clear();
  }

  std::string line_;
  bool inBlock_ = false;
  bool found_ = false;
};

Error checkBundle(const Setting& bundle) {
  auto unreadable = [&](const Error& cause) {
    return sdkerrors::Wrapf(cause, "{} names a certificate bundle that cannot be read: {}", bundle.variable, cause);
  };
  auto file = platform::File::OpenRead(bundle.value);
  if (!file) return unreadable(file.error());
  auto info = (*file)->Info();
  if (!info) return unreadable(info.error());
  if (!info->Regular) {
    return sdkerrors::Errorf("{} names {}, which is not a file", bundle.variable, text::Quote(bundle.value));
  }
  PemScanner scanner;
  std::array<char, 1 << 16> block;
  std::int64_t offset = 0;
  for (;;) {
    auto n = (*file)->ReadAt(block.data(), block.size(), offset);
    if (!n) return unreadable(n.error());
    // Reading stops at the first read that returns no bytes; a failed read is reported as an
    // unreadable bundle.
    if (*n == 0) break;
    scanner.Feed(std::string_view(block.data(), *n));
    offset += static_cast<std::int64_t>(*n);
  }
  if (!scanner.Found()) {
    return sdkerrors::Errorf("{} names {}, which holds no certificate", bundle.variable, text::Quote(bundle.value));
  }
  return {};
}

Error checkFolder(const Setting& folder) {
  auto info = platform::StatPath(folder.value);
  if (!info) {
    return sdkerrors::Wrapf(info.error(), "{} names a certificate folder that cannot be read: {}", folder.variable,
                            info.error());
  }
  // Only a regular file is refused; anything else that can be found passes.
  if (info->Regular) {
    return sdkerrors::Errorf("{} names {}, which is not a folder", folder.variable, text::Quote(folder.value));
  }
  return {};
}

// Whether this build's TLS library takes the option at all (Schannel, for
// one, has no certificate folders).
bool tlsLibraryTakes(CURLoption option, const std::string& value) {
  // The probe may be the process's first handle, so libcurl's global setup must run first.
  initCurl();
  CurlEasy probe(curl_easy_init());
  // A probe that cannot be created counts as the option not being taken.
  return probe && curl_easy_setopt(probe.get(), option, value.c_str()) == CURLE_OK;
}

Error unsupported(const Setting& named) {
  return sdkerrors::Errorf("{} names {}, but this build's TLS library ({}) cannot use it", named.variable,
                           text::Quote(named.value), curl_version_info(CURLVERSION_NOW)->ssl_version);
}

}  // namespace

sdkerrors::Result<Trust> TrustFromEnvironment() {
  Setting bundle = read("CURL_CA_BUNDLE");
  if (bundle.value.empty()) bundle = read("SSL_CERT_FILE");
  Setting folder = read("SSL_CERT_DIR");
  // The bundle is checked before the folder, and the first failure is the one returned.
  if (!bundle.value.empty()) {
    if (Error err = checkBundle(bundle)) return err;
    if (!tlsLibraryTakes(CURLOPT_CAINFO, bundle.value)) return unsupported(bundle);
  }
  if (!folder.value.empty()) {
    if (Error err = checkFolder(folder)) return err;
    if (!tlsLibraryTakes(CURLOPT_CAPATH, folder.value)) return unsupported(folder);
  }
  // A variable's name is kept only when it held a value, so a source names only variables that
  // were set.
  return Trust{.BundleFile = bundle.value,
               .Folder = folder.value,
               .BundleVariable = bundle.value.empty() ? "" : bundle.variable,
               .FolderVariable = folder.value.empty() ? "" : folder.variable};
}

std::string TrustSource(const Trust& trust, std::string_view systemStore) {
  auto named = [](std::string_view what, const std::string& path, const std::string& variable) {
    std::string source = std::string(what) + " " + text::PrintableLine(path);
    if (!variable.empty()) source += " named by " + variable;
    return source;
  };
  if (!trust.Custom()) return std::string(systemStore);
  // With only a bundle from CURL_CA_BUNDLE this reads "the bundle <path> named by CURL_CA_BUNDLE".
  if (trust.Folder.empty()) return named("the bundle", trust.BundleFile, trust.BundleVariable);
  if (trust.BundleFile.empty()) return named("the folder", trust.Folder, trust.FolderVariable);
  return named("the bundle", trust.BundleFile, trust.BundleVariable) + " and " +
         named("the folder", trust.Folder, trust.FolderVariable);
}

}  // namespace pelmora::http
