// The application manifest and the version resource of the built programs,
// read back through the system's own resource and version functions.
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "buildinfo/buildinfo.h"
#include "platform/wide.h"

namespace pelmora {
namespace {

// The supportedOS entry of Windows 10, which Windows 11 shares.
constexpr const char* windows10And11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}";

struct Program {
  const char* path;
  const char* originalName;
  const char* description;
};

const Program programs[] = {
    {PELMORA_BINARY, "pelmora.exe", "Pelmora SDK CLI"},
    {PELMORA_DEV_SERVICE_BINARY, "pelmora-dev-service.exe",
     "Pelmora dev service: a local stand-in of the Pelmora service"},
};

// The manifest the loader reads when it starts the program, "" when none.
std::string manifestOf(const std::string& program) {
  struct FreeModule {
    void operator()(HMODULE module) const { FreeLibrary(module); }
  };
  std::unique_ptr<HINSTANCE__, FreeModule> module(LoadLibraryExW(
      platform::Widen(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
  if (!module) return "";
  HRSRC found = FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  HGLOBAL loaded = found ? LoadResource(module.get(), found) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) return "";
  return std::string(static_cast<const char*>(bytes), SizeofResource(module.get(), found));
}

// The program's version resource as the version functions hand it out.
class VersionInfo {
 public:
  explicit VersionInfo(const std::string& program) {
    std::wstring path = platform::Widen(program);
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
    data_.resize(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, data_.data())) data_.clear();
  }

  bool Found() const { return !data_.empty(); }

  // "major.minor.patch.build" of the fixed file or product version.
  std::string Numbers(bool product) const {
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data_.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof(*fixed)) {
      return "";
    }
    DWORD high = product ? fixed->dwProductVersionMS : fixed->dwFileVersionMS;
    DWORD low = product ? fixed->dwProductVersionLS : fixed->dwFileVersionLS;
    return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." + std::to_string(HIWORD(low)) +
           "." + std::to_string(LOWORD(low));
  }

  // A string of the U.S. English table; "<missing>" when there is none.
  std::string Text(const std::string& name) const {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring query = L"\\StringFileInfo\\040904B0\\" + platform::Widen(name);
    if (!VerQueryValueW(data_.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return "<missing>";
    // The length counts the terminating null, when there is one.
    std::wstring_view text(value, length);
    if (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
    return platform::Narrow(text);
  }

 private:
  std::vector<char> data_;
};

// The attribute or the element text that `query` selects; "" when nothing.
std::string xpathText(const pugi::xml_document& document, const char* query) {
  pugi::xpath_node found = document.select_node(query);
  if (found.attribute()) return found.attribute().value();
  return found.node().text().get();
}

TEST(ResourcesTest, EachProgramCarriesItsManifest) {
  for (const auto& program : programs) {
    SCOPED_TRACE(program.originalName);
    std::string manifest = manifestOf(program.path);
    ASSERT_FALSE(manifest.empty()) << "no manifest resource";
    pugi::xml_document document;
    auto parsed = document.load_buffer(manifest.data(), manifest.size());
    // Windows refuses to start a program whose manifest does not parse.
    ASSERT_TRUE(parsed) << parsed.description();
    EXPECT_EQ(xpathText(document, "/assembly/compatibility/application/supportedOS/@Id"), windows10And11);
    EXPECT_EQ(xpathText(document, "/assembly/application/windowsSettings/activeCodePage"), "UTF-8");
    EXPECT_EQ(xpathText(document, "/assembly/application/windowsSettings/longPathAware"), "true");
    EXPECT_EQ(xpathText(document, "/assembly/trustInfo/security/requestedPrivileges/requestedExecutionLevel/@level"),
              "asInvoker");
  }
}

TEST(ResourcesTest, EachProgramCarriesItsVersion) {
  const std::string version(buildinfo::Version());
  const std::string numbers = version.substr(0, version.find_first_of("-+")) + ".0";
  for (const auto& program : programs) {
    SCOPED_TRACE(program.originalName);
    VersionInfo info(program.path);
    ASSERT_TRUE(info.Found()) << "no version resource";
    EXPECT_EQ(info.Numbers(false), numbers);
    EXPECT_EQ(info.Numbers(true), numbers);
    EXPECT_EQ(info.Text("FileVersion"), version);
    EXPECT_EQ(info.Text("ProductVersion"), version);
    EXPECT_EQ(info.Text("ProductName"), "Pelmora");
    EXPECT_EQ(info.Text("FileDescription"), program.description);
    EXPECT_EQ(info.Text("OriginalFilename"), program.originalName);
    EXPECT_EQ(info.Text("CompanyName"), "Pelmora maintainers");
    EXPECT_EQ(info.Text("LegalCopyright"), "Copyright (C) Pelmora maintainers");
  }
}

}  // namespace
}  // namespace pelmora
