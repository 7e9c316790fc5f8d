// Build-time generator: tolp(1) and the shell completions, from the tool's command-line
// definition. tolp_cli_doc man TEMPLATE OUT | bash OUT | zsh OUT
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/tolp/cli.h"
#include "tools/tolp/cli_doc.h"

namespace {

/// Replaces every "@NAME@" of the template with its text.
std::string Fill(std::string text, const std::string& name, const std::string& value) {
  const std::string mark = "@" + name + "@";
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
    text.replace(at, mark.size(), value);
    at += value.size();
  }
  return text;
}

bool WriteText(const std::string& path, const std::string& text) {
  // Written under a temporary name and renamed, so that a build never sees half a file.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    if (!out.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (!((what == "man" && argc == 4) || ((what == "bash" || what == "zsh") && argc == 3))) {
    std::cerr << "usage: tolp_cli_doc man TEMPLATE OUT | bash OUT | zsh OUT\n";
    return 1;
  }
  std::string text;
  char program[] = "tolp";
  char* tool_argv[] = {program, nullptr};
  tolp::tool::RunTool(1, tool_argv, [&](const CLI::App& app) {
    if (what == "bash") {
      text = tolp::tool::BashCompletion(app);
    } else if (what == "zsh") {
      text = tolp::tool::ZshCompletion(app);
    } else {
      std::ifstream in(argv[2], std::ios::binary);
      std::ostringstream page;
      page << in.rdbuf();
      text = Fill(page.str(), "SYNOPSIS", tolp::tool::ManPageSynopsis(app));
      text = Fill(text, "COMMANDS", tolp::tool::ManPageCommands(app));
    }
  });
  if (text.empty() || !WriteText(argv[argc - 1], text)) {
    std::cerr << "tolp_cli_doc: cannot write " << argv[argc - 1] << "\n";
    return 1;
  }
  return 0;
}
