// tarvilo: the command-line host. Parses the command line and runs the chosen subcommand.
// Every failure ends as one line on stderr and a non-zero exit.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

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

namespace {

constexpr char kEnvironment[] =
    "Environment:\n"
    "  TARVILO_REGISTRY            the registry file (default: "
    "$XDG_DATA_HOME/tarvilo/registry.sqlite,\n"
    "                              or ~/.local/share/tarvilo/registry.sqlite)\n"
    "  XDG_DATA_HOME               the folder of the default registry file\n"
    "  TARVILO_PICTURE_REFERENCE=1 convert pictures with the plain reference rows only\n"
    "  TARVILO_QT_LOG=1            the movie parser's log on standard error (-v debug sets it)\n";

// Edits (insertions, deletions, substitutions) between two words.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known name nearest to a typed one, when it is near enough to be meant; else empty.
std::string Nearest(const std::string& typed, const std::vector<std::string>& known) {
  std::string best;
  size_t bestDistance = std::max<size_t>(2, typed.size() / 3) + 1;
  for (const std::string& name : known) {
    const size_t distance = Distance(typed, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

std::vector<std::string> LongNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) {
      names.push_back("--" + name);
    }
  }
  return names;
}

// For a command line the parser found words it did not expect in: the first unknown option,
// with the option of the command (or of the program) nearest to it. Empty when no option of
// the line is unknown.
std::string UnknownOption(const CLI::App& program, int argc, char** argv) {
  const CLI::App* command = nullptr;
  for (int i = 1; i < argc && command == nullptr; ++i) {
    for (const CLI::App* sub : program.get_subcommands({})) {
      if (sub->check_name(argv[i])) {
        command = sub;
      }
    }
  }
  std::vector<std::string> known = LongNames(program);
  if (command != nullptr) {
    const std::vector<std::string> own = LongNames(*command);
    known.insert(known.end(), own.begin(), own.end());
  }
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      break;
    }
    if (word.rfind("--", 0) != 0 || word.size() <= 2) {
      continue;
    }
    const std::string name = word.substr(0, word.find('='));
    if (std::find(known.begin(), known.end(), name) != known.end()) {
      continue;
    }
    const std::string nearest = Nearest(name, known);
    return "unknown option " + name + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
  }
  return {};
}

}  // namespace

int RunHost(int argc, char** argv) {
  CLI::App program{"Tarvilo: plays QuickTime-family movie files through a filter graph.",
                   "tarvilo"};
  program.require_subcommand(1);
  program.set_version_flag("--version", "tarvilo 0.1.0");
  // Every command's help shows the environment and each option's default.
  program.footer(kEnvironment);
  program.option_defaults()->always_capture_default();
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
      ->trigger_on_parse()
      ->check(CLI::IsMember({"quiet", "error", "info", "debug"}));
  program
      .add_option_function<std::string>(
          "--module", [](const std::string& path) { ChooseModule(path); },
          "the Tarvilo.ax to register and use")
      ->type_name("PATH")
      ->default_str(DefaultModulePath())
      ->check(NotEmpty());
  std::vector<Subcommand> subcommands;
  for (const auto factory : Subcommands()) {
    subcommands.push_back(factory(program));
    // A command's own footer comes first; the environment stays under it.
    CLI::App* added = subcommands.back().parser;
    if (added != nullptr && added->get_footer() != kEnvironment) {
      added->footer(added->get_footer() + "\n\n" + kEnvironment);
    }
  }
  // A first word that names no command gets a plainer message than the parser's.
  if (argc > 1 && argv[1][0] != '-') {
    const auto known =
        program.get_subcommands([&](CLI::App* sub) { return sub->check_name(argv[1]); });
    if (known.empty()) {
      std::vector<std::string> names;
      for (const CLI::App* sub : program.get_subcommands({})) {
        names.push_back(sub->get_name());
      }
      const std::string nearest = Nearest(argv[1], names);
      if (Saying(Verbosity::kError)) {
        std::fprintf(stderr, "tarvilo: unknown command '%s'%s (see tarvilo --help)\n", argv[1],
                     nearest.empty() ? "" : (" (did you mean " + nearest + "?)").c_str());
      }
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
    const std::string unknown = dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr
                                    ? UnknownOption(program, argc, argv)
                                    : "";
    if (Saying(Verbosity::kError)) {
      std::fprintf(stderr, "tarvilo: %s (see tarvilo --help)\n",
                   unknown.empty() ? error.what() : unknown.c_str());
    }
    return 2;
  }
  try {
    for (auto& subcommand : subcommands) {
      if (subcommand.parser != nullptr && subcommand.parser->parsed()) {
        return subcommand.run();
      }
    }
  } catch (const std::exception& error) {
    if (Saying(Verbosity::kError)) {
      std::fprintf(stderr, "tarvilo: %s\n", error.what());
    }
    return 1;
  }
  if (Saying(Verbosity::kError)) {
    std::fprintf(stderr, "tarvilo: no command given (see tarvilo --help)\n");
  }
  return 2;
}

}  // namespace tarvilo

int main(int argc, char** argv) {
  return tarvilo::RunHost(argc, argv);
}
