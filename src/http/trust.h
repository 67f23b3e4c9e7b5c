#pragma once

#include <string>

#include "sdkerrors/error.h"

namespace pelmora::http {

// The certificate authorities a TLS peer must chain to. Both empty: the
// system's store. Otherwise the named bundle and folder take its place.
// Peer and host-name checks are always on; nothing here turns them off.
struct Trust {
  std::string BundleFile{};  // PEM certificates
  std::string Folder{};      // certificates under their hashed names, as OpenSSL reads them

  bool Custom() const { return !BundleFile.empty() || !Folder.empty(); }
};

// The trust the environment asks for, as curl reads it: the bundle file is
// CURL_CA_BUNDLE, else SSL_CERT_FILE; the folder is SSL_CERT_DIR; when a
// file and a folder are named, both are trusted. An empty variable counts as
// unset. A bundle that cannot be read or holds no certificate, a folder that
// is not one, or a folder the TLS library cannot use, is an error naming the
// variable and the path.
sdkerrors::Result<Trust> TrustFromEnvironment();

}  // namespace pelmora::http
