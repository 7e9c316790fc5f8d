// The manual page's command list and the shell completions, from the CLI11 definition.
#include "tools/tolp/cli_doc.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <memory>
#include <sstream>

#include "tools/tolp/batch.h"
#include "tools/tolp/render.h"

namespace tolp::tool {
namespace {

// CLI11 lists just the commands that were parsed when it gets no filter. The definition is read
// here without a parse, so a filter that accepts everything is needed to see the commands at all.
std::vector<const CLI::App*> Commands(const CLI::App& app) {
  return app.get_subcommands([](const CLI::App*) { return true; });
}

/// Options in the order they were defined, the help flag first.
std::vector<const CLI::Option*> Options(const CLI::App& command) {
  return command.get_options([](const CLI::Option*) { return true; });
}

// CLI11 gives a plain flag an expected maximum of 0, a single-valued option 1 and a vector option
// a larger number, which is what these two tests tell apart.
bool TakesValue(const CLI::Option& option) { return option.get_expected_max() > 0; }
bool Repeats(const CLI::Option& option) { return option.get_expected_max() > 1; }

std::string PositionalName(const CLI::Option& option) { return option.get_name(true, false); }

/// "-o, --output" for an option; the name alone for a positional.
std::vector<std::string> Flags(const CLI::Option& option) {
  // Short names go in before long ones, so front() is the short form where there is one and back()
  // a long form. An option that is purely positional has neither and gives an empty vector, so
  // callers test nonpositional() before they use front() or back().
  std::vector<std::string> flags;
  for (const std::string& s : option.get_snames()) flags.push_back("-" + s);
  for (const std::string& l : option.get_lnames()) flags.push_back("--" + l);
  return flags;
}

// Takes the last entry of Flags and compares no lengths: "--output" for "-o, --output", the short
// name if there is no long one. The placeholder table and ValueKindOf match against this form. The
// option must not be purely positional.
std::string LongestFlag(const CLI::Option& option) { return Flags(option).back(); }

/// roff text: backslashes escaped, minus signs as such, no line that starts a request.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare "-" may be typeset as a hyphen, which no longer matches when an option is copied or
      // searched for; "\-" stays a minus sign.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // "\&" has no width but occupies the first column, so ".tlp" is printed as text instead of being
  // read as a request. One test at the front is enough for a single line, which is what callers
  // are expected to pass.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

/// "tolp render FILE -o TEXT [--seconds FLOAT] [--key T:KEY[:HOLD]]... [-- SCRIPT-OPTION...]"
std::string Usage(const CLI::App& app, const CLI::App& command, bool script_options) {
  std::string line = app.get_name() + " " + command.get_name();
  for (const CLI::Option* o : Options(command)) {
    // The help and version flags would repeat on each usage line, so they are left out. A pointer
    // that is null, where a command has no such flag, equals no option and skips nothing.
    if (o == command.get_help_ptr() || o == command.get_version_ptr()) continue;
    std::string part;
    if (o->nonpositional()) {
      part = Flags(*o).front();
      if (TakesValue(*o)) part += " " + o->get_type_name();
    } else {
      part = PositionalName(*o);
    }
    // The brackets go on before the dots, so a repeatable optional reads "[--key
    // T:KEY[:HOLD]]...", with the repetition applying to the whole group.
    if (!o->get_required()) part = "[" + part + "]";
    if (Repeats(*o)) part += "...";
    line += " " + part;
  }
  if (script_options) line += " [-- SCRIPT-OPTION...]";
  return line;
}

// The wording of the description decides this: a command counts as taking script options when its
// text contains "after --". Rewording that text without these words drops [-- SCRIPT-OPTION...]
// from the usage lines, "--" from the bash flag list and the script option item from the zsh
// specs.
bool TakesScriptOptions(const CLI::App& command) {
  return command.get_description().find("after --") != std::string::npos;
}

// A single-quoted shell word cannot contain a single quote, so one inside closes the word, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// These strings are the case labels inside the generated bash _value function, so both must change
// together. "none" has no label there and offers nothing, but it still fills its place in the list
// of positional kinds.
const char* KindName(ValueKind kind) {
  switch (kind) {
    case ValueKind::kPresentation:
      return "presentation";
    case ValueKind::kDirectory:
      return "directory";
    case ValueKind::kAnyFile:
      return "file";
    case ValueKind::kKey:
      return "key";
    case ValueKind::kFormat:
      return "format";
    case ValueKind::kNone:
      break;
  }
  return "none";
}

// ValueKindOf is given a positional's bare name, such as FILE, or an option's last flag, such as
// --output. The choice has to be made here because Flags is empty for a positional.
ValueKind KindOf(const CLI::Option& option) {
  const std::string name = option.nonpositional() ? LongestFlag(option) : PositionalName(option);
  return ValueKindOf(name, option.get_type_name());
}

/// Words of `text` in lines of at most `width` characters (a longer word stands alone).
std::string Wrap(const std::string& text, std::size_t width, const std::string& indent = "") {
  std::istringstream in(text);
  std::string out, line;
  for (std::string word; in >> word;) {
    std::string rest;
    if (word == "[--" && in >> rest) word += " " + rest;  // "[-- SCRIPT-OPTION...]" stays whole
    // The 1 is the blank that joins the word to the line: with width 10, "abcd" and "efghi" make 4
    // + 1 + 5 = 10 and stay together. An empty line takes a word of whatever length, so an
    // overlong word cannot loop or be lost.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      // The indent follows the line break and is not counted in the width, so a caller that passes
      // one subtracts its length from the width first.
      out += (out.empty() ? "" : "\n" + indent) + line;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += (out.empty() ? "" : "\n" + indent) + line;
  return out;
}

constexpr std::size_t kHelpWidth = 79;
// Descriptions start at this column, which leaves 79 - 30 = 49 characters for their wrapped text.
constexpr std::size_t kHelpColumn = 30;

/// --help as the manual page has it: tolp's own usage line, wrapped texts.
class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter() { column_width(kHelpColumn); }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    const CLI::App* root = app->get_parent();
    // The top-level app has no parent and is not a command, so Usage has nothing to work with and
    // CLI11's own line is used.
    if (!root) return CLI::Formatter::make_usage(app, std::move(name));
    // Wrapped for the continuation lines' indent of 9, the longer of the two.
    return "Usage: " +
           Wrap(Usage(*root, *app, TakesScriptOptions(*app)), kHelpWidth - 9, "         ") + "\n";
  }
  std::string make_description(const CLI::App* app) const override {
    const std::string text = app->get_description();
    return text.empty() ? std::string() : Wrap(text, kHelpWidth) + "\n";
  }
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    // The list names each command with its first sentence; its own --help says the rest.
    const std::string text = sub->get_description();
    // A sentence ends at the first dot followed by a blank, even one in an abbreviation. For "Draw
    // it. Then save." stop is 7, and the 8 characters kept include the dot. Text without such a
    // dot is shown whole.
    const std::size_t stop = text.find(". ");
    // format_help pads to the column after a line break by itself, so Wrap gets no indent here;
    // passing one would shift the continuation lines twice.
    CLI::detail::format_help(
        out, sub->get_name(),
        Wrap(stop == std::string::npos ? text : text.substr(0, stop + 1), kHelpWidth - kHelpColumn),
        kHelpColumn);
    return out.str();
  }
  std::string make_option_desc(const CLI::Option* option) const override {
    return Wrap(CLI::Formatter::make_option_desc(option), kHelpWidth - kHelpColumn);
  }
};

}  // namespace

