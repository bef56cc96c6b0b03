// Values keep their exact bytes and type; strings convert between narrow and wide calls.
#include <cstring>
#include <string>
#include <vector>

#include "registry_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Asks for the size first and then for the data, with a buffer of just that size. For an empty
// value both calls pass a size of 0, and the result is an empty vector.
Bytes QueryBytes(HKEY key, const char* name, DWORD* type) {
  DWORD bytes = 0;
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, nullptr, &bytes), ERROR_SUCCESS) << name;
  Bytes data(bytes);
  EXPECT_EQ(RegQueryValueExA(key, name, nullptr, type, data.data(), &bytes), ERROR_SUCCESS);
  data.resize(bytes);
  return data;
}

TEST_F(RegistryTest, ValuesKeepExactBytesAndType) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Values");
  // Contains zero bytes, so it would come back cut short if it were handled as text.
  const DWORD dword = 0x00600000;
  struct Case {
    const char* name;
    DWORD type;
    Bytes data;
  } cases[] = {
      {"terminated", REG_SZ, {'a', 'b', 0}},
      {"unterminated string stays so", REG_SZ, {'a', 'b'}},
      {"zeros inside", REG_EXPAND_SZ, {'%', 0, 'x', 0}},
      {"list", REG_MULTI_SZ, {'a', 0, 'b', 0, 0}},
      {"empty binary", REG_BINARY, {}},
      {"binary with every byte", REG_BINARY, {0, 0xFF, 0x80, 0x7F, 0x0A, 0x0D}},
      {"dword", REG_DWORD,
       Bytes(reinterpret_cast<const uint8_t*>(&dword),
             reinterpret_cast<const uint8_t*>(&dword) + 4)},
      {"a type nobody defined", 0x1234, {1, 2, 3}},
      {"", REG_SZ, {'d', 0}},  // the default value
  };
  for (const Case& c : cases) {
    ASSERT_EQ(
        RegSetValueExA(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
        ERROR_SUCCESS)
        << c.name;
  }
  // Reads only after everything is written, so a write that disturbed another value would show up.
  for (const Case& c : cases) {
    DWORD type = 0;
    EXPECT_EQ(QueryBytes(key, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  DWORD type = 0;
  EXPECT_EQ(QueryBytes(key, nullptr, &type), (Bytes{'d', 0})) << "null names the default value";

  // Rewriting changes the value in place; the listing keeps its first-written order.
  const DWORD seven = 7;
  // Matches "terminated" without regard to case, so type and data are replaced and no new value is
  // added. Index 0 below must show the new type under the old name.
  ASSERT_EQ(
      RegSetValueExA(key, "TERMINATED", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4),
      ERROR_SUCCESS);
  WCHAR name[64];
  DWORD chars = 64;
  BYTE data[16];
  DWORD bytes = sizeof(data);
  ASSERT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, data, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"terminated");  // first spelling kept
  EXPECT_EQ(type, REG_DWORD);
  EXPECT_EQ(bytes, 4u);
  chars = 64;
  // Index 5 is "binary with every byte", whose 6 bytes do not fit into 1. The call must report the
  // size needed.
  bytes = 1;
  EXPECT_EQ(RegEnumValueW(key, 5, name, &chars, nullptr, &type, data, &bytes), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 6u);
  chars = 64;
  // Nine values were written, at 0 to 8, and the rewrite added none, so 9 is past the end.
  EXPECT_EQ(RegEnumValueW(key, 9, name, &chars, nullptr, nullptr, nullptr, nullptr),
            ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(RegDeleteValueA(key, "Dword"), ERROR_SUCCESS);
  // With neither a buffer nor a size the call only asks whether the value exists.
  EXPECT_EQ(RegQueryValueExA(key, "dword", nullptr, nullptr, nullptr, nullptr),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, StringsConvertBetweenNarrowAndWideCalls) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Caf\u00E9", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The key was created through the wide call with a small é. Finding it here takes both the
  // conversion from UTF-8 and case folding beyond ASCII.
  HKEY same = Open(HKEY_CURRENT_USER, "software\\CAF\xC3\x89", KEY_READ);  // folds É to é
  ASSERT_NE(same, nullptr);

  const char16_t wide[] = u"gr\u00FC\u00DF";  // "grüß" and its zero: 10 bytes
  ASSERT_EQ(
      RegSetValueExW(key, u"Wide", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), sizeof(wide)),
      ERROR_SUCCESS);
  DWORD type = 0;
  // The 10 wide bytes come back as 7 narrow ones: one each for g, r and the zero, two each for ü
  // and ß.
  EXPECT_EQ(QueryBytes(same, "wide", &type), (Bytes{'g', 'r', 0xC3, 0xBC, 0xC3, 0x9F, 0}));

  SetString(key, "Narrow", "\xC3\xA9t\xC3\xA9");  // "été"
  BYTE out[32];
  DWORD bytes = sizeof(out);
  ASSERT_EQ(RegQueryValueExW(same, u"NARROW", nullptr, &type, out, &bytes), ERROR_SUCCESS);
  // The narrow text was 6 bytes with its zero; as three letters and a zero of 2 bytes each it
  // becomes 8.
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out)), u"\u00E9t\u00E9");

  // Binary data is never converted.
  const BYTE raw[] = {0xC3, 0xA9};
  ASSERT_EQ(RegSetValueExA(key, "Raw", 0, REG_BINARY, raw, 2), ERROR_SUCCESS);
  bytes = sizeof(out);
  ASSERT_EQ(RegQueryValueExW(same, u"Raw", nullptr, &type, out, &bytes), ERROR_SUCCESS);
  EXPECT_EQ(bytes, 2u);

  const WCHAR loneSurrogate[] = {u'a', 0xD800, 0};
  // 0xD800 is the first half of a surrogate pair without its second, so the name has no valid
  // UTF-8 form. The data was accepted above, so the name alone causes the refusal.
  EXPECT_EQ(RegSetValueExW(key, loneSurrogate, 0, REG_BINARY, raw, 2), ERROR_INVALID_PARAMETER);
  // Both handles are still open, and that does not prevent the deletion.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"SOFTWARE\\CAF\u00C9"), ERROR_SUCCESS);
  // This handle came from a direct call and is not recorded by the fixture, so the test closes it
  // itself, which must work even for a deleted key.
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

}  // namespace
