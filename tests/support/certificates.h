#pragma once

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace pelmora::testsupport {

// A server's certificate and private key, as PEM files.
struct ServerCertificate {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

// A throw-away certificate authority made at run time, and the server
// certificates it issued, as PEM files in a folder removed with the object.
class TestAuthority {
 public:
  TestAuthority();

  // The authority's certificate: a bundle to trust.
  const std::filesystem::path& BundleFile() const { return bundle_; }
  // A folder holding the authority's certificate under its hashed name, as
  // OpenSSL looks certificates up in a folder.
  const std::filesystem::path& Folder() const { return folder_; }

  // For localhost and 127.0.0.1, valid from yesterday to next year.
  const ServerCertificate& Localhost() const { return localhost_; }
  // For localhost and 127.0.0.1, expired yesterday.
  const ServerCertificate& Expired() const { return expired_; }
  // Valid, but for another host name only.
  const ServerCertificate& OtherHost() const { return otherHost_; }

 private:
  TempDir dir_;
  std::filesystem::path bundle_;
  std::filesystem::path folder_;
  ServerCertificate localhost_;
  ServerCertificate expired_;
  ServerCertificate otherHost_;
};

}  // namespace pelmora::testsupport
