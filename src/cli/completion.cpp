#include "cli/completion.h"

#include <ostream>

#include "cli/usage.h"

namespace pelmora::cli {

using sdkerrors::Error;

namespace {

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Whether the flag word `arg` leaves its value to the next word.
bool awaitsValue(const Command& command, const std::string& arg) {
  if (startsWith(arg, "--")) {
    if (arg.find('=') != std::string::npos) return false;
    const Flag* flag = command.LookupFlag(arg.substr(2));
    return flag != nullptr && !flag->Value->IsBool();
  }
  if (arg.size() != 2 || arg[0] != '-') return false;
  const Flag* flag = command.LookupShorthand(arg[1]);
  return flag != nullptr && !flag->Value->IsBool();
}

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

std::vector<CompletionCandidate> commandCandidates(const Command& command, const std::string& partial) {
  std::vector<CompletionCandidate> candidates;
  for (const Command* child : command.Commands()) {
    if (!child->Hidden && startsWith(child->Name(), partial)) candidates.push_back({child->Name(), child->Short});
  }
  return candidates;
}

std::vector<std::string> positionalWords(const Command& command, const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") break;
    if (args[i].size() > 1 && args[i][0] == '-') {
      if (awaitsValue(command, args[i])) ++i;
      continue;
    }
    words.push_back(args[i]);
  }
  return words;
}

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
        COMPREPLY+=("$name")
    done
    if [[ ${#COMPREPLY[@]} -eq 0 && $directive == ":files" ]]; then
        compopt -o default 2>/dev/null
    fi
    return 0
}
complete -F _@NAME@_complete @NAME@
)";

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
        candidates+=("${${line%%$'\t'*}//:/\\:}:${line#*$'\t'}")
    done
    if (( ${#names} )); then
        if [[ $descriptions == 1 ]]; then
            _describe -t values '@NAME@' candidates
        else
            compadd -a names
        fi
    elif [[ $directive == ":files" ]]; then
        _files
    fi
}
if [[ "${funcstack[1]}" == "_@NAME@" ]]; then
    _@NAME@ "$@"
else
    compdef _@NAME@ @NAME@
fi
)";

const char* fishScript = R"(# fish completion for @NAME@
function __@NAME@_complete
    set -l descriptions @DESCRIPTIONS@
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l lines ($tokens[1] @COMPLETE@ $tokens[2..-1] "$current" 2>/dev/null)
    or return
    set -l directive $lines[-1]
    set -e lines[-1]
    for line in $lines
        if test $descriptions = 1
            echo $line
        else
            string split -f1 \t -- $line
        end
    end
    if test (count $lines) -eq 0; and test "$directive" = ":files"
        __fish_complete_path "$current"
    end
end
complete -c @NAME@ -f -a '(__@NAME@_complete)'
)";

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
    foreach ($line in ($lines | Select-Object -SkipLast 1)) {
        $name, $description = $line -split "`t", 2
        if (-not $description -or $descriptions -eq 0) { $description = $name }
        [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $description)
    }
}
)";

std::string fillScript(std::string script, const std::string& programName, bool descriptions) {
  auto replaceAll = [&script](const std::string& placeholder, const std::string& value) {
    for (size_t at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder, at + value.size())) {
      script.replace(at, placeholder.size(), value);
    }
  };
  replaceAll("@NAME@", programName);
  replaceAll("@COMPLETE@", completeCommandName);
  replaceAll("@DESCRIPTIONS@", descriptions ? "1" : "0");
  return script;
}

std::unique_ptr<Command> newShellCompletionCommand(const std::string& shell, const char* script,
                                                   const std::string& longHelp) {
  auto command = std::make_unique<Command>(shell, "Generate the autocompletion script for " + shell);
  command->Long = longHelp;
  auto noDescriptions = std::make_shared<bool>(false);
  command->Flags().BoolVar(noDescriptions.get(), "no-descriptions", "", false, "disable completion descriptions");
  command->Args = noPositionalArgs;
  command->Run = [script, noDescriptions](Command& self, const std::vector<std::string>&) -> Error {
    std::ostream& out = self.OutOrStdout();
    out << fillScript(script, self.Root().Name(), !*noDescriptions) << std::flush;
    if (!out) return sdkerrors::New("write completion script: output error");
    return {};
  };
  return command;
}

}  // namespace

Completions Complete(Command& root, const std::vector<std::string>& words) {
  std::string partial = words.empty() ? "" : words.back();
  std::vector<std::string> preceding(words.begin(), words.empty() ? words.begin() : words.end() - 1);
  auto target = root.Find(preceding);
  if (!target) return {};
  Command& command = *target->command;
  const std::vector<std::string>& args = target->args;
  bool afterDashes = false;
  for (const auto& arg : args) afterDashes = afterDashes || arg == "--";
  if (afterDashes || (!args.empty() && awaitsValue(command, args.back()))) return {{}, true};
  if (startsWith(partial, "-")) return {flagCandidates(command, partial), false};
  if (command.Name() == "help" && command.Parent() == &root) {
    auto topic = root.Find(positionalWords(command, args));
    if (!topic) return {};
    return {commandCandidates(*topic->command, partial), false};
  }
  auto candidates = commandCandidates(command, partial);
  bool files = command.Commands().empty();
  return {candidates, files};
}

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

std::unique_ptr<Command> newCompleteCommand() {
  auto command = std::make_unique<Command>(completeCommandName, "List the completions of a partial command line");
  command->Hidden = true;
  command->DisableFlagParsing = true;
  command->Run = [](Command& self, const std::vector<std::string>& words) -> Error {
    Completions completions = Complete(self.Root(), words);
    std::ostream& out = self.OutOrStdout();
    for (const auto& candidate : completions.Candidates) {
      out << candidate.Value;
      if (!candidate.Description.empty()) out << '\t' << candidate.Description;
      out << '\n';
    }
    out << (completions.Files ? ":files" : ":nofiles") << '\n' << std::flush;
    return {};
  };
  return command;
}

}  // namespace pelmora::cli