// Changes the definition in place. It has to run before the manual page and completion writers,
// which read the placeholders back through get_type_name().
void DressForHelp(CLI::App& app) {
  // The value placeholders, by option (--output by command: what it writes).
  struct Placeholder {
    const char* command;  // nullptr: every command
    const char* option;
    const char* name;
  };
  // The first matching row wins. --output has a row for each of three commands; an option with no
  // row, such as --key, keeps the type name of its definition, and ValueKindOf relies on that to
  // find "KEY" in it.
  static const Placeholder kPlaceholders[] = {
      {"render", "--output", "OUT"},    {"batch", "--output", "OUTDIR"},
      {"pack", "--output", "FILE.tlp"}, {nullptr, "--seconds", "S"},
      {nullptr, "--at", "T"},           {nullptr, "--from", "S"},
      {nullptr, "--until", "S"},        {nullptr, "--max-time", "S"},
      {nullptr, "--fps", "N"},          {nullptr, "--scale", "K"},
      {nullptr, "--clock", "HH:MM:SS"}, {nullptr, "--palette", "N"},
      {nullptr, "--max-lines", "N"},    {nullptr, "--size", "N"},
      {nullptr, "--jobs", "N"},         {nullptr, "--format", "FORMAT"},
  };
  const auto formatter = std::make_shared<HelpFormatter>();
  app.formatter(formatter);
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) {
    // A CLI11 subcommand takes over its parent's formatter when it is created, so setting it on
    // the app alone would not reach commands that exist already.
    command->formatter(formatter);
    for (CLI::Option* o : command->get_options([](CLI::Option*) { return true; })) {
      if (!o->nonpositional()) {
        o->type_name("");  // "FILE", not "FILE TEXT"
        continue;
      }
      // A flag has no value to name, so it gets no placeholder.
      if (!TakesValue(*o)) continue;
      for (const Placeholder& p : kPlaceholders) {
        if ((!p.command || command->get_name() == p.command) && LongestFlag(*o) == p.option) {
          o->type_name(p.name);
          break;
        }
      }
    }
  }
}

