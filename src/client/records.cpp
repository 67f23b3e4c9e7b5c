/*
 * Decodes the login code exchange reply: the token and its expiry from the top level, the email
 * and name from a nested "user".
 */
#include "client/records.h"

namespace pelmora::client {

void from_json(const nlohmann::json& json, CliTokenResult& token) {
  text::ReadMembers(json, text::Form("token reply", {"token", "expires_at"}, std::tie(token.Token, token.ExpiresAt)));
  auto user = json.find("user");
  // An absent or null "user" leaves Email and Name empty.
  if (user == json.end() || user->is_null()) return;
  text::ReadMembers(*user, text::Form("token reply user", {"email", "name"}, std::tie(token.Email, token.Name)));
}

}  // namespace pelmora::client
