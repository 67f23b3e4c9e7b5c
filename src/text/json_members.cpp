#include "text/json_members.h"

namespace pelmora::text {

void RequireObject(const nlohmann::json& json, std::string_view what) {
  if (json.is_object()) return;
  throw nlohmann::json::type_error::create(
      302, "expected an object for " + std::string(what) + ", got " + json.type_name(), &json);
}

namespace members {

std::pair<std::string_view, bool> ParseKey(std::string_view key) {
  constexpr std::string_view omitEmpty = ",omitempty";
  if (key.ends_with(omitEmpty)) return {key.substr(0, key.size() - omitEmpty.size()), true};
  return {key, false};
}

void ThrowNotInteger(const nlohmann::json& value, std::string_view key) {
  throw nlohmann::json::type_error::create(302, std::string(key) + " must be an integer", &value);
}

void ThrowOutOfRange(const nlohmann::json& value, std::string_view key) {
  throw nlohmann::json::type_error::create(302, std::string(key) + " is out of range", &value);
}

}  // namespace members

}  // namespace pelmora::text
