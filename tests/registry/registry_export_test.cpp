// The REGEDIT4 text that `tarvilo registry export` prints.
#include "registry_export.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "registry_fixture.h"

namespace {

TEST_F(RegistryTest, ExportWritesRegedit4TextExactly) {
  // Also creates the CLSID\{AB} key on the way, which is opened below to take values of its own.
  HKEY key = Create(HKEY_CLASSES_ROOT, "CLSID\\{AB}\\InprocServer32");
  // The null name sets the key's default value, exported as @. Its backslash and quotes must come
  // out escaped.
  SetString(key, nullptr, "C:\\Tarvilo \"x\".ax");
  HKEY parent = Open(HKEY_CLASSES_ROOT, "CLSID\\{AB}", KEY_ALL_ACCESS);
  SetDword(parent, "Merit", 0x00600000);
  const BYTE binary[] = {0x00, 0xFF, 0x10};
  RegSetValueExA(parent, "Data", 0, REG_BINARY, binary, sizeof(binary));
  SetString(parent, "Lines", "a\nb\n");  // a line break cannot be quoted: bytes instead
  // Two strings, each with its terminator, then the empty string that ends the list; all five
  // bytes are exported, under type number 7.
  const BYTE list[] = {'a', 0, 'b', 0, 0};
  RegSetValueExA(parent, "List", 0, REG_MULTI_SZ, list, sizeof(list));

  std::string text;
  // The root may be given short and in lower case; the text spells it in full. A key's values come
  // before its subkeys, and the REGEDIT4 line is not part of this text.
  ASSERT_EQ(tarvilo::ExportKey("hkcr\\CLSID", &text), ERROR_SUCCESS);
  EXPECT_EQ(text,
            "[HKEY_CLASSES_ROOT\\CLSID]\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{AB}]\n"
            "\"Merit\"=dword:00600000\n"
            "\"Data\"=hex:00,ff,10\n"
            "\"Lines\"=hex(1):61,0a,62,0a,00\n"
            "\"List\"=hex(7):61,00,62,00,00\n"
            "\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{AB}\\InprocServer32]\n"
            "@=\"C:\\\\Tarvilo \\\"x\\\".ax\"\n"
            "\n");

  text.clear();
  // A missing key under a known root and a root that is not accepted, or is absent, give different
  // errors.
  EXPECT_EQ(tarvilo::ExportKey("HKEY_CLASSES_ROOT\\Nope", &text), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(tarvilo::ExportKey("HKEY_USERS\\x", &text), ERROR_BADKEY);
  EXPECT_EQ(tarvilo::ExportKey("", &text), ERROR_BADKEY);
}

TEST_F(RegistryTest, ExportWrapsLongBinaryLines) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Long");
  const std::vector<BYTE> bytes(30, 0xAB);
  RegSetValueExA(key, "Blob", 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
  std::string text;
  ASSERT_EQ(tarvilo::ExportKey("HKLM\\Software\\Long", &text), ERROR_SUCCESS);
  std::string expected = "[HKEY_LOCAL_MACHINE\\Software\\Long]\n\"Blob\"=hex:";
  for (int i = 0; i < 30; ++i) {
    expected += "ab";
    if (i < 29) {
      // The first line holds 24 bytes and the second the other 6. The comma stays ahead of the
      // backslash, the continuation is indented by two spaces, and the last byte has no comma.
      expected += i == 23 ? ",\\\n  " : ",";
    }
  }
  EXPECT_EQ(text, expected + "\n\n");
}

}  // namespace

namespace {

struct HostRun {
  int exitCode;
  std::string output;
};

// Runs the host with arguments (shell words) against this test's registry, both streams joined.
HostRun RunHost(const std::string& arguments) {
  HostRun run{-1, {}};
  // The shell splits the arguments, so a key path needs its own single quotes or its backslashes
  // would be lost.
  FILE* pipe =
      popen((std::string("'") + TARVILO_HOST_PATH + "' " + arguments + " 2>&1").c_str(), "r");
  if (pipe == nullptr) {
    return run;
  }
  char buffer[4096];
  size_t got;
  // Reads to the end of the output before pclose, so the host never waits on a full pipe.
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    run.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  // -1 also stands for a run that did not exit normally, so it matches no expected code.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST_F(RegistryTest, HostExportsAndFailsWithOneLine) {
  HKEY key = Create(HKEY_CURRENT_USER, "Software\\Harrowick\\Tarvilo");
  SetString(key, "Name", "x");
  const HostRun exported = RunHost("registry export 'HKCU\\Software\\Harrowick'");
  EXPECT_EQ(exported.exitCode, 0);
  // The host puts REGEDIT4 and a blank line first. A key without values still gets its header
  // line.
  EXPECT_EQ(exported.output,
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Harrowick]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Harrowick\\Tarvilo]\n\"Name\"=\"x\"\n\n");

  // Exit code 1 is for a key that cannot be exported, 2 for a command line that is not understood.
  struct Case {
    const char* arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {"registry export 'HKCU\\Nope'", 1, "no such key"},
      {"registry export 'HKEY_USERS\\x'", 1, "starts with HKEY_CLASSES_ROOT"},
      {"registry export a b", 2, "not expected"},
      {"registry", 2, "required"},
      {"no-such-command", 2, "unknown command"},
  };
  for (const Case& c : cases) {
    const HostRun run = RunHost(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ": " << run.output;
    // Exactly one line break over both streams: the message stands alone, with no usage text after
    // it.
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
  }
}

}  // namespace
