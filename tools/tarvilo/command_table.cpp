// The list of subcommands: one declaration and one table entry per command file.
#include "commands.h"

namespace tarvilo {

Subcommand AddRegistryCommand(CLI::App& program);
Subcommand AddInfoCommand(CLI::App& program);
Subcommand AddRegisterCommand(CLI::App& program);
Subcommand AddPlayCommand(CLI::App& program);
Subcommand AddShowCommand(CLI::App& program);
Subcommand AddThumbsCommand(CLI::App& program);
Subcommand AddConfigureCommand(CLI::App& program);

const std::vector<SubcommandFactory>& Subcommands() {
  static const std::vector<SubcommandFactory> table = {
      AddRegistryCommand, AddInfoCommand,   AddRegisterCommand,  AddPlayCommand,
      AddShowCommand,     AddThumbsCommand, AddConfigureCommand,
  };
  return table;
}

}  // namespace tarvilo
