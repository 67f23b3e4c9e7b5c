#pragma once

#include <memory>

#include <httplib.h>

#include "fakeservice/fake_service.h"

namespace pelmora::fakeservice {

// An HTTPS server with the certificate and key of `files`; throws when they
// do not load, or when this build's cpp-httplib has no TLS (Windows).
std::unique_ptr<httplib::Server> NewTLSServer(const TLSFiles& files);

}  // namespace pelmora::fakeservice
