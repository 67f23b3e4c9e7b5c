#include "devservice/options.h"

#include <charconv>
#include <optional>

namespace pelmora::devservice {

namespace {

// The whole text must be a decimal number in the range lowest to highest. "8x" fails the end
// check, "" and "+8" fail to parse, and "-1" parses but falls below a lowest of 0.
std::optional<int> parseNumber(const std::string& text, int lowest, int highest) {
  int number = -1;
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (failure != std::errc() || end != text.data() + text.size() || number < lowest || number > highest) {
    return std::nullopt;
  }
  return number;
}

// Splits "--name=value"; a flag without "=" takes the next argument.
struct FlagValue {
  std::string name;
  std::optional<std::string> inlineValue;
};

FlagValue splitFlag(const std::string& arg) {
  // Only the first "=" splits, so "--data=a=b" gives the value "a=b". "--data=" gives a present
  // but empty value, which does not take the next argument and so reaches the empty check.
  auto equals = arg.find('=');
  if (equals == std::string::npos) return {arg, std::nullopt};
  return {arg.substr(0, equals), arg.substr(equals + 1)};
}

// "VERSION/PLATFORM=FILE", the path of the download it becomes with its file.
std::optional<Release> parseRelease(const std::string& text) {
  // Rejects an empty version, a missing "=", an empty platform, a second "/" before the "=", an
  // "=" before the "/", and an empty file. "1.2.0/windows-amd64=C:/bin/p.exe" gives version
  // "1.2.0", platform "windows-amd64" and file "C:/bin/p.exe", since a "/" after the "=" is
  // allowed.
  auto slash = text.find('/');
  auto equals = text.find('=');
  if (slash == 0 || slash == std::string::npos || equals == std::string::npos || equals < slash + 2 ||
      text.find('/', slash + 1) < equals || equals + 1 == text.size()) {
    return std::nullopt;
  }
  return Release{text.substr(0, slash), text.substr(slash + 1, equals - slash - 1), text.substr(equals + 1)};
}

// "250ms", "2s" or "0", up to a minute.
std::optional<std::chrono::milliseconds> parseLatency(const std::string& text) {
  // "0" is the only duration accepted without a unit.
  if (text == "0") return std::chrono::milliseconds::zero();
  // "ms" is tested first because such text also ends with "s". "250ms" strips two characters and
  // gives 250 ms within 0 to 60000. "2s" strips one and gives 2000 ms within 0 to 60. "90s" and
  // "1m" are refused.
  bool millis = text.ends_with("ms");
  if (!millis && !text.ends_with("s")) return std::nullopt;
  auto number = parseNumber(text.substr(0, text.size() - (millis ? 2 : 1)), 0, millis ? 60000 : 60);
  if (!number) return std::nullopt;
  return millis ? std::chrono::milliseconds(*number) : std::chrono::seconds(*number);
}

}  // namespace

sdkerrors::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options options;
  bool dataGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    // Help wins over everything after it and skips the --data requirement. Arguments before it
    // have already been checked, so an error there still comes first.
    if (args[i] == "-h" || args[i] == "--help") {
      options.help = true;
      return options;
    }
    auto [name, value] = splitFlag(args[i]);
    // Names are checked before any value is taken, so an unknown flag fails without consuming the
    // argument that follows it.
    if (name != "--data" && name != "--port" && name != "--part-mib" && name != "--tls-cert" && name != "--tls-key" &&
        name != "--release" && name != "--releases" && name != "--latency" &&
        name != "--store-latency") {
      return sdkerrors::Errorf("unknown argument: {}", args[i]);
    }
    if (!value) {
      if (i + 1 == args.size()) return sdkerrors::Errorf("flag needs an argument: {}", name);
      // The next argument is taken even when it looks like a flag, so "--data --port" sets the
      // data directory to "--port".
      value = args[++i];
    }
    if (name == "--data") {
      if (value->empty()) return sdkerrors::New("--data must name a directory");
      options.dataDir = *value;
      dataGiven = true;
    } else if (name == "--releases") {
      if (value->empty()) return sdkerrors::New("--releases must name a directory");
      options.releaseFolder = *value;
    } else if (name == "--tls-cert" || name == "--tls-key") {
      if (value->empty()) return sdkerrors::Errorf("{} must name a PEM file", name);
      (name == "--tls-cert" ? options.tlsCertificate : options.tlsKey) = *value;
    } else if (name == "--release") {
      auto release = parseRelease(*value);
      if (!release) return sdkerrors::Errorf("--release must be VERSION/PLATFORM=FILE, not \"{}\"", *value);
      options.releases.push_back(std::move(*release));
    } else if (name == "--latency" || name == "--store-latency") {
      auto latency = parseLatency(*value);
      if (!latency) {
        return sdkerrors::Errorf("{} must be a duration such as 50ms or 1s, up to 60s, not \"{}\"", name, *value);
      }
      if (name == "--latency") {
        options.latency = *latency;
      } else {
        options.storeLatency = *latency;
      }
    } else if (name == "--port") {
      // Port 0 is allowed and means any free port.
      auto port = parseNumber(*value, 0, 65535);
      if (!port) return sdkerrors::Errorf("--port must be a number from 0 to 65535, not \"{}\"", *value);
      options.port = *port;
    } else {
      // Up to the 5 GiB file limit, so one part can hold any file.
      auto partMiB = parseNumber(*value, 1, 5120);
      if (!partMiB) return sdkerrors::Errorf("--part-mib must be a number from 1 to 5120, not \"{}\"", *value);
      options.partMiB = *partMiB;
    }
  }
  // --data has no default, so it must be given.
  if (!dataGiven) return sdkerrors::New("--data is required");
  // Comparing the two emptiness flags fails exactly when one of the files is given without the
  // other.
  if (options.tlsCertificate.empty() != options.tlsKey.empty()) {
    return sdkerrors::New("--tls-cert and --tls-key go together");
  }
  return options;
}

