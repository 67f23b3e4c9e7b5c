#include "fakeservice/login_page.h"

#include <httplib.h>

namespace pelmora::fakeservice {

void LoginPage::Mount(httplib::Server&) {}

}  // namespace pelmora::fakeservice
