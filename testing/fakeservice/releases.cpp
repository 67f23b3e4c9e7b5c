#include "fakeservice/releases.h"

#include <httplib.h>

namespace pelmora::fakeservice {

void Releases::Mount(httplib::Server&) {}

}  // namespace pelmora::fakeservice
