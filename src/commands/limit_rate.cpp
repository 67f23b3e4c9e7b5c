/*
 * Provides the --limit-rate flag and turns its value into transfer settings. RateValue parses each
 * value given with transfer::ParseRate into the bound integer; rateLimitedTransfers then builds
 * the run's single limiter from that integer.
 */
#include "commands/limit_rate.h"

#include <memory>
#include <string>

#include "transfer/rate_limit.h"

namespace pelmora::commands {

namespace {

// Keeps the text as given, so that help shows no default and a refusal
// quotes what was typed.
class RateValue final : public cli::FlagValue {
 public:
  explicit RateValue(std::int64_t* target) : target_(target) {}
  // On a parse error neither the target nor the kept text changes, so the earlier value stays in
  // place.
  sdkerrors::Error Set(const std::string& text) override {
    auto rate = transfer::ParseRate(text);
    if (!rate) return rate.error();
    *target_ = *rate;
    text_ = text;
    return {};
  }
  std::string String() const override { return text_; }
  std::string TypeName() const override { return "string"; }

 private:
  std::int64_t* target_;
  std::string text_;
};

}  // namespace

void addLimitRateFlag(cli::FlagSet& flags, std::int64_t* bytesPerSecond) {
  *bytesPerSecond = 0;
  flags.Var(std::make_unique<RateValue>(bytesPerSecond), "limit-rate", "",
            "Limit the upload rate of the whole run, in bytes per second (e.g. 500K, 2M, 1G)");
}

transfer::Settings rateLimitedTransfers(std::int64_t bytesPerSecond) {
  transfer::Settings settings;
  // A rate of zero or below leaves RateLimiter unset, so the run has no limit.
  if (bytesPerSecond > 0) settings.RateLimiter = std::make_shared<transfer::RateLimit>(bytesPerSecond);
  return settings;
}

}  // namespace pelmora::commands
