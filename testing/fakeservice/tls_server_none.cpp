#include <stdexcept>

#include "fakeservice/tls_server.h"

namespace pelmora::fakeservice {

// The Windows build's cpp-httplib is the plain header, without OpenSSL.
std::unique_ptr<httplib::Server> NewTLSServer(const TLSFiles&) {
  throw std::runtime_error("this build of the fake service serves plain HTTP only");
}

}  // namespace pelmora::fakeservice
