// Entry point of the operators' tool: the subcommand and its arguments go to the command line's face.
#include "commands/commands.h"

int main(int argc, char** argv) { return qn::tool::RunCommand(argc, argv); }
