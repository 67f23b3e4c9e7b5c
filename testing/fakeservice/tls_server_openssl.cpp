/*
 * Builds the OpenSSL-backed HTTPS server for the fake service from a certificate and key, and
 * throws when either fails to load.
 */
#include <stdexcept>

#include "fakeservice/tls_server.h"

namespace pelmora::fakeservice {

std::unique_ptr<httplib::Server> NewTLSServer(const TLSFiles& files) {
  auto server = std::make_unique<httplib::SSLServer>(files.certificate.c_str(), files.key.c_str());
  if (!server->is_valid()) {
    throw std::runtime_error("cannot load the certificate " + files.certificate.string() + " with the key " +
                             files.key.string());
  }
  return server;
}

}  // namespace pelmora::fakeservice
