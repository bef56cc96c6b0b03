// GUIDs in their registry and RPC text forms.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// YUY2's media subtype: its first field holds the FOURCC, so byte order shows in the text.
constexpr GUID kYuy2 = {
    0x32595559, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

std::u16string RegistryForm(const GUID& guid) {
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
  return text;
}

TEST(GuidStrings, RegistryFormIsBracedUpperCaseAndRoundTrips) {
  EXPECT_EQ(RegistryForm(kYuy2), u"{32595559-0000-0010-8000-00AA00389B71}");
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(u"{32595559-0000-0010-8000-00aa00389b71}", &back), S_OK);
  EXPECT_EQ(back, kYuy2);
  OLECHAR small[38];
  EXPECT_EQ(StringFromGUID2(kYuy2, small, 38), 0);  // no room for the terminator
}

TEST(GuidStrings, RegistryFormRefusals) {
  const char16_t* bad[] = {
      u"32595559-0000-0010-8000-00AA00389B71",     // no braces
      u"{32595559-0000-0010-8000-00AA00389B7}",    // short
      u"{32595559-0000-0010-8000-00AA00389B711}",  // long
      u"{32595559-0000-0010-8000-00AA00389G71}",   // not a digit
      u"{32595559+0000-0010-8000-00AA00389B71}",   // wrong separator
      u"{32595559-0000-0010-8000-00AA00389B71",    // no closing brace
      u"",
  };
  for (const char16_t* text : bad) {
    CLSID out = kYuy2;
    EXPECT_EQ(CLSIDFromString(text, &out), CO_E_CLASSSTRING);
    EXPECT_EQ(out, kYuy2) << "output touched on refusal";
  }
  EXPECT_EQ(CLSIDFromString(u"{32595559-0000-0010-8000-00AA00389B71}", nullptr), E_INVALIDARG);
}

TEST(GuidStrings, RpcFormIsLowerCaseAcceptsEitherCaseAndRoundTrips) {
  RPC_CSTR text = nullptr;
  ASSERT_EQ(UuidToStringA(&kYuy2, &text), RPC_S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "32595559-0000-0010-8000-00aa00389b71");
  UUID back{};
  EXPECT_EQ(UuidFromStringA(text, &back), RPC_S_OK);
  EXPECT_EQ(back, kYuy2);
  EXPECT_EQ(RpcStringFreeA(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);

  std::string upper = "E436EB7E-524F-11CE-9F53-0020AF0BA770";  // RGB32
  ASSERT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(upper.data()), &back), RPC_S_OK);
  EXPECT_EQ(back.Data1, 0xE436EB7Eu);
  EXPECT_EQ(back.Data4[7], 0x70);
}

TEST(GuidStrings, RpcFormRefusals) {
  const char* bad[] = {
      "{32595559-0000-0010-8000-00aa00389b71}",  // braces belong to the registry form
      "32595559-0000-0010-8000-00aa00389b7",     // short
      "32595559-0000-0010-8000-00aa00389b711",   // long
      "32595559-0000-0010-8000-00aa00389b71\n",  // trailing line feed
      " 32595559-0000-0010-8000-00aa00389b71",   // leading space
      "3259555g-0000-0010-8000-00aa00389b71",    // not a digit
      "325955590-000-0010-8000-00aa00389b71",    // hyphen moved
      "",
  };
  for (const char* text : bad) {
    std::string copy = text;
    UUID out = kYuy2;
    EXPECT_EQ(UuidFromStringA(reinterpret_cast<RPC_CSTR>(copy.data()), &out),
              RPC_S_INVALID_STRING_UUID)
        << text;
    EXPECT_EQ(out, kYuy2);
  }
}

}  // namespace
