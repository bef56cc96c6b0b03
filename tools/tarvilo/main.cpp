// tarvilo: the command-line host. Parses the command line and runs the chosen subcommand.
// Every failure ends as one line on stderr and a non-zero exit.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "command_register.h"
#include "commands.h"

namespace tarvilo {

namespace {
std::atomic<Verbosity> verbosity{Verbosity::kInfo};
}  // namespace

Verbosity CurrentVerbosity() {
  return verbosity.load();
}

void SetVerbosity(Verbosity level) {
  verbosity.store(level);
}

bool Saying(Verbosity level) {
  return level != Verbosity::kQuiet &&
         static_cast<int>(level) <= static_cast<int>(verbosity.load());
}

int Fail(const std::string& command, const std::string& message) {
  if (Saying(Verbosity::kError)) {
    std::fprintf(stderr, "tarvilo %s: %s\n", command.c_str(), message.c_str());
  }
  return 1;
}

void Notice(const std::string& text) {
  if (Saying(Verbosity::kInfo)) {
    std::fprintf(stderr, "tarvilo: %s\n", text.c_str());
  }
}

const CLI::Validator& NotEmpty() {
  static const CLI::Validator validator(
      [](const std::string& value) { return value.empty() ? std::string("cannot be empty") : ""; },
      "", "NOT EMPTY");
  return validator;
}

int RunHost(int argc, char** argv) {
  CLI::App program{"Tarvilo: plays QuickTime-family movie files through a filter graph.",
                   "tarvilo"};
  program.require_subcommand(1);
  program.set_version_flag("--version", "tarvilo 0.1.0");
  // Options of the program itself, also taken after the command's name.
  program.fallthrough();
  program
      .add_option_function<std::string>(
          "-v,--verbosity",
          [](const std::string& level) {
            SetVerbosity(level == "quiet"   ? Verbosity::kQuiet
                         : level == "error" ? Verbosity::kError
                         : level == "debug" ? Verbosity::kDebug
                                            : Verbosity::kInfo);
            if (level == "debug") {
              // The movie parser says why it refused a box.
              setenv("TARVILO_QT_LOG", "1", 1);
            }
          },
          "what goes to standard error: quiet (nothing), error (failures), info (also notices, "
          "progress and summaries), debug (also the movie parser's log)")
      ->type_name("LEVEL")
      ->default_str("info")
      ->check(CLI::IsMember({"quiet", "error", "info", "debug"}));
  program
      .add_option_function<std::string>(
          "--module", [](const std::string& path) { ChooseModule(path); },
          "the Tarvilo.ax to register and use (default: " + DefaultModulePath() + ")")
      ->type_name("PATH")
      ->check(NotEmpty());
  std::vector<Subcommand> subcommands;
  for (const auto factory : Subcommands()) {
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

}  // namespace tarvilo

int main(int argc, char** argv) {
  return tarvilo::RunHost(argc, argv);
}