// Names are tested before the type, so --output is a file whatever placeholder it was given, and
// --keys is a file even if its type mentions KEY. A new option that takes a path or a format
// completes to nothing until its name is added here.
ValueKind ValueKindOf(const std::string& name, const std::string& type_name) {
  if (name == "FILE") return ValueKind::kPresentation;
  if (name == "DIR" || name == "SRC") return ValueKind::kDirectory;
  if (name == "--output" || name == "--keys") return ValueKind::kAnyFile;
  if (name == "--format") return ValueKind::kFormat;
  if (type_name.find("KEY") != std::string::npos) return ValueKind::kKey;
  return ValueKind::kNone;
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> candidates{"space", "enter", "tab"};
  for (int i = 1; i <= 12; ++i) candidates.push_back("f" + std::to_string(i));
  for (char c = 'a'; c <= 'z'; ++c) candidates.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) candidates.push_back(std::string(1, c));
  std::vector<std::string> names;
  for (const std::string& name : candidates) {
    KeyPress key;
    // The render command's own parser decides which candidates stay, so the completions cannot
    // offer a key it refuses. "0:" supplies the time that comes before a key, as in "0:f1". A key
    // name the parser learns later must also be added to the candidates to appear.
    if (ParseKeyPress("0:" + name, key, nullptr)) names.push_back(name);
  }
  return names;
}

std::string ManPageSynopsis(const CLI::App& app) {
  std::ostringstream out;
  // .RB alternates roman and bold from one argument to the next: the brackets and the bar come out
  // roman, the two flags bold.
  out << ".B " << app.get_name() << "\n.RB [ \\-\\-help | \\-\\-version ]\n";
  for (const CLI::App* command : Commands(app)) {
    // .br starts a new output line; without it roff would fill the usage lines into one paragraph.
    out << ".br\n" << Roff(Usage(app, *command, TakesScriptOptions(*command))) << "\n";
  }
  return out.str();
}

std::string ManPageCommands(const CLI::App& app) {
  std::ostringstream out;
  for (const CLI::App* command : Commands(app)) {
    out << ".SS " << command->get_name() << "\n"
        << ".B " << Roff(Usage(app, *command, TakesScriptOptions(*command))) << "\n.PP\n"
        << Roff(command->get_description()) << "\n";
    for (const CLI::Option* o : Options(*command)) {
      // The help flag is written by hand after the loop, with the same wording for each command.
      if (o == command->get_help_ptr() || o == command->get_version_ptr()) continue;
      out << ".TP\n";
      if (o->nonpositional()) {
        if (TakesValue(*o)) {
          // .BI sets its arguments without a space between them, so the blank sits inside the
          // first quoted one: .BI "\-o, \-\-output " "OUT".
          out << ".BI \"" << Roff(Join(Flags(*o), ", ")) << " \" \"" << Roff(o->get_type_name())
              << "\"\n";
        } else {
          out << ".B " << Roff(Join(Flags(*o), ", ")) << "\n";
        }
      } else {
        out << ".I " << Roff(PositionalName(*o)) << "\n";
      }
      std::string text = o->get_description();
      if (o->get_required() && o->nonpositional()) text += " (required)";
      if (Repeats(*o)) text += "; may be given more than once";
      out << Roff(text) << "\n";
    }
    out << ".TP\n.B \\-h, \\-\\-help\nprint the command's help and exit\n";
  }
  return out.str();
}

