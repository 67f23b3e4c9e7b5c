#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdkerrors/error.h"

namespace pelmora::cli {

// The typed value behind a flag, bound to a variable its command owns.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // Parses `text` into the bound variable (a list flag appends).
  virtual sdkerrors::Error Set(const std::string& text) = 0;
  // The current value's text form: "true", "42", "x", "[a,b]".
  virtual std::string String() const = 0;
  // The type word of the help line: "string", "int", "strings"; "" for a boolean.
  virtual std::string TypeName() const = 0;
  virtual bool IsBool() const { return false; }
};

// What a value names, for shell completion: free text (nothing to offer),
// a file, a directory, or one of the user's projects.
enum class ValueKind { Text, File, Directory, Project };

struct Flag {
  std::string Name;
  std::string Shorthand;
  std::string Usage;
  std::string DefValue;  // text form of the default
  std::unique_ptr<FlagValue> Value;
  bool Changed = false;  // set on the command line
  // Shell completion offers these values when given, else what `Kind` names.
  std::vector<std::string> Choices;
  ValueKind Kind = ValueKind::Text;
};

// Typed flags bound to caller-owned variables. Each binder stores the
// default in the variable at once and returns the flag, for its completion.
class FlagSet {
 public:
  Flag& BoolVar(bool* target, std::string name, std::string shorthand, bool def, std::string help);
  Flag& StringVar(std::string* target, std::string name, std::string shorthand, std::string def, std::string help);
  Flag& IntVar(int* target, std::string name, std::string shorthand, int def, std::string help);
  // A list flag: every occurrence appends its comma-separated values.
  Flag& StringsVar(std::vector<std::string>* target, std::string name, std::string shorthand, std::string help);
  // A flag whose value type is the caller's; its default is the value's text form.
  Flag& Var(std::unique_ptr<FlagValue> value, std::string name, std::string shorthand, std::string help);

  Flag* Lookup(const std::string& name) const;
  Flag* LookupShorthand(char shorthand) const;
  // The flags in declaration order.
  std::vector<Flag*> All() const;
  bool Empty() const { return flags_.empty(); }

 private:
  Flag& add(std::string name, std::string shorthand, std::string help, std::unique_ptr<FlagValue> value);
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The records of one list-flag value: comma-separated, double quotes
// protect commas ("a,\"b,c\"" gives a and b,c).
sdkerrors::Result<std::vector<std::string>> SplitListValue(const std::string& text);

}  // namespace pelmora::cli
