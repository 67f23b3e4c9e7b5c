#pragma once

namespace httplib {
class Server;
}

namespace pelmora::fakeservice {

class FakeService;

// What the service hands out once a version is published: a package's files
// at /api/downloads/<project>/<version>/<filename>, and a site's files below
// /sites/<project>/<version>/ ("index.html" for a directory). Files stream
// from the object store's disk, so large ones never sit in memory; ranges
// and HEAD come with that.
class Published {
 public:
  explicit Published(FakeService& service) : service_(service) {}
  void Mount(httplib::Server& server);

 private:
  FakeService& service_;
};

}  // namespace pelmora::fakeservice
