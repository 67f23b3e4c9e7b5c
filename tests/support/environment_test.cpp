/*
 * Tests that Isolate clears prefixed, proxy and certificate variables and sets the home while
 * nested scopes restore every earlier value, and that ChildEnvironment drops cleared names and
 * lets extra values replace inherited ones.
 */
#include "support/environment.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "platform/environment.h"

namespace pelmora::testsupport {
namespace {

using Variables = std::map<std::string, std::optional<std::string>>;

void expectVariables(const Variables& want) {
  // A nullopt expectation checks that the variable is unset, not merely empty.
  for (const auto& [name, value] : want) EXPECT_EQ(platform::EnvironmentValue(name), value) << name;
}

TEST(ScopedEnvironmentTest, IsolateClearsTheClientsSettingsProxiesAndAuthoritiesAndEverythingComesBack) {
  const Variables before = {{"PELMORA_TOKEN", "secret"},   {"DOVREL_URL", "https://legacy.test"},
                            {"HTTPS_PROXY", "http://p:1"}, {"HOME", "/home/someone"},
                            {"PELMORA", "not a setting"},  {"PELMORA_DEBUG", std::nullopt},
                            {"SSL_CERT_FILE", "/etc/company-ca.pem"}};
  ScopedEnvironment outer;
  // The outer scope fixes a known starting state and restores the test runner's real environment
  // afterwards; PELMORA_DEBUG starts unset to check that it goes back to unset.
  for (const auto& [name, value] : before) value ? outer.Set(name, *value) : outer.Unset(name);
  {
    ScopedEnvironment inner;
    inner.Isolate("/tmp/isolated-home");
    // A cleared name can still be given a value after Isolate, and inner records it as unset so it
    // is removed again.
    inner.Set("PELMORA_DEBUG", "1");
    expectVariables({{"PELMORA_TOKEN", std::nullopt},
                     {"DOVREL_URL", std::nullopt},
                     {"HTTPS_PROXY", std::nullopt},
                     {"HOME", "/tmp/isolated-home"},
                     {"PELMORA", "not a setting"},
                     {"PELMORA_DEBUG", "1"},
                     {"SSL_CERT_FILE", std::nullopt}});
  }
  // The inner destructor ran at the closing brace, so each value, unset ones included, must be
  // back as the outer scope left it.
  expectVariables(before);
}

TEST(ChildEnvironmentTest, LeavesOutClearedVariablesAndPutsTheExtraOnTop) {
  ScopedEnvironment environment;
  for (const auto& [name, value] : std::map<std::string, std::string>{
           {"PELMORA_URL", "https://leaked.test"}, {"no_proxy", "*"}, {"KEPT", "kept"}, {"REPLACED", "before"}}) {
    environment.Set(name, value);
  }
  auto entries = ChildEnvironment({{"REPLACED", "after"}, {"PELMORA_TOKEN", "given"}});
  // REPLACED must appear once with the extra value, and PELMORA_TOKEN is passed despite its
  // cleared prefix because extra is added after filtering.
  const std::pair<const char*, bool> cases[] = {
      {"PELMORA_URL=https://leaked.test", false}, {"no_proxy=*", false},     {"KEPT=kept", true},
      {"REPLACED=before", false},                 {"REPLACED=after", true},   {"PELMORA_TOKEN=given", true},
  };
  for (const auto& [entry, present] : cases) {
    EXPECT_EQ(std::count(entries.begin(), entries.end(), entry), present ? 1 : 0) << entry;
  }
}

}  // namespace
}  // namespace pelmora::testsupport
