// The manual page's command list and the bash and zsh completions, written from the tool's
// command-line definition, so that every command and option the tool has appears in them.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tolp::tool {

/// What the shells complete for a positional or an option value.
enum class ValueKind {
  kNone,          // nothing to offer (a number, a time, free text)
  kPresentation,  // a .tlp file (positional FILE)
  kDirectory,     // a directory (positional DIR or SRC)
  kAnyFile,       // any file (the -o/--output of a command)
  kKey,           // T:KEY[:HOLD] of --key, with the key names after the colon
  kFormat,        // one of batch's formats (--format)
};

/// The kind of a value, from the option's names and type: see ValueKind.
ValueKind ValueKindOf(const std::string& name, const std::string& type_name);

/// The key names that --key accepts, as the render command's parser takes them.
std::vector<std::string> KeyNames();

/// Readies the definition for --help, the manual page and the completions alike: the value
/// placeholders the README uses (OUT, S, T, N, ...), and help whose usage lines show
/// [-- SCRIPT-OPTION...] where a command takes script options and whose texts are wrapped.
void DressForHelp(CLI::App& app);

/// The SYNOPSIS and COMMANDS sections of tolp(1), as roff text.
std::string ManPageSynopsis(const CLI::App& app);
std::string ManPageCommands(const CLI::App& app);

/// The completion scripts for bash and for zsh.
std::string BashCompletion(const CLI::App& app);
std::string ZshCompletion(const CLI::App& app);

}  // namespace tolp::tool
