// The manual page's command list and the shell completions, written from the command-line
// definition: every command and option of the tool appears, and so does one added later.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tools/tolp/batch.h"
#include "tools/tolp/cli.h"
#include "tools/tolp/cli_doc.h"

namespace tolp::tool {
namespace {

// One string for each text generated from the same CLI::App, so a test can compare all four.
// WriteAll fills them by position, and because the types are equal, a swapped pair would still
// compile.
struct Written {
  std::string synopsis, commands, bash, zsh;
};

Written WriteAll(const CLI::App& app) {
  return {ManPageSynopsis(app), ManPageCommands(app), BashCompletion(app), ZshCompletion(app)};
}

/// The roff spelling of an option name ("\-\-output").
std::string RoffName(const std::string& name) {
  std::string out;
  // Each hyphen becomes a backslash and a hyphen, and other characters are copied: "--at" gives
  // "\-\-at".
  for (char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(CliDoc, EveryCommandAndOptionOfTheToolAppears) {
  char program[] = "tolp";
  char* argv[] = {program, nullptr};
  int commands_seen = 0;
  RunTool(1, argv, [&](const CLI::App& app) {
    const Written w = WriteAll(app);
    // Without a filter CLI11 returns only the subcommands that were parsed, and this command line
    // names none.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      ++commands_seen;
      const std::string name = command->get_name();
      // The text around the name ties it to its place: a roff subsection heading here, a case
      // label in bash, a quoted entry in zsh. The bare name could also match inside a description.
      EXPECT_NE(w.commands.find(".SS " + name + "\n"), std::string::npos) << name;
      EXPECT_NE(w.synopsis.find("tolp " + name), std::string::npos) << name;
      EXPECT_NE(w.bash.find("    " + name + ")\n"), std::string::npos) << name;
      EXPECT_NE(w.zsh.find("'" + name + ":"), std::string::npos) << name;
      for (const CLI::Option* o : command->get_options()) {
        // get_lnames gives the names without their dashes, so "--" is put back. Positionals and
        // options with only a short name have nothing to check here.
        for (const std::string& l : o->get_lnames()) {
          EXPECT_NE(w.commands.find(RoffName("--" + l)), std::string::npos) << name << " --" << l;
          EXPECT_NE(w.bash.find("--" + l), std::string::npos) << name << " --" << l;
          EXPECT_NE(w.zsh.find("--" + l), std::string::npos) << name << " --" << l;
        }
      }
    }
  });
  // Guards against an empty pass: if the callback were not run or found no commands, no
  // expectation inside it would fail.
  EXPECT_GE(commands_seen, 5);
}

TEST(CliDoc, ACommandAddedLaterIsCompletedByTheKindsOfItsValues) {
  CLI::App app{"test", "tolp"};
  std::string file, out;
  // Nothing is parsed here. The variables only supply the types from which CLI11 takes the
  // placeholders TEXT and INT.
  int size = 0;
  CLI::App* thumbnail = app.add_subcommand("thumbnail", "Write a picture of a presentation.");
  thumbnail->add_option("FILE", file, "the presentation")->required();
  thumbnail->add_option("-o,--output", out, "the picture")->required();
  thumbnail->add_option("--size", size, "the largest side");
  const Written w = WriteAll(app);
  // Required values stand bare and optional ones in brackets. The short name is used where there
  // is one, so --output appears as -o.
  EXPECT_NE(w.synopsis.find("tolp thumbnail FILE \\-o TEXT [\\-\\-size INT]"), std::string::npos)
      << w.synopsis;
  EXPECT_NE(w.bash.find("local -a kinds=(presentation)"), std::string::npos) << w.bash;
  EXPECT_NE(w.bash.find("-o|--output) _tolp_value file"), std::string::npos) << w.bash;
  EXPECT_NE(w.bash.find("--size) _tolp_value none"), std::string::npos) << w.bash;
  // The zsh entry is itself in single quotes, so each quote inside it is written as '\''.
  EXPECT_NE(w.zsh.find("'1:FILE:_files -g '\\''*.(tlp|TLP)(-.)'\\'''"), std::string::npos) << w.zsh;
}

// What bash offers for the line `line` (the cursor at its end) with the tool's completion.
std::string BashOffers(const std::string& completion, const std::string& line) {
  tolp::testing::TempDir dir;
  const std::string script = dir.File("tolp.bash");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before bash reads it.
  std::ofstream(script) << completion;
  // Sets by hand the variables bash gives a completion function. The script is single-quoted, so
  // `line` must contain no quotes. After a trailing blank, read adds no empty word, so COMP_CWORD
  // stays on "--format" and only COMP_LINE shows the blank.
  const std::string command =
      "bash -c 'source " + script + "; COMP_LINE=\"" + line + "\"; COMP_POINT=${#COMP_LINE}; " +
      "read -r -a COMP_WORDS <<<\"$COMP_LINE\"; COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
      "_tolp; echo \"${COMPREPLY[*]}\"'";
  std::FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[256];
  for (std::size_t n; p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
    out.append(buffer, n);
  if (p) ::pclose(p);
  return out;
}

TEST(CliDoc, BatchFormatsAreOfferedAfterFormat) {
  char program[] = "tolp";
  char* argv[] = {program, nullptr};
  RunTool(1, argv, [&](const CLI::App& app) {
    const Written w = WriteAll(app);
    // Only gif starts with "g", and the exact comparison also rules out further offers. The
    // newline comes from echo.
    EXPECT_EQ(BashOffers(w.bash, "tolp batch in -o out --format g"), "gif\n");
    const std::string all = BashOffers(w.bash, "tolp batch in --format ");
    // This list comes from the tool and follows it, while the zsh check below spells the formats
    // out in order.
    for (const std::string& f : BatchFormats()) {
      EXPECT_NE(all.find(f), std::string::npos) << f << " in " << all;
    }
    EXPECT_NE(w.zsh.find("--format["), std::string::npos);
    EXPECT_NE(w.zsh.find(":(png wav mp4 mkv webm apng gif json)'"), std::string::npos) << w.zsh;
  });
}

TEST(CliDoc, ValueKindsAndKeyNames) {
  // With the type TEXT throughout, the name alone must lead to a presentation, a directory, any
  // file or a format.
  EXPECT_EQ(ValueKindOf("FILE", "TEXT"), ValueKind::kPresentation);
  EXPECT_EQ(ValueKindOf("DIR", "TEXT"), ValueKind::kDirectory);
  EXPECT_EQ(ValueKindOf("SRC", "TEXT"), ValueKind::kDirectory);
  EXPECT_EQ(ValueKindOf("--output", "TEXT"), ValueKind::kAnyFile);
  EXPECT_EQ(ValueKindOf("--key", "T:KEY[:HOLD]"), ValueKind::kKey);
  EXPECT_EQ(ValueKindOf("--seconds", "FLOAT"), ValueKind::kNone);
  EXPECT_EQ(ValueKindOf("--format", "TEXT"), ValueKind::kFormat);
  const std::vector<std::string> keys = KeyNames();
  for (const char* key : {"space", "enter", "tab", "f1", "f10", "a", "z", "0", "9"}) {
    EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
  }
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "f11"), keys.end());
  // Three named keys, f1 to f10, 26 letters and 10 digits make 49. The count catches extra or
  // repeated entries that the searches miss.
  EXPECT_EQ(keys.size(), 3u + 10u + 26u + 10u);
}

}  // namespace
}  // namespace tolp::tool