std::string BashCompletion(const CLI::App& app) {
  const std::string name = app.get_name();
  std::vector<std::string> command_names;
  for (const CLI::App* command : Commands(app)) command_names.push_back(command->get_name());

  std::ostringstream out;
  // The script reads COMP_LINE because bash may split COMP_WORDS at colons and tear T:KEY apart.
  // For the word 1.5:en, the key branch matches "en", gets 1.5:enter through the -P prefix, then
  // strips "1.5:" again where colon is a word break, as only the part after it is replaced. A
  // second colon starts HOLD, for which nothing is offered.
  out << "# bash completion for " << name
      << ", written from the tool's command-line definition.\n\n"
      << "_" << name << "_value() {\n"
      << "  # Completes one value of kind $1 for the word $2.\n"
      << "  local kind=$1 cur=$2\n"
      << "  case $kind in\n"
      << "    presentation)\n"
      << "      compopt -o filenames 2>/dev/null\n"
      << "      COMPREPLY=($(compgen -d -- \"$cur\") $(compgen -f -X '!*.[tT][lL][pP]' -- "
         "\"$cur\")) ;;\n"
      << "    directory)\n"
      << "      compopt -o filenames 2>/dev/null\n"
      << "      COMPREPLY=($(compgen -d -- \"$cur\")) ;;\n"
      << "    file)\n"
      << "      compopt -o filenames 2>/dev/null\n"
      << "      COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
      << "    format)\n"
      << "      COMPREPLY=($(compgen -W '" << Join(BatchFormats(), " ") << "' -- \"$cur\")) ;;\n"
      << "    key)\n"
      << "      # T:KEY[:HOLD]: the key names after the time.\n"
      << "      if [[ $cur == *:* && ${cur#*:} != *:* ]]; then\n"
      << "        COMPREPLY=($(compgen -P \"${cur%%:*}:\" -W '" << Join(KeyNames(), " ")
      << "' -- \"${cur#*:}\"))\n"
      << "        # The shell splits words at colons: reply with the part after the last one.\n"
      << "        if [[ $COMP_WORDBREAKS == *:* ]]; then\n"
      << "          COMPREPLY=(\"${COMPREPLY[@]#\"${cur%:*}:\"}\")\n"
      << "        fi\n"
      << "      fi ;;\n"
      << "  esac\n"
      << "}\n\n"
      << "_" << name << "() {\n"
      << "  # The words of the line up to the cursor, split at blanks only.\n"
      << "  local line=${COMP_LINE:0:COMP_POINT}\n"
      << "  local -a words\n"
      << "  read -r -a words <<<\"$line\"\n"
      << "  [[ $line == *[[:space:]] || ${#words[@]} -eq 0 ]] && words+=(\"\")\n"
      << "  local cur=${words[${#words[@]}-1]} prev=\"\"\n"
      << "  (( ${#words[@]} > 1 )) && prev=${words[${#words[@]}-2]}\n"
      << "  local fcur=${COMP_WORDS[COMP_CWORD]}\n"
      << "  COMPREPLY=()\n"
      << "  local command=\"\" i positionals=0 skip=0\n"
      << "  for ((i = 1; i < ${#words[@]} - 1; i++)); do\n"
      << "    local w=${words[i]}\n"
      << "    if (( skip )); then skip=0; continue; fi\n"
      << "    [[ $w == -- ]] && return 0  # script options follow: anything goes\n"
      << "    if [[ -z $command ]]; then\n"
      << "      [[ $w != -* ]] && command=$w\n"
      << "      continue\n"
      << "    fi\n"
      << "    case \"$command $w\" in\n";
  // Options that take a value: the word after them is not a positional.
  for (const CLI::App* command : Commands(app)) {
    // Patterns pair the command with the flag, as in "render -o"|"render --output") skip=1, since
    // one flag may take a value in one command and not in another.
    std::vector<std::string> valued;
    for (const CLI::Option* o : Options(*command)) {
      if (!o->nonpositional() || !TakesValue(*o)) continue;
      for (const std::string& f : Flags(*o))
        valued.push_back("\"" + command->get_name() + " " + f + "\"");
    }
    // Without a valued option the line would be a bare ")", a syntax error in the generated
    // script.
    if (!valued.empty()) out << "      " << Join(valued, "|") << ") skip=1 ;;\n";
  }
  // This pattern must follow the skip=1 lines, as the shell takes the first match. In "tolp render
  // -o out a.tlp" -o sets skip, "out" is passed over and a.tlp makes positionals 1.
  out << "      *\" \"-*) ;;\n"
      << "      *) positionals=$((positionals + 1)) ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  if [[ -z $command ]]; then\n"
      << "    COMPREPLY=($(compgen -W '" << Join(command_names, " ") << " --help --version' -- "
      << "\"$cur\"))\n"
      << "    return 0\n"
      << "  fi\n"
      << "  case $command in\n";
  for (const CLI::App* command : Commands(app)) {
    std::vector<std::string> flags;
    std::vector<std::string> positional_kinds;
    std::ostringstream values;
    for (const CLI::Option* o : Options(*command)) {
      if (!o->nonpositional()) {
        // Kept in definition order, since the script uses its count of positionals as the index
        // into this list.
        positional_kinds.push_back(KindName(KindOf(*o)));
        continue;
      }
      for (const std::string& f : Flags(*o)) flags.push_back(f);
      if (TakesValue(*o)) {
        std::vector<std::string> quoted;
        for (const std::string& f : Flags(*o)) quoted.push_back(f);
        // Gives lines such as -o|--output) _tolp_value file "$cur"; return 0. They are tested on
        // the previous word before the script looks for a leading "-", so a value that begins with
        // one is still completed as a value.
        values << "        " << Join(quoted, "|") << ") _" << name << "_value "
               << KindName(KindOf(*o)) << " \"$cur\"; return 0 ;;\n";
      }
    }
    out << "    " << command->get_name() << ")\n"
        << "      case $prev in\n"
        << values.str() << "      esac\n"
        << "      if [[ $cur == -* ]]; then\n"
        << "        COMPREPLY=($(compgen -W '" << Join(flags, " ")
        << (TakesScriptOptions(*command) ? " --" : "") << "' -- \"$cur\"))\n"
        << "        return 0\n"
        << "      fi\n"
        << "      local -a kinds=(" << Join(positional_kinds, " ") << ")\n"
        << "      (( positionals < ${#kinds[@]} )) && _" << name
        << "_value \"${kinds[positionals]}\" \"$fcur\" ;;\n";
  }
  out << "  esac\n"
      << "  return 0\n"
      << "}\n\n"
      << "complete -F _" << name << " " << name << "\n";
  return out.str();
}

