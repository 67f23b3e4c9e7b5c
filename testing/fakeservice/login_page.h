#pragma once

#include <map>
#include <mutex>
#include <string>

namespace httplib {
class Server;
}

namespace pelmora::fakeservice {

class FakeService;

// The browser login page and the code-for-token exchange. The page signs in
// one account without asking (as if its owner had typed the password) and
// redirects to the loopback `redirect_uri` with a one-time code and the
// state; "/api/cli/token" trades the code for a login token only when the
// PKCE verifier matches the challenge the page saw.
class LoginPage {
 public:
  explicit LoginPage(FakeService& service) : service_(service) {}
  void Mount(httplib::Server& server);

  // The account the page signs in from now on.
  void SignInAs(std::string email, std::string name);

 private:
  struct Grant {
    std::string challenge;
    std::string email;
    std::string name;
  };

  FakeService& service_;
  std::mutex mu_;
  std::string email_ = "dev@example.com";
  std::string name_ = "Dev User";
  std::map<std::string, Grant> grants_;  // by code; each is used once
};

}  // namespace pelmora::fakeservice
