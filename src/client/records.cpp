#include "client/records.h"

namespace pelmora::client {

void from_json(const nlohmann::json& json, CliTokenResult& token) {
  text::ReadMembers(json, "token reply", std::array{"token", "expires_at"}, std::tie(token.Token, token.ExpiresAt));
  auto user = json.find("user");
  if (user == json.end() || user->is_null()) return;
  text::ReadMembers(*user, "token reply user", std::array{"email", "name"}, std::tie(token.Email, token.Name));
}

}  // namespace pelmora::client
