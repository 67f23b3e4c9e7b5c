#include "fakeservice/object_store.h"

#include <httplib.h>

namespace pelmora::fakeservice {

void ObjectStore::Mount(httplib::Server&) {}

}  // namespace pelmora::fakeservice