std::string ZshCompletion(const CLI::App& app) {
  const std::string name = app.get_name();
  // Text inside [...] of an _arguments item: no brackets.
  const auto description = [](std::string text) {
    // A closing bracket would end the description early, so "[-- X]" is written as "(-- X)".
    for (char& c : text) {
      if (c == '[') c = '(';
      if (c == ']') c = ')';
    }
    return text;
  };
  // A message or a name between colons: colons escaped.
  const auto message = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      // T:KEY[:HOLD] becomes T\:KEY[\:HOLD]; an unescaped colon would end the message and turn the
      // rest into the action.
      if (c == ':' || c == '\\') out += '\\';
      out += c;
    }
    return out;
  };
  const auto action = [&name](ValueKind kind) -> std::string {
    switch (kind) {
      case ValueKind::kPresentation:
        return "_files -g '*.(tlp|TLP)(-.)'";
      case ValueKind::kDirectory:
        return "_files -/";
      case ValueKind::kAnyFile:
        return "_files";
      case ValueKind::kKey:
        return "_" + name + "_keys";
      case ValueKind::kFormat:
        return "(" + Join(BatchFormats(), " ") + ")";
      case ValueKind::kNone:
        break;
    }
    // For _arguments an action of one blank means that a value is expected: the message is shown
    // and no matches are offered.
    return " ";
  };

  std::ostringstream out;
  // In the _keys function, compset -P takes the time and its colon off the word so that the rest
  // is matched as a key, and compset -S sets aside a HOLD part behind the cursor.
  out << "#compdef " << name << "\n"
      << "# zsh completion for " << name << ", written from the tool's command-line definition.\n\n"
      << "_" << name << "_keys() {\n"
      << "  local -a keys=(" << Join(KeyNames(), " ") << ")\n"
      << "  if compset -P '[^:]#:'; then\n"
      << "    compset -S ':*'\n"
      << "    _describe -t keys key keys\n"
      << "  else\n"
      << "    _message 'T:KEY[:HOLD] (seconds, key, seconds held)'\n"
      << "  fi\n"
      << "}\n\n"
      << "_" << name << "() {\n"
      << "  local curcontext=$curcontext state line\n"
      << "  local -a commands=(\n";
  for (const CLI::App* command : Commands(app)) {
    // _describe splits at the first unescaped colon, so the name is escaped while colons in the
    // description can stay.
    out << "    " << Quoted(message(command->get_name()) + ":" + command->get_description())
        << "\n";
  }
  // The double colon in '*::argument' narrows the word list to the arguments after the first ones,
  // so the inner _arguments call for a command counts its positionals from 1.
  out << "  )\n"
      << "  _arguments -C '(- *)--help[print help and exit]' '(- *)--version[print the version and "
         "exit]' \\\n"
      << "    '1:command:->command' '*::argument:->argument' && return 0\n"
      << "  case $state in\n"
      << "    command) _describe -t commands '" << name << " command' commands ;;\n"
      << "    argument)\n"
      << "      curcontext=${curcontext%:*:*}:" << name << "-$line[1]:\n"
      << "      case $line[1] in\n";
  for (const CLI::App* command : Commands(app)) {
    std::vector<std::string> specs;
    int position = 0;
    for (const CLI::Option* o : Options(*command)) {
      if (!o->nonpositional()) {
        ++position;
        specs.push_back(Quoted(std::to_string(position) + ":" + message(PositionalName(*o)) + ":" +
                               action(KindOf(*o))));
        continue;
      }
      const std::vector<std::string> flags = Flags(*o);
      std::string exclusion;
      // Naming both forms in the exclusion stops --output from being offered once -o is given. A
      // repeatable option must stay on offer, so it gets none.
      if (flags.size() > 1 && !Repeats(*o)) exclusion = "(" + Join(flags, " ") + ")";
      // Replaces the list above: after help or version no other option or argument makes sense.
      if (o == command->get_help_ptr() || o == command->get_version_ptr()) exclusion = "(- *)";
      std::string spec_tail = "[" + description(o->get_description()) + "]";
      if (TakesValue(*o)) {
        spec_tail += ":" + message(o->get_type_name()) + ":" + action(KindOf(*o));
      }
      // A repeated option is "*"; "-o, --output" is one item for each name, through braces.
      const std::string prefix = exclusion + (Repeats(*o) ? "*" : "");
      // The braces stay outside the quotes so that zsh expands '(-o --output)'{-o,--output}'[...]'
      // into two items. A single name in braces would not be expanded, hence the other branch.
      if (flags.size() > 1) {
        specs.push_back(Quoted(prefix) + "{" + Join(flags, ",") + "}" + Quoted(spec_tail));
      } else {
        specs.push_back(Quoted(prefix + flags.front() + spec_tail));
      }
    }
    if (TakesScriptOptions(*command)) specs.push_back("'*::script option: '");
    out << "        " << command->get_name() << ")\n"
        << "          _arguments \\\n";
    for (std::size_t i = 0; i < specs.size(); ++i) {
      // The last item has no backslash; with one, the ";;" below would be joined to the _arguments
      // call.
      out << "            " << specs[i] << (i + 1 < specs.size() ? " \\\n" : "\n");
    }
    out << "          ;;\n";
  }
  // zsh loads the file as the body of the function, so the closing call makes the first completion
  // work as well, after the definitions above it have run.
  out << "      esac ;;\n"
      << "  esac\n"
      << "}\n\n"
      << "_" << name << " \"$@\"\n";
  return out.str();
}

}  // namespace tolp::tool
