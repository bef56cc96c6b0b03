// The host's subcommands. Each lives in a file of its own (command_NAME.cpp) with a function
// that adds it to the program's parser; command_table.cpp lists those functions.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace tarvilo {

struct Subcommand {
  CLI::App* parser = nullptr;  // owned by the program's parser
  std::function<int()> run;    // runs the command once its arguments are parsed; exit code
};

using SubcommandFactory = Subcommand (*)(CLI::App& program);

// Every subcommand, in the order the help lists them.
const std::vector<SubcommandFactory>& Subcommands();

// Refuses an empty value ("--video-out ''"), which would otherwise read as no value at all.
const CLI::Validator& NotEmpty();

// Reports a failure as the one line the host prints for it and returns the exit code 1.
int Fail(const std::string& command, const std::string& message);

// How much the host says on standard error (-v): nothing, failures only, also notices,
// progress and summaries (the default), also the movie parser's log.
enum class Verbosity { kQuiet, kError, kInfo, kDebug };
Verbosity CurrentVerbosity();
void SetVerbosity(Verbosity verbosity);
// True when messages of `level` are shown.
bool Saying(Verbosity level);
// One line on standard error at the info level: "tarvilo: <text>".
void Notice(const std::string& text);

}  // namespace tarvilo
