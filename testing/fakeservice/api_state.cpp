#include "fakeservice/api_state.h"

#include <httplib.h>

namespace pelmora::fakeservice {

void APIState::Mount(httplib::Server&) {}

}  // namespace pelmora::fakeservice
