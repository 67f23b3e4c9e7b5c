/*
 * Implements shell completion for the command tree and the commands that serve it. Complete takes
 * the words typed before the cursor and resolves them through the root's Find. It then decides
 * whether the last word is a flag value, a flag name, a help topic, a subcommand or a positional
 * argument. The result is a list of candidates plus a directive telling the shell whether to add
 * file or directory names of its own. The hidden __complete command prints that result one line
 * per candidate. The `completion <shell>` commands print scripts, filled in by fillScript, that
 * call __complete with the typed words and turn its output into the shell's completions.
 */
#include "cli/completion.h"

#include <algorithm>
#include <ostream>

#include "cli/usage.h"

namespace pelmora::cli {

using sdkerrors::Error;

namespace {

// With no newline, find gives npos and substr keeps the whole text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// rfind starting at position 0 can only match at the start, so this is a prefix test; an empty
// prefix always matches.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Whether the flag word `arg` leaves its value to the next word.
bool awaitsValue(const Command& command, const std::string& arg) {
  // A long flag awaits a value only when it has no "=value" part and names a known non-boolean
  // flag; an unknown name never consumes the next word.
  if (startsWith(arg, "--")) {
    if (arg.find('=') != std::string::npos) return false;
    const Flag* flag = command.LookupFlag(arg.substr(2));
    return flag != nullptr && !flag->Value->IsBool();
  }
  // Only a bare "-x" of exactly two characters is looked up, so "-" and grouped words such as
  // "-xy" never take the next word.
  if (arg.size() != 2 || arg[0] != '-') return false;
  const Flag* flag = command.LookupShorthand(arg[1]);
  return flag != nullptr && !flag->Value->IsBool();
}

// Every visible flag is offered under its long name, and also under its shorthand when the partial
// is at most two characters. With partial "-", "--verbose" and "-v" both match. With "--v", only
// long names can match.
std::vector<CompletionCandidate> flagCandidates(Command& command, const std::string& partial) {
  command.LocalFlags();  // makes sure --help is there
  std::vector<CompletionCandidate> candidates;
  for (const Flag* flag : command.VisibleFlags()) {
    std::string description = firstLine(flag->Usage);
    if (startsWith("--" + flag->Name, partial)) candidates.push_back({"--" + flag->Name, description});
    if (!flag->Shorthand.empty() && partial.size() <= 2 && startsWith("-" + flag->Shorthand, partial)) {
      candidates.push_back({"-" + flag->Shorthand, description});
    }
  }
  return candidates;
}

// Hidden children are never offered; the description shown is the child's Short text.
std::vector<CompletionCandidate> commandCandidates(const Command& command, const std::string& partial) {
  std::vector<CompletionCandidate> candidates;
  for (const Command* child : command.Commands()) {
    if (!child->Hidden && startsWith(child->Name(), partial)) candidates.push_back({child->Name(), child->Short});
  }
  return candidates;
}

// Drops flag words and the separate values they take, so only positional arguments stay. With
// --dir a string flag, {"--dir","out","a"} gives {"a"}. After a bare "--" every word counts, even
// ones starting with "-".
std::vector<std::string> positionalWords(const Command& command, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  bool afterDashes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (!afterDashes && args[i] == "--") {
      afterDashes = true;
      continue;
    }
    // A lone "-" is one character long, so it is kept as a positional word.
    if (!afterDashes && args[i].size() > 1 && args[i][0] == '-') {
      // Skips the flag's value word as well, so the value is not counted as a positional argument.
      if (awaitsValue(command, args[i])) ++i;
      continue;
    }
    words.push_back(args[i]);
  }
  return words;
}

// The flag a flag word names: "--name", "--name=...", "-x".
const Flag* namedFlag(const Command& command, const std::string& word) {
  // Without "=", find gives npos and npos - 2 is huge, so substr takes the rest: "--dir" names
  // "dir", "--dir=x" names "dir" too.
  if (startsWith(word, "--")) return command.LookupFlag(word.substr(2, word.find('=') - 2));
  return word.size() == 2 ? command.LookupShorthand(word[1]) : nullptr;
}

// Candidates for a value of the given kind, or what the shell should add.
Completions valueCompletions(const Command& root, const std::vector<std::string>& choices, ValueKind kind,
                             const std::string& partial, const std::vector<std::string>& words,
                             const ValueLookup& lookup) {
  // Explicit choices win; only without them does the kind decide between shell path completion, a
  // lookup, or nothing.
  std::vector<std::string> values = choices;
  if (values.empty()) {
    if (kind == ValueKind::File) return {{}, PathCompletion::Files};
    if (kind == ValueKind::Directory) return {{}, PathCompletion::Directories};
    // Only project names are fetched through the lookup, and only when one was given; any other
    // kind with no choices yields no candidates and the None directive.
    if (kind == ValueKind::Project && lookup) values = lookup(root.Context(), kind, words);
  }
  Completions completions;
  for (const std::string& value : values) {
    // Values are kept by prefix and carry no description.
    if (startsWith(value, partial)) completions.Candidates.push_back({value, ""});
  }
  return completions;
}

Completions flagValueCompletions(const Command& root, const Flag& flag, const std::string& partial,
                                 const std::vector<std::string>& words, const ValueLookup& lookup) {
  // A boolean takes a value only as --name=value.
  static const std::vector<std::string> booleans = {"true", "false"};
  // A boolean flag without choices of its own is offered "true" and "false"; any flag with choices
  // gets exactly those.
  const auto& choices = flag.Choices.empty() && flag.Value->IsBool() ? booleans : flag.Choices;
  return valueCompletions(root, choices, flag.Kind, partial, words, lookup);
}

// The bash script takes the line up to the cursor and splits it into words. When the line is empty
// or ends in a space, it adds an empty word to complete. It runs the program with the __complete
// command and treats the last output line as the directive. Names are padded to a common width so
// descriptions line up, but only when there is more than one candidate. Files or directories come
// from compgen only when there are no candidates.
const char* bashScript = R"(# bash completion for @NAME@
_@NAME@_complete() {
    local descriptions=@DESCRIPTIONS@
    local line="${COMP_LINE:0:COMP_POINT}"
    local -a words
    read -r -a words <<< "$line"
    if [[ -z $line || $line =~ [[:space:]]$ ]]; then
        words+=("")
    fi
    local program="${words[0]}"
    if [[ $program == "~/"* ]]; then
        program="$HOME/${program#"~/"}"
    fi
    local output
    output=$("$program" @COMPLETE@ "${words[@]:1}" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<< "$output"
    local directive="${lines[${#lines[@]}-1]}"
    unset "lines[${#lines[@]}-1]"

    # Of "--flag=value" readline replaces only the value when "=" breaks words.
    local value="${words[${#words[@]}-1]}" prefix=""
    if [[ $value == --*=* ]]; then
        [[ $COMP_WORDBREAKS == *=* ]] || prefix="${value%%=*}="
        value="${value#*=}"
    fi

    COMPREPLY=()
    local entry name longest=0
    for entry in "${lines[@]}"; do
        name="${entry%%$'\t'*}"
        (( ${#name} > longest )) && longest=${#name}
    done
    for entry in "${lines[@]}"; do
        name="${entry%%$'\t'*}"
        if [[ $descriptions == 1 && ${#lines[@]} -gt 1 && $entry == *$'\t'?* ]]; then
            printf -v name '%-*s  (%s)' "$longest" "$name" "${entry#*$'\t'}"
        fi
        COMPREPLY+=("$prefix$name")
    done
    if [[ ${#COMPREPLY[@]} -eq 0 && ( $directive == ":files" || $directive == ":dirs" ) ]]; then
        local kind=-f
        [[ $directive == ":dirs" ]] && kind=-d
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen "$kind" -P "$prefix" -- "$value")
    fi
    return 0
}
complete -F _@NAME@_complete @NAME@
)";

// The zsh script passes the words up to the cursor and escapes colons in names, because _describe
// splits "name:description" at the first colon. It strips "--flag=" with compset so only the value
// is matched. It falls back to _files only when no names came back.
const char* zshScript = R"(#compdef @NAME@
# zsh completion for @NAME@
_@NAME@() {
    local descriptions=@DESCRIPTIONS@
    local output directive line
    local -a lines candidates names
    output=$("${~words[1]}" @COMPLETE@ "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)output}")
    directive=${lines[-1]}
    lines=("${(@)lines[1,-2]}")
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        names+=("${line%%$'\t'*}")
        if [[ $line == *$'\t'* ]]; then
            candidates+=("${${line%%$'\t'*}//:/\\:}:${line#*$'\t'}")
        else
            candidates+=("${line//:/\\:}")
        fi
    done
    # Of "--flag=value" only the value is completed.
    [[ ${words[CURRENT]} == --*=* ]] && compset -P 1 '*='
    if (( ${#names} )); then
        if [[ $descriptions == 1 ]]; then
            _describe -t values '@NAME@' candidates
        else
            compadd -a names
        fi
    elif [[ $directive == ":files" ]]; then
        _files
    elif [[ $directive == ":dirs" ]]; then
        _files -/
    fi
}
if [[ "${funcstack[1]}" == "_@NAME@" ]]; then
    _@NAME@ "$@"
else
    compdef _@NAME@ @NAME@
fi
)";

// The fish script passes the tokens before the cursor plus the current token. Lines keep their
// tab-separated description unless descriptions are off. Path completion for the value is used
// only when no candidates came back.
const char* fishScript = R"(# fish completion for @NAME@
function __@NAME@_complete
    set -l descriptions @DESCRIPTIONS@
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l lines ($tokens[1] @COMPLETE@ $tokens[2..-1] "$current" 2>/dev/null)
    or return
    set -l directive $lines[-1]
    set -e lines[-1]
    # Of "--flag=value" the value is completed, the flag kept in front.
    set -l prefix ''
    set -l value "$current"
    if string match -qr -- '^--[^=]+=' "$current"
        set prefix (string replace -r -- '=.*' '=' "$current")
        set value (string replace -r -- '^[^=]*=' '' "$current")
    end
    if test (count $lines) -eq 0
        switch $directive
            case :files
                set lines (__fish_complete_path "$value")
            case :dirs
                set lines (__fish_complete_directories "$value")
        end
    end
    for line in $lines
        if test $descriptions = 1
            echo $prefix$line
        else
            echo $prefix(string split -f1 \t -- $line)
        end
    end
end
complete -c @NAME@ -f -a '(__@NAME@_complete)'
)";

// The PowerShell script passes the command elements before the cursor. It drops the final
// directive line with SkipLast, so file and directory fallbacks are not applied there. Each
// remaining line becomes a CompletionResult, with the name standing in as the tooltip when there
// is no description.
const char* powershellScript = R"(# powershell completion for @NAME@
Register-ArgumentCompleter -CommandName '@NAME@' -Native -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $descriptions = @DESCRIPTIONS@
    $elements = @($commandAst.CommandElements | Where-Object { $_.Extent.StartOffset -lt $cursorPosition })
    $program = $elements[0].Extent.Text
    $words = @($elements | Select-Object -Skip 1 | ForEach-Object { $_.Extent.Text })
    if ($wordToComplete -eq '') {
        # Windows PowerShell drops empty arguments of native commands.
        if ($PSVersionTable.PSVersion -lt [version]'7.3') { $words += '""' } else { $words += '' }
    }
    $lines = @(& $program @COMPLETE@ @words 2>$null)
    # Of "--flag=value" the value is completed, the flag kept in front.
    $prefix = ''
    if ($wordToComplete -match '^(--[^=]+=)') { $prefix = $Matches[1] }
    foreach ($line in ($lines | Select-Object -SkipLast 1)) {
        $name, $description = $line -split "`t", 2
        if (-not $description -or $descriptions -eq 0) { $description = $name }
        [System.Management.Automation.CompletionResult]::new($prefix + $name, $name, 'ParameterValue', $description)
    }
}
)";

// Bytes below 0x20 (tab and newline among them) and DEL would break the one-line-per-candidate
// output read by the scripts.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Any value that is neither Files nor Directories, None included, maps to ":nofiles".
const char* directive(PathCompletion paths) {
  switch (paths) {
    case PathCompletion::Files: return ":files";
    case PathCompletion::Directories: return ":dirs";
    case PathCompletion::None: break;
  }
  return ":nofiles";
}

std::string fillScript(std::string script, const std::string& programName, bool descriptions) {
  auto replaceAll = [&script](const std::string& placeholder, const std::string& value) {
    // The search resumes after the inserted value, so a value that itself contains the placeholder
    // cannot be replaced again or loop forever.
    for (size_t at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + value.size())) {
      script.replace(at, placeholder.size(), value);
    }
  };
  // The program name comes from the root at run time, so the scripts register completion for
  // whatever name the root command has.
  replaceAll("@NAME@", programName);
  replaceAll("@COMPLETE@", completeCommandName);
  replaceAll("@DESCRIPTIONS@", descriptions ? "1" : "0");
  return script;
}

std::unique_ptr<Command> newShellCompletionCommand(const std::string& shell, const char* script,
                                                   const std::string& longHelp) {
  auto command = std::make_unique<Command>(shell, "Generate the autocompletion script for " + shell);
  command->Long = longHelp;
  // The flag writes into this heap bool; the Run lambda shares ownership, so the flag's storage
  // lives as long as the command.
  auto noDescriptions = std::make_shared<bool>(false);
  command->Flags().BoolVar(noDescriptions.get(), "no-descriptions", "", false, "disable completion descriptions");
  command->Args = noPositionalArgs;
  // The --no-descriptions flag inverts the value used for @DESCRIPTIONS@: by default the script
  // shows descriptions ("1").
  command->Run = [script, noDescriptions](Command& self, const std::vector<std::string>&) -> Error {
    std::ostream& out = self.OutOrStdout();
    out << fillScript(script, self.Root().Name(), !*noDescriptions) << std::flush;
    // The stream state is checked after the flush, so a failed write of the script becomes an
    // error instead of silent truncated output.
    if (!out) return sdkerrors::New("write completion script: output error");
    return {};
  };
  return command;
}

}  // namespace

// The last word is the one being completed; all earlier words pick the command. An empty `words`
// completes an empty partial at the root.
Completions Complete(Command& root, const std::vector<std::string>& words, const ValueLookup& lookup) {
  std::string partial = words.empty() ? "" : words.back();
  std::vector<std::string> preceding(words.begin(), words.empty() ? words.begin() : words.end() - 1);
  auto target = root.Find(preceding);
  // Words naming no known command give no candidates and the None directive.
  if (!target) return {};
  Command& command = *target->command;
  const std::vector<std::string>& args = target->args;
  // Once a bare "--" appears, flags end and every later word is completed as a positional
  // argument.
  bool afterDashes = std::find(args.begin(), args.end(), "--") != args.end();
  // The previous word is a flag still waiting for its value, so awaitsValue has already found the
  // flag and namedFlag cannot return null here.
  if (!afterDashes && !args.empty() && awaitsValue(command, args.back())) {
    return flagValueCompletions(root, *namedFlag(command, args.back()), partial, words, lookup);
  }
  // A partial "--dir=ou" completes the value "ou" of --dir; the candidates carry no "--dir="
  // prefix.
  if (!afterDashes && startsWith(partial, "--") && partial.find('=') != std::string::npos) {
    const Flag* flag = namedFlag(command, partial);
    if (flag == nullptr) return {};
    return flagValueCompletions(root, *flag, partial.substr(partial.find('=') + 1), words, lookup);
  }
  // Any other word starting with "-", including a lone "-", is completed as a flag name.
  if (!afterDashes && startsWith(partial, "-")) return {flagCandidates(command, partial), PathCompletion::None};
  // Positional words after `help` name a topic command, and its subcommands are offered. If those
  // words name no command, nothing is offered.
  if (command.Name() == "help" && command.Parent() == &root) {
    auto topic = root.Find(positionalWords(command, args));
    if (!topic) return {};
    return {commandCandidates(*topic->command, partial), PathCompletion::None};
  }
  // A group takes only its commands.
  if (!command.Commands().empty()) return {commandCandidates(command, partial), PathCompletion::None};
  // Counts the positional arguments already typed to pick the kind of the next one. With ArgKinds
  // {Project} and none typed, position 0 gives Project. Past the end of ArgKinds the kind is Text.
  size_t position = positionalWords(command, args).size();
  ValueKind kind = position < command.ArgKinds.size() ? command.ArgKinds[position] : ValueKind::Text;
  // A Text kind has no choices and no lookup, so it gives no candidates and the None directive.
  return valueCompletions(root, {}, kind, partial, words, lookup);
}

// The group has no Run, so `completion` alone prints its help; each shell is a child with its own
// script and help text.
std::unique_ptr<Command> newCompletionCommand() {
  auto command = std::make_unique<Command>("completion", "Generate the autocompletion script for the specified shell");
  command->Long =
      "Generate the autocompletion script for pelmora for the specified shell.\n"
      "See each sub-command's help for details on how to use the generated script.";
  command->AddCommand(newShellCompletionCommand("bash", bashScript,
                                                "Generate the autocompletion script for the bash shell.\n\n"
                                                "To load completions in your current shell session:\n\n"
                                                "\tsource <(pelmora completion bash)\n\n"
                                                "To load completions for every new session, save the output to\n"
                                                "/etc/bash_completion.d/pelmora or ~/.local/share/bash-completion/completions/pelmora."));
  command->AddCommand(newShellCompletionCommand("zsh", zshScript,
                                                "Generate the autocompletion script for the zsh shell.\n\n"
                                                "If shell completion is not already enabled in your environment,\n"
                                                "enable it once with:\n\n"
                                                "\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\n"
                                                "To load completions in your current shell session:\n\n"
                                                "\tsource <(pelmora completion zsh)\n\n"
                                                "To load completions for every new session, save the output as\n"
                                                "\"_pelmora\" in a directory of your $fpath."));
  command->AddCommand(newShellCompletionCommand("fish", fishScript,
                                                "Generate the autocompletion script for the fish shell.\n\n"
                                                "To load completions in your current shell session:\n\n"
                                                "\tpelmora completion fish | source\n\n"
                                                "To load completions for every new session, save the output to\n"
                                                "~/.config/fish/completions/pelmora.fish."));
  command->AddCommand(newShellCompletionCommand("powershell", powershellScript,
                                                "Generate the autocompletion script for powershell.\n\n"
                                                "To load completions in your current shell session:\n\n"
                                                "\tpelmora completion powershell | Out-String | Invoke-Expression\n\n"
                                                "To load completions for every new session, add the output of the\n"
                                                "above command to your powershell profile."));
  return command;
}

// The lookup is moved into the action, so project names can be fetched with the root's context
// each time completion runs.
std::unique_ptr<Command> newCompleteCommand(ValueLookup lookup) {
  auto command = std::make_unique<Command>(completeCommandName, "List the completions of a partial command line");
  command->Hidden = true;
  // Words like "--dir" or "-" being completed must reach Complete untouched, not be parsed as
  // flags of this command.
  command->DisableFlagParsing = true;
  command->Run = [lookup = std::move(lookup)](Command& self, const std::vector<std::string>& words) -> Error {
    Completions completions = Complete(self.Root(), words, lookup);
    std::ostream& out = self.OutOrStdout();
    for (const auto& candidate : completions.Candidates) {
      // A line per candidate: a value that would break one is left out.
      if (std::any_of(candidate.Value.begin(), candidate.Value.end(), isControl)) continue;
      out << candidate.Value;
      if (!candidate.Description.empty()) out << '\t' << candidate.Description;
      out << '\n';
    }
    // The directive is always the last line, even with no candidates, and every script takes that
    // last line off before reading candidates.
    out << directive(completions.Paths) << '\n' << std::flush;
    // Completion never reports an error; failures only show up as no candidates.
    return {};
  };
  return command;
}

}  // namespace pelmora::cli
