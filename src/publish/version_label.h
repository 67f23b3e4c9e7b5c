#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "sdkerrors/error.h"

namespace pelmora::publish {

// Fills the buffer with random bytes or reports why it could not.
using RandomSource = std::function<sdkerrors::Error(std::span<std::uint8_t>)>;

// The label to publish under: the requested one without surrounding
// (Unicode) white space, or a generated one when nothing remains.
sdkerrors::Result<std::string> EffectiveVersionLabel(std::string_view requested);

// Whether `requested` names a label, so that none is generated.
bool VersionLabelGiven(std::string_view requested);

// "v-" and 8 lowercase hex digits from 4 cryptographically random bytes.
sdkerrors::Result<std::string> GenerateAutoVersionNumber();
sdkerrors::Result<std::string> GenerateAutoVersionNumber(const RandomSource& random);

}  // namespace pelmora::publish
