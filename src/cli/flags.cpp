/*
 * Binds command-line flags to caller-owned variables through typed FlagValue objects kept in a
 * FlagSet. Each binder first writes the default into the target. It then wraps the target in a
 * value object, and add records the value's text form as DefValue before taking ownership. Later
 * Set calls parse text straight into the same variable. List values are split by SplitListValue
 * and printed back by joinAsRecord, using the same comma and doubled-quote rules. Lookups scan the
 * flags in declaration order, so when two flags share a name the first one registered is found.
 */
#include "cli/flags.h"

#include <charconv>
#include <strings.h>

namespace pelmora::cli {

using sdkerrors::Error;

namespace {

// Accepts exactly 1, t, true, 0, f and false in any letter case, compared with strcasecmp.
// Anything else, including "" or "yes", gives nullopt, which callers turn into a syntax error.
std::optional<bool> parseBool(const std::string& text) {
  for (const char* word : {"1", "t", "true"}) {
    if (strcasecmp(text.c_str(), word) == 0) return true;
  }
  for (const char* word : {"0", "f", "false"}) {
    if (strcasecmp(text.c_str(), word) == 0) return false;
  }
  return std::nullopt;
}

// Writes through a borrowed pointer, so the bound bool must outlive the flag. The empty TypeName
// keeps help lines from showing a type word, and IsBool lets help and presence checks treat
// booleans apart.
class BoolValue final : public FlagValue {
 public:
  explicit BoolValue(bool* target) : target_(target) {}
  Error Set(const std::string& text) override {
    auto parsed = parseBool(text);
    // On bad text the target keeps its previous value.
    if (!parsed) return sdkerrors::New("invalid syntax");
    *target_ = *parsed;
    return {};
  }
  std::string String() const override { return *target_ ? "true" : "false"; }
  std::string TypeName() const override { return ""; }
  bool IsBool() const override { return true; }

 private:
  bool* target_;
};

class StringValue final : public FlagValue {
 public:
  explicit StringValue(std::string* target) : target_(target) {}
  // Any text is stored unchanged, including the empty string.
  Error Set(const std::string& text) override {
    *target_ = text;
    return {};
  }
  std::string String() const override { return *target_; }
  std::string TypeName() const override { return "string"; }

 private:
  std::string* target_;
};

class IntValue final : public FlagValue {
 public:
  explicit IntValue(int* target) : target_(target) {}
  Error Set(const std::string& text) override {
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars rejects a leading '+', so one is skipped here to accept "+5" as 5; "-5" is
    // handled by from_chars itself.
    if (first != last && *first == '+') ++first;
    int parsed = 0;
    auto [end, failure] = std::from_chars(first, last, parsed);
    // Overflow is tested first, so "99999999999" reports out of range rather than invalid syntax.
    if (failure == std::errc::result_out_of_range) return sdkerrors::New("value out of range");
    // Trailing text ("12x"), empty input, or a lone "+" (first == last after the skip) are syntax
    // errors; the target is written only after both checks pass.
    if (failure != std::errc() || end != last || first == last) return sdkerrors::New("invalid syntax");
    *target_ = parsed;
    return {};
  }
  std::string String() const override { return std::to_string(*target_); }
  std::string TypeName() const override { return "int"; }

