/*
 * Registers a temporary "Content Type" under the current user's classes in the Windows registry
 * and checks that the registry-backed lookup finds it in any case. It also checks that such
 * entries override the built-in table, except a plain-text .js. UserRegistration writes the value
 * when constructed; on destruction it restores or removes the value, and removes the key if it
 * created it, so each test leaves the registry as it found it.
 */
#include <windows.h>

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "text/hex.h"
#include "transfer/media_types.h"

namespace pelmora::transfertest {
namespace {

// A "Content Type" registered under the user's classes while the object
// lives, as an installed program registers one; what was there before
// comes back afterwards.
class UserRegistration {
 public:
  // Each char of the extension is widened on its own, which carries ASCII extensions over
  // unchanged.
  UserRegistration(const std::string& extension, const std::wstring& type)
      : path_(L"Software\\Classes\\" + std::wstring(extension.begin(), extension.end())) {
    DWORD disposition = 0;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                                  &key_, &disposition);
    if (status != ERROR_SUCCESS) throw std::runtime_error("cannot create the key of " + extension);
    // Only a key this object created is deleted again in the destructor. An existing key just gets
    // its old value back.
    created_ = disposition == REG_CREATED_NEW_KEY;
    previous_ = value();
    set(type);
  }
  ~UserRegistration() {
    if (previous_) {
      set(*previous_);
    } else {
      // No earlier value could be read, so the test's value is removed instead of restored.
      RegDeleteValueW(key_, valueName);
    }
    RegCloseKey(key_);
    // The handle is closed before the key it names is deleted.
    if (created_) RegDeleteKeyW(HKEY_CURRENT_USER, path_.c_str());
  }
  UserRegistration(const UserRegistration&) = delete;
  UserRegistration& operator=(const UserRegistration&) = delete;

 private:
  static constexpr const wchar_t* valueName = L"Content Type";

  std::optional<std::wstring> value() const {
    wchar_t text[256];
    // RegGetValueW takes the buffer size in bytes, 512 here, not characters. Any failure, a
    // missing value included, counts as no previous value.
    DWORD size = sizeof text;
    if (RegGetValueW(key_, nullptr, valueName, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return std::wstring(text);
  }
  void set(const std::wstring& type) {
    // The size is in bytes and includes the terminating null: "text/plain" is 11 wide characters,
    // so 22 bytes.
    auto size = static_cast<DWORD>((type.size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key_, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(type.c_str()), size) !=
        ERROR_SUCCESS) {
      throw std::runtime_error("cannot set a content type");
    }
  }

  std::wstring path_;
  HKEY key_ = nullptr;
  bool created_ = false;
  std::optional<std::wstring> previous_;
};

// The lookup as the client makes it, from the registry as it is now (the
// client itself reads it once, on first use).
std::string registeredTypeFor(const std::string& name) {
  // Reads the registry anew on every call, so a registration the test has just made is seen at
  // once.
  return transfer::contentTypeFor(name, transfer::systemMediaTypes(platform::RegisteredMediaTypes()));
}

TEST(RegisteredMediaTypeTest, AnExtensionOfTheUsersClassesIsFoundWhateverItsCase) {
  // A random suffix keeps the extension apart from real registrations and from other runs.
  auto unique = text::RandomHex(4);
  ASSERT_TRUE(unique.ok());
  const std::string extension = ".PelmoraTest" + *unique;
  std::string lower = extension;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(registeredTypeFor("a" + lower), "application/octet-stream");

  UserRegistration registration(extension, L"application/x-pelmora-test");
  // The platform map is keyed by the lowercased extension, even though the registered key is mixed
  // case.
  EXPECT_EQ(platform::RegisteredMediaTypes()[lower], "application/x-pelmora-test");
  EXPECT_EQ(registeredTypeFor("dir/a" + extension), "application/x-pelmora-test");
  EXPECT_EQ(registeredTypeFor("A" + lower), "application/x-pelmora-test");
}

TEST(RegisteredMediaTypeTest, RegistrationsTakePrecedenceOverTheBuiltInTableExceptPlainTextJavaScript) {
  const struct {
    const char* extension;
    const wchar_t* registered;
    const char* want;
  } cases[] = {
      {".zip", L"application/x-zip-compressed", "application/x-zip-compressed"},
      {".csv", L"text/comma-separated-values", "text/comma-separated-values; charset=utf-8"},
      {".js", L"text/plain", "text/javascript; charset=utf-8"},
      {".js", L"application/x-javascript", "application/x-javascript"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    // Each registration is undone at the end of its iteration, so the two .js cases do not see
    // each other.
    UserRegistration registration(c.extension, c.registered);
    EXPECT_EQ(registeredTypeFor(std::string("file") + c.extension), c.want);
  }
}

}  // namespace
}  // namespace pelmora::transfertest
