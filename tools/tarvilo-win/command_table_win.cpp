// The Windows host's commands: those of the host that stand on the system's own filter graph.
#include "commands.h"

namespace tarvilo {

Subcommand AddInfoCommand(CLI::App& program);
Subcommand AddRegisterCommand(CLI::App& program);
Subcommand AddPlayCommand(CLI::App& program);
Subcommand AddConfigureCommand(CLI::App& program);

const std::vector<SubcommandFactory>& Subcommands() {
  static const std::vector<SubcommandFactory> table = {AddInfoCommand, AddRegisterCommand,
                                                       AddPlayCommand, AddConfigureCommand};
  return table;
}

}  // namespace tarvilo
