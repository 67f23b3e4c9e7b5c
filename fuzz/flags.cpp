// Command lines as the command frame parses them: words split at NUL bytes,
// against a small tree with every kind of flag the commands use.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command.h"
#include "fuzz_check.h"

namespace {

using namespace pelmora;

// These are the targets the tree's flags write into. They live for the whole input, so every parse
// writes into storage that outlives nothing it needs.
struct Values {
  std::string baseURL;
  bool json = false;
  int concurrency = 0;
  std::vector<std::string> files;
  std::string channel;
};

// Builds a root with two persistent flags and a "project" group holding "create", which has an int
// flag, a repeated string flag and a string flag. Help and messages go to `out`.
std::unique_ptr<cli::Command> newTree(Values& values, std::ostream& out) {
  auto root = std::make_unique<cli::Command>("pelmora", "root");
  root->SetOut(out);
  root->SetErr(out);
  root->PersistentFlags().StringVar(&values.baseURL, "base-url", "", "", "service");
  root->PersistentFlags().BoolVar(&values.json, "json", "", false, "JSON");
  auto create = std::make_unique<cli::Command>(
      "create <project>", "create", nullptr,
      [](cli::Command&, const std::vector<std::string>&) { return sdkerrors::Error(); });
  create->Flags().IntVar(&values.concurrency, "upload-concurrency", "c", 4, "parallel files");
  create->Flags().StringsVar(&values.files, "file", "f", "files");
  create->Flags().StringVar(&values.channel, "channel", "", "", "channel");
  root->AddCommand(cli::NewGroup("project", "projects", "", std::move(create)));
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string word;
  // Each NUL ends a word, so "a\0\0b" gives "a", "", "b". The final push keeps the last word even
  // when it is empty, so an empty input is one empty argument.
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(word);
      word.clear();
    } else {
      word += static_cast<char>(data[i]);
    }
  }
  args.push_back(word);

  Values values;
  std::ostringstream out;
  auto root = newTree(values, out);
  sdkerrors::Error err = root->Execute(ctx::Context(), args);
  // A refused command line must still say why it was refused.
  if (err) FUZZ_CHECK(!err.Message().empty());
  return 0;
}
