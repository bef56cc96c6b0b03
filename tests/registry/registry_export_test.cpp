// The REGEDIT4 text that `tarvilo registry export` prints.
#include "../../tools/tarvilo/registry_export.h"

#include "registry_fixture.h"

namespace {

TEST_F(RegistryTest, ExportWritesRegedit4TextExactly) {
  HKEY key = Create(HKEY_CLASSES_ROOT, "CLSID\\{AB}\\InprocServer32");
  SetString(key, nullptr, "C:\\Tarvilo \"x\".ax");
  HKEY parent = Open(HKEY_CLASSES_ROOT, "CLSID\\{AB}", KEY_ALL_ACCESS);
  SetDword(parent, "Merit", 0x00600000);
  const BYTE binary[] = {0x00, 0xFF, 0x10};
  RegSetValueExA(parent, "Data", 0, REG_BINARY, binary, sizeof(binary));
  SetString(parent, "Lines", "a\nb\n");  // a line break cannot be quoted: bytes instead
  const BYTE list[] = {'a', 0, 'b', 0, 0};
  RegSetValueExA(parent, "List", 0, REG_MULTI_SZ, list, sizeof(list));

  std::string text;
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
      expected += i == 23 ? ",\\\n  " : ",";
    }
  }
  EXPECT_EQ(text, expected + "\n\n");
}

}  // namespace