 private:
  int* target_;
};

// Empty fields stay bare. A leading blank or tab, or any comma, double quote, CR or LF, makes the
// field quoted.
bool needsQuotes(const std::string& field) {
  if (field.empty()) return false;
  if (field[0] == ' ' || field[0] == '\t') return true;
  return field.find_first_of(",\"\r\n") != std::string::npos;
}

// Fields are joined with commas, and quoted fields have their inner quotes doubled; e.g. {"a",
// "b,c", "x\"y"} gives a,"b,c","x""y".
std::string joinAsRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    if (!needsQuotes(fields[i])) {
      out += fields[i];
      continue;
    }
    out += '"';
    for (char c : fields[i]) {
      // Each quote is emitted twice, which is the escape SplitListValue reads back as one quote.
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

class StringsValue final : public FlagValue {
 public:
  explicit StringsValue(std::vector<std::string>* target) : target_(target) {}
  Error Set(const std::string& text) override {
    auto values = SplitListValue(text);
    // A malformed list returns before the target is touched, so values from earlier occurrences
    // stay.
    if (!values) return values.error();
    // The first occurrence replaces the default; later ones append.
    if (!changed_) target_->clear();
    target_->insert(target_->end(), values->begin(), values->end());
    changed_ = true;
    return {};
  }
  // Appended in steps: mingw's GCC 12 warns falsely on "[" + std::string&&.
  std::string String() const override {
    std::string text = "[";
    text += joinAsRecord(*target_);
    text += ']';
    return text;
  }
  std::string TypeName() const override { return "strings"; }

 private:
  std::vector<std::string>* target_;
  // Never reset once set, so each value object clears its target at most once.
  bool changed_ = false;
};

}  // namespace

// Reads fields left to right. A field opening with a quote runs to its closing quote, with ""
// standing for one quote, and must then be followed by a comma or the end. Any other field runs to
// the next comma and may not contain a quote. Empty input gives no fields, while "a," gives "a"
// and "". Example: a,"b,c" gives a, then b,c.
sdkerrors::Result<std::vector<std::string>> SplitListValue(const std::string& text) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  size_t pos = 0;
  for (;;) {
    std::string field;
    if (pos < text.size() && text[pos] == '"') {
      // This is the 1-based column of the opening quote, used when the closing quote is missing.
      size_t column = pos + 1;
      ++pos;
      for (;;) {
        if (pos >= text.size()) return sdkerrors::Errorf("extraneous or missing \" in quoted field at column {}", column);
        if (text[pos] == '"') {
          // A doubled quote is one literal quote and does not close the field.
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            field += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        field += text[pos++];
      }
      // Only a comma or the end may follow the closing quote: "a"b fails and reports the 1-based
      // column of the b.
      if (pos < text.size() && text[pos] != ',') {
        return sdkerrors::Errorf("extraneous or missing \" in quoted field at column {}", pos + 1);
      }
    } else {
      size_t end = text.find(',', pos);
      if (end == std::string::npos) end = text.size();
      field = text.substr(pos, end - pos);
      // A quote inside an unquoted field, as in a"b, is rejected with its 1-based column in the
      // whole text.
      if (auto quote = field.find('"'); quote != std::string::npos) {
        return sdkerrors::Errorf("bare \" in non-quoted field at column {}", pos + quote + 1);
      }
      pos = end;
    }
    fields.push_back(std::move(field));
    // The loop ends only at the end of the text, so a trailing comma goes round once more and
    // pushes an empty last field.
    if (pos >= text.size()) return fields;
    ++pos;  // the comma
  }
}

// The default is stored before add, so add's String() call captures it as DefValue.
Flag& FlagSet::BoolVar(bool* target, std::string name, std::string shorthand, bool def, std::string help) {
  *target = def;
  return add(std::move(name), std::move(shorthand), std::move(help), std::make_unique<BoolValue>(target));
}

Flag& FlagSet::StringVar(std::string* target, std::string name, std::string shorthand, std::string def,
                        std::string help) {
  *target = std::move(def);
  return add(std::move(name), std::move(shorthand), std::move(help), std::make_unique<StringValue>(target));
}

Flag& FlagSet::IntVar(int* target, std::string name, std::string shorthand, int def, std::string help) {
  *target = def;
  return add(std::move(name), std::move(shorthand), std::move(help), std::make_unique<IntValue>(target));
}

Flag& FlagSet::StringsVar(std::vector<std::string>* target, std::string name, std::string shorthand,
                         std::string help) {
  // A list flag always starts empty, so its DefValue is "[]".
  target->clear();
  return add(std::move(name), std::move(shorthand), std::move(help), std::make_unique<StringsValue>(target));
}

// The caller's value must already hold its default, because add reads DefValue from it.
Flag& FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string shorthand, std::string help) {
  return add(std::move(name), std::move(shorthand), std::move(help), std::move(value));
}

// Each Flag is held by unique_ptr, so the returned reference and Lookup pointers stay valid as
// more flags are pushed.
Flag& FlagSet::add(std::string name, std::string shorthand, std::string help, std::unique_ptr<FlagValue> value) {
  auto flag = std::make_unique<Flag>();
  flag->Name = std::move(name);
  flag->Shorthand = std::move(shorthand);
  flag->Usage = std::move(help);
  // This must come before the move on the next line, which leaves `value` empty.
  flag->DefValue = value->String();
  flag->Value = std::move(value);
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

// Returns nullptr when no flag has this name.
Flag* FlagSet::Lookup(const std::string& name) const {
  for (const auto& flag : flags_) {
    if (flag->Name == name) return flag.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char shorthand) const {
  for (const auto& flag : flags_) {
    // Only one-character shorthands can match; a longer Shorthand string is never found here.
    if (flag->Shorthand.size() == 1 && flag->Shorthand[0] == shorthand) return flag.get();
  }
  return nullptr;
}

std::vector<Flag*> FlagSet::All() const {
  std::vector<Flag*> all;
  for (const auto& flag : flags_) all.push_back(flag.get());
  return all;
}

}  // namespace pelmora::cli