std::string Usage() {
  // Printed by main for --help, and to stderr after any parse error.
  return "Usage: pelmora-dev-service --data DIR [--port N] [--part-mib N] [--latency DURATION]\n"
         "                           [--store-latency DURATION] [--tls-cert FILE --tls-key FILE]\n"
         "                           [--release VERSION/PLATFORM=FILE]... [--releases DIR]\n"
         "\n"
         "Runs a local stand-in of the Pelmora service on 127.0.0.1: the API, the\n"
         "object store, the login page, release downloads, and the published packages\n"
         "and sites. What is published is kept in DIR and is there again after a\n"
         "restart. On start it prints the base URL, a ready project token and the\n"
         "account that its login page signs in without asking. Stop it with Ctrl-C.\n"
         "\n"
         "  --data DIR       where the service keeps its state and stored files\n"
         "  --port N         the port to listen on (default 0: any free port)\n"
         "  --part-mib N     the size of upload parts in MiB; files up to it go up\n"
         "                   in one PUT (default 8)\n"
         "  --latency DURATION\n"
         "                   hold every reply of the API and the store this long\n"
         "                   (such as 50ms or 1s), as a distant service would\n"
         "  --store-latency DURATION\n"
         "                   hold the store's replies this long instead\n"
         "  --tls-cert FILE  serve HTTPS with this PEM certificate, which must be\n"
         "                   valid for localhost; its URLs then name localhost\n"
         "  --tls-key FILE   the certificate's PEM private key\n"
         "  --release VERSION/PLATFORM=FILE\n"
         "                   offer FILE as the PLATFORM program (a release platform\n"
         "                   key such as windows-amd64) of release VERSION, for\n"
         "                   `pelmora upgrade`; the last one given is the latest\n"
         "  --releases DIR   serve the release that scripts/release wrote to DIR\n"
         "                   (its manifest.json and the files it names) as the\n"
         "                   latest client release, instead of any --release\n"
         "  -h, --help       print this help\n";
}

}  // namespace pelmora::devservice
