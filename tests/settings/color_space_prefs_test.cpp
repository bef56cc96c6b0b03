/*
 * Checks the colour space preference in the registry: the table of six records, the text the
 * writer stores and the lists the reader makes of stored bytes. Fixture tests start with the value
 * deleted; what they store goes in through WriteColorSpaces or, byte for byte, through Store. The
 * result is looked at as bytes with Stored or as a list with Read. Known GUIDs are taken from the
 * table, by caption or all in order, while the stored text is spelled out literally.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "process_registry.h"
#include "settings/color_space_prefs.h"
#include "settings/color_space_table.h"

namespace {

class ColorSpacePrefsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tarvilo::test::UseProcessRegistry(TEST_REGISTRY_DIR); }

  // The stored value outlives the fixture object, so it is deleted before each test. The result is
  // ignored, since there may be nothing to delete.
  void SetUp() override { RegDeleteValueA(OpenKey(), kColorSpacesValue); }
  void TearDown() override {
    if (key_ != nullptr) {
      RegCloseKey(key_);
    }
  }

  // Opens the key on first use and keeps the handle until TearDown closes it. The check is an
  // EXPECT because a failing ASSERT returns without a value, which does not compile in a function
  // that returns a handle.
  HKEY OpenKey() {
    if (key_ == nullptr) {
      EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kPrefsKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key_, nullptr),
                ERROR_SUCCESS);
    }
    return key_;
  }

  // Writes the bytes exactly as given and adds no terminating zero, so a case can leave it out. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void Store(DWORD type, const std::string& bytes) {
    ASSERT_EQ(RegSetValueExA(OpenKey(), kColorSpacesValue, 0, type,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
  }

  std::string Stored(DWORD* type) {
    // Room for all 200 lines of the limit test, 200 * 37 + 1 = 7401 bytes, so a writer that
    // ignored its limit would show a wrong size, not a missing value.
    char buffer[8192];
    DWORD bytes = sizeof(buffer);
    if (RegQueryValueExA(OpenKey(), kColorSpacesValue, nullptr, type,
                         reinterpret_cast<LPBYTE>(buffer), &bytes) != ERROR_SUCCESS) {
      return "<missing>";
    }
    // Built with the length, so the terminating zero stays in the string and the tests can check
    // for it.
    return std::string(buffer, bytes);
  }

  static ColorSpaceList Read() {
    ColorSpaceList list;
    ColorSpacePrefs::ReadColorSpaces(list);
    return list;
  }

  static ColorSpaceList Defaults() {
    ColorSpaceList list;
    for (const ColorSpaceRecord& record : ColorSpaceTable()) {
      list.push_back(record.subtype);
    }
    return list;
  }

  HKEY key_ = nullptr;
};

const GUID& Subtype(const char* caption) {
  for (const ColorSpaceRecord& record : ColorSpaceTable()) {
    if (std::strcmp(record.caption, caption) == 0) {
      return record.subtype;
    }
  }
  ADD_FAILURE() << caption;
  return GUID_NULL;
}

// 36 characters of GUID and a line feed, 37 bytes a line; the sizes in the tests below are worked
// out from this.
constexpr char kYuy2Line[] = "32595559-0000-0010-8000-00aa00389b71\n";
constexpr char kRgb24Line[] = "e436eb7d-524f-11ce-9f53-0020af0ba770\n";
constexpr char kForeignLine[] = "01234567-89ab-cdef-0123-456789abcdef\n";

TEST(ColorSpaceTableTest, HoldsTheSixRecordsInPageOrder) {
  const char* captions[] = {"YV12", "YUY2", "RGB32", "RGB24", "RGB565", "RGB555"};
  auto table = ColorSpaceTable();
  // The captions array needs at least kColorSpaceCount entries, or this loop reads past its end.
  for (size_t i = 0; i < kColorSpaceCount; ++i) {
    EXPECT_STREQ(table[i].caption, captions[i]);
    EXPECT_EQ(table[i].controlId, static_cast<LONG>(1001 + i));
  }
  EXPECT_EQ(table[0].subtype.Data1, 0x32315659u);
  EXPECT_EQ(table[1].subtype.Data1, 0x32595559u);
  EXPECT_EQ(table[2].subtype.Data1, 0xe436eb7eu);
  // Compares addresses: the lookup has to return the table's own record, not an equal copy.
  EXPECT_EQ(FindColorSpace(table[3].subtype), &table[3]);
  EXPECT_EQ(FindColorSpace(GUID_NULL), nullptr);
}

TEST_F(ColorSpacePrefsTest, WritingAllSixStoresTheDocumentedText) {
  ColorSpacePrefs::WriteColorSpaces(Defaults());
  DWORD type = 0;
  std::string stored = Stored(&type);
  EXPECT_EQ(type, REG_SZ);
  // Six lines of 37 bytes and the zero: 6 * 37 + 1 = 223.
  EXPECT_EQ(stored.size(), 223u);
  EXPECT_EQ(stored, std::string("32315659-0000-0010-8000-00aa00389b71\n") + kYuy2Line +
                        "e436eb7e-524f-11ce-9f53-0020af0ba770\n" + kRgb24Line +
                        "e436eb7b-524f-11ce-9f53-0020af0ba770\n"
                        "e436eb7c-524f-11ce-9f53-0020af0ba770\n" +
                        std::string(1, '\0'));
  EXPECT_EQ(Read(), Defaults());
}

TEST_F(ColorSpacePrefsTest, WrittenListReadsBackInOrder) {
  ColorSpacePrefs::WriteColorSpaces({Subtype("YUY2"), Subtype("RGB24")});
  DWORD type = 0;
  EXPECT_EQ(Stored(&type), std::string(kYuy2Line) + kRgb24Line + std::string(1, '\0'));
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(Read(), (ColorSpaceList{Subtype("YUY2"), Subtype("RGB24")}));
}

// An empty selection does not survive a round trip: a lone zero holds no GUID, and the reader then
// falls back to the defaults.
TEST_F(ColorSpacePrefsTest, EmptyListStoresEmptyTextAndReadsAsAllSix) {
  ColorSpacePrefs::WriteColorSpaces({});
  DWORD type = 0;
  EXPECT_EQ(Stored(&type), std::string(1, '\0'));
  EXPECT_EQ(Read(), Defaults());
}

TEST_F(ColorSpacePrefsTest, MissingValueReadsAsAllSix) {
  EXPECT_EQ(Read(), Defaults());
}

TEST_F(ColorSpacePrefsTest, StoredValuesReadAsExpected) {
  // Built by count, because a string made from the literal "\0" would be empty.
  const std::string zero(1, '\0');
  const GUID yuy2 = Subtype("YUY2");
  const GUID rgb24 = Subtype("RGB24");
  GUID foreign;
  UuidFromStringA(
      reinterpret_cast<RPC_CSTR>(const_cast<char*>("01234567-89ab-cdef-0123-456789abcdef")),
      &foreign);
  struct Case {
    const char* what;
    DWORD type;
    std::string bytes;
    ColorSpaceList expected;  // empty: the six defaults
  } cases[] = {
      {"upper case reads the same",
       REG_SZ,
       "32595559-0000-0010-8000-00AA00389B71\nE436EB7D-524F-11CE-9F53-0020AF0BA770\n" + zero,
       {yuy2, rgb24}},
      {"no final line feed",
       REG_SZ,
       std::string(kYuy2Line) + std::string(kRgb24Line).substr(0, 36) + zero,
       {yuy2, rgb24}},
      {"expandable string", REG_EXPAND_SZ, std::string(kYuy2Line) + zero, {yuy2}},
      {"a line in braces is skipped",
       REG_SZ,
       "{e436eb7d-524f-11ce-9f53-0020af0ba770}\n" + std::string(kYuy2Line) + zero,
       {yuy2}},
      {"pieces are not trimmed",
       REG_SZ,
       " 32595559-0000-0010-8000-00aa00389b71\n" +
           std::string("e436eb7d-524f-11ce-9f53-0020af0ba770\r\n") + kYuy2Line + zero,
       {yuy2}},
      {"a GUID twice gives two entries",
       REG_SZ,
       std::string(kYuy2Line) + kYuy2Line + zero,
       {yuy2, yuy2}},
      {"foreign GUIDs are kept", REG_SZ, std::string(kForeignLine) + zero, {foreign}},
      {"a DWORD reads as absent", REG_DWORD, std::string("\x01\x00\x00\x00", 4), {}},
      // Only the string types count, whatever the bytes of another type would say.
      {"a DWORD holding GUID text reads as absent", REG_DWORD, std::string(kYuy2Line) + zero, {}},
      {"binary GUID text reads as absent", REG_BINARY, std::string(kRgb24Line) + zero, {}},
      {"no terminating zero reads as absent", REG_SZ, std::string(kYuy2Line), {}},
      {"no bytes reads as absent", REG_SZ, std::string(), {}},
      {"nothing converts reads as absent", REG_SZ, "YUY2\nRGB24\n" + zero, {}},
      {"1024 bytes are read", REG_SZ, std::string(1024 - 1 - 37, '\n') + kYuy2Line + zero, {yuy2}},
      {"1025 bytes read as absent",
       REG_SZ,
       std::string(1025 - 1 - 37, '\n') + kYuy2Line + zero,
       {}},
  };
  // SetUp ran only once, before the loop; each Store replaces the value and type of the case
  // before. The two size cases pad with empty lines, which are skipped: 986 + 37 + 1 = 1024 bytes
  // are read, one more line feed is too many.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store(c.type, c.bytes);
    EXPECT_EQ(Read(), c.expected.empty() ? Defaults() : c.expected);
  }
}

TEST_F(ColorSpacePrefsTest, WriterStopsAtItsLimitWithWholeLines) {
  // 110 lines take 4071 bytes with the zero, 111 would take 4108.
  ColorSpaceList many(200, Subtype("RGB565"));
  ColorSpacePrefs::WriteColorSpaces(many);
  DWORD type = 0;
  std::string stored = Stored(&type);
  // 110 lines of 37 bytes fit into 4096 with the zero; the 111th would not.
  EXPECT_EQ(stored.size(), 110u * 37u + 1u);
  EXPECT_EQ(stored.back(), '\0');
}

}  // namespace
