// tarvilo: the command-line host. Parses the command line and runs the chosen subcommand.
// Every failure ends as one line on stderr and a non-zero exit.
#include <cstdio>
#include <exception>
#include <string>

#include "commands.h"

namespace tarvilo {

int Fail(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "tarvilo %s: %s\n", command.c_str(), message.c_str());
  return 1;
}

const CLI::Validator& NotEmpty() {
  static const CLI::Validator validator(
      [](const std::string& value) { return value.empty() ? std::string("cannot be empty") : ""; },
      "", "NOT EMPTY");
  return validator;
}

}  // namespace tarvilo

int main(int argc, char** argv) {
  CLI::App program{"Tarvilo: plays QuickTime-family movie files through a filter graph.",
                   "tarvilo"};
  program.require_subcommand(1);
  program.set_version_flag("--version", "tarvilo 0.1.0");
  std::vector<tarvilo::Subcommand> subcommands;
  for (const auto factory : tarvilo::Subcommands()) {
    subcommands.push_back(factory(program));
  }
  // A first word that names no command gets a plainer message than the parser's.
  if (argc > 1 && argv[1][0] != '-') {
    const auto known =
        program.get_subcommands([&](CLI::App* sub) { return sub->check_name(argv[1]); });
    if (known.empty()) {
      std::fprintf(stderr, "tarvilo: unknown command '%s' (see tarvilo --help)\n", argv[1]);
      return 2;
    }
  }
  try {
    program.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return program.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return program.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return program.exit(version);
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "tarvilo: %s (see tarvilo --help)\n", error.what());
    return 2;
  }
  try {
    for (auto& subcommand : subcommands) {
      if (subcommand.parser != nullptr && subcommand.parser->parsed()) {
        return subcommand.run();
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tarvilo: %s\n", error.what());
    return 1;
  }
  std::fprintf(stderr, "tarvilo: no command given (see tarvilo --help)\n");
  return 2;
}
