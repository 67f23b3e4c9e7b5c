#pragma once

namespace httplib {
class Server;
}

namespace pelmora::fakeservice {

class FakeService;

class APIState {
 public:
  explicit APIState(FakeService& service) : service_(service) {}
  void Mount(httplib::Server& server);

 private:
  FakeService& service_;
};

}  // namespace pelmora::fakeservice
