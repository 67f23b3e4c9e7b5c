#pragma once

#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::http {

// The certificate authorities a TLS peer must chain to. Both empty: the
// system's store. Otherwise the named bundle and folder take its place.
// Peer and host-name checks are always on; nothing here turns them off.
struct Trust {
  std::string BundleFile{};  // PEM certificates
  std::string Folder{};      // certificates under their hashed names, as OpenSSL reads them
  // The variables that named them, when the environment did.
  std::string BundleVariable{};
  std::string FolderVariable{};

  bool Custom() const { return !BundleFile.empty() || !Folder.empty(); }
};

// Where the authorities of a TLS check came from, as its failure says: the
// named bundle and folder, else `systemStore`.
std::string TrustSource(const Trust& trust, std::string_view systemStore);

// The trust the environment asks for, as curl reads it: the bundle file is
// CURL_CA_BUNDLE, else SSL_CERT_FILE; the folder is SSL_CERT_DIR; when a
// file and a folder are named, both are trusted. An empty variable counts as
// unset. A bundle that cannot be read or holds no certificate, a folder that
// is not one, or a folder the TLS library cannot use, is an error naming the
// variable and the path.
sdkerrors::Result<Trust> TrustFromEnvironment();

}  // namespace pelmora::http
