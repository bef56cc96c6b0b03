// The list of subcommands: one declaration and one table entry per command file.
#include "commands.h"

namespace tarvilo {

// Weak, so that the host still links while a command's file is being written: a command
// whose file is not built is left out of the program.
[[gnu::weak]] Subcommand AddRegistryCommand(CLI::App& program);
[[gnu::weak]] Subcommand AddInfoCommand(CLI::App& program);
[[gnu::weak]] Subcommand AddRegisterCommand(CLI::App& program);
[[gnu::weak]] Subcommand AddPlayCommand(CLI::App& program);
[[gnu::weak]] Subcommand AddThumbsCommand(CLI::App& program);
[[gnu::weak]] Subcommand AddConfigureCommand(CLI::App& program);

const std::vector<SubcommandFactory>& Subcommands() {
  static const std::vector<SubcommandFactory> table = [] {
    std::vector<SubcommandFactory> present;
    for (const SubcommandFactory factory : {
             AddRegistryCommand,
             AddInfoCommand,
             AddRegisterCommand,
             AddPlayCommand,
             AddThumbsCommand,
             AddConfigureCommand,
         }) {
      if (factory != nullptr) {
        present.push_back(factory);
      }
    }
    return present;
  }();
  return table;
}

}  // namespace tarvilo
