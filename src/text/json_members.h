#pragma once

// Records read from and written to JSON through one list of member keys:
//
//   auto form = text::Form("Project", {"id", "role,omitempty"}, std::tie(project.ID, project.Role));
//   text::ReadMembers(json, form);
//   text::OrderedJSON written = text::WriteMembers(form);
//
// Reading ignores unknown members and leaves absent or null ones as they
// are (a null record too); a member of another type throws nlohmann::json::type_error. Writing
// keeps the keys' order; a key ending in ",omitempty" is left out when its
// field is empty (an empty text or list, an absent optional), and an absent
// optional is otherwise written as null.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json.h"

namespace pelmora::text {

// Throws nlohmann::json::type_error unless `json` is an object.
void RequireObject(const nlohmann::json& json, std::string_view what);

namespace members {

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool isList = false;
template <class T>
inline constexpr bool isList<std::vector<T>> = true;

// The key without its ",omitempty", and whether it was there.
std::pair<std::string_view, bool> ParseKey(std::string_view key);

[[noreturn]] void ThrowNotInteger(const nlohmann::json& value, std::string_view key);
[[noreturn]] void ThrowOutOfRange(const nlohmann::json& value, std::string_view key);

template <class T>
bool IsEmpty(const T& field) {
  if constexpr (isOptional<T>) return !field.has_value();
  if constexpr (isList<T> || std::is_same_v<T, std::string>) return field.empty();
  return false;
}

}  // namespace members

// Reads `key` into `field` when present and not null. An integer field takes
// only an integer ("<key> must be an integer") that fits it ("<key> is out
// of range"); the JSON library
// checks every other type, records included (through their from_json).
template <class T>
void ReadMember(const nlohmann::json& object, std::string_view key, T& field) {
  auto member = object.find(key);
  if (member == object.end() || member->is_null()) return;
  const nlohmann::json& value = *member;
  if constexpr (members::isOptional<T>) {
    typename T::value_type present{};
    ReadMember(object, key, present);
    field = std::move(present);
  } else if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    bool fits = value.is_number_unsigned()
                    ? value.template get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<T>::max())
                    : value.is_number_integer() &&
                          value.template get<std::int64_t>() >= std::int64_t(std::numeric_limits<T>::min()) &&
                          value.template get<std::int64_t>() <= std::int64_t(std::numeric_limits<T>::max());
    if (!value.is_number_integer()) members::ThrowNotInteger(value, key);
    if (!fits) members::ThrowOutOfRange(value, key);
    field = value.template get<T>();
  } else {
    value.get_to(field);
  }
}

// A record's name (for decoding errors), its keys and its fields (a tuple
// of references, as std::tie makes it), in the same order.
template <std::size_t N, class Tied>
struct MemberForm {
  const char* Name;
  std::array<const char*, N> Keys;
  Tied Fields;
};

template <std::size_t N, class Tied>
MemberForm<N, Tied> Form(const char* name, const char* const (&keys)[N], Tied fields) {
  static_assert(std::tuple_size_v<Tied> == N, "one key per field");
  return {name, std::to_array(keys), fields};
}

template <std::size_t N, class Tied>
void ReadMembers(const nlohmann::json& json, const MemberForm<N, Tied>& form) {
  if (json.is_null()) return;
  RequireObject(json, form.Name);
  std::size_t index = 0;
  std::apply([&](auto&... field) { (ReadMember(json, members::ParseKey(form.Keys[index++]).first, field), ...); },
             form.Fields);
}

// A field's JSON value; a record is written by the ToJSON found beside its type.
template <class T>
OrderedJSON JSONValue(const T& field) {
  if constexpr (members::isOptional<T>) {
    return field ? JSONValue(*field) : OrderedJSON(nullptr);
  } else if constexpr (members::isList<T>) {
    OrderedJSON array = OrderedJSON::array();
    for (const auto& element : field) array.push_back(JSONValue(element));
    return array;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
    return OrderedJSON(field);
  } else {
    return ToJSON(field);
  }
}

template <std::size_t N, class Tied>
OrderedJSON WriteMembers(const MemberForm<N, Tied>& form) {
  OrderedJSON json = OrderedJSON::object();
  std::size_t index = 0;
  auto write = [&](const auto& field) {
    auto [key, omitEmpty] = members::ParseKey(form.Keys[index++]);
    if (!(omitEmpty && members::IsEmpty(field))) json[std::string(key)] = JSONValue(field);
  };
  std::apply([&](const auto&... field) { (write(field), ...); }, form.Fields);
  return json;
}

}  // namespace pelmora::text
