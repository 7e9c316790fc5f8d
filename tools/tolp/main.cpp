// The tolp command-line tool's entry point.
#include "tools/tolp/cli.h"

int main(int argc, char** argv) { return tolp::tool::RunTool(argc, argv); }
