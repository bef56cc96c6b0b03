// tarvilo registry export [KEY]: the registry (or the key named, with everything below it) as
// REGEDIT4 text on standard output.
#include <cstdio>
#include <memory>
#include <string>

#include "commands.h"
#include "registry_export.h"
#include "registry_file.h"

namespace tarvilo {
namespace {

int RunExport(const std::string& key) {
  std::string text = "REGEDIT4\n\n";
  if (key.empty()) {
    // The roots are appended to one text under a single header, and the first one that fails ends
    // the export.
    for (const char* root : {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"}) {
      if (const LONG status = ExportKey(root, &text); status != ERROR_SUCCESS) {
        return Fail("registry export", DescribeRegistryStatus(status));
      }
    }
  } else if (const LONG status = ExportKey(key, &text); status != ERROR_SUCCESS) {
    return Fail("registry export", key + ": " + DescribeRegistryStatus(status));
  }
  // Written only once every key has been exported, so a failure leaves standard output empty
  // instead of holding half a file.
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

Subcommand AddRegistryCommand(CLI::App& program) {
  CLI::App* registry = program.add_subcommand("registry", "Show the registry's keys and values");
  // A bare "tarvilo registry" is refused by the parser, so the callback below can run the export
  // without checking which subcommand was given.
  registry->require_subcommand(1);
  CLI::App* exportCommand =
      registry->add_subcommand("export", "Print a key and everything below it as REGEDIT4 text");
  // The option is bound to this string by reference, so it must outlive this function; the
  // callback shares ownership.
  auto key = std::make_shared<std::string>();
  exportCommand->add_option("KEY", *key,
                            "e.g. HKEY_CLASSES_ROOT\\CLSID (default: all three roots)");
  return {registry, [key] { return RunExport(*key); }};
}

}  // namespace tarvilo
