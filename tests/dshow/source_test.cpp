/*
 * Checks how a source filter manages its pins: identifiers taken from list positions, lookup,
 * deletion order, the shared reference count, and enumeration while the list changes. Streams are
 * added directly to the source, without a graph or a running worker. Every test holds one
 * reference from Create and has to give up that and any it gets from calls, since the filter
 * deletes its remaining pins only when the last reference goes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dshow.h"
#include "test_source.h"

namespace tarvilo::test {
namespace {

// QueryId hands over a string the caller must free, so it is copied before CoTaskMemFree. The
// marker text for a failure cannot be taken for a number.
std::u16string IdOf(IPin* pin) {
  LPWSTR id = nullptr;
  if (FAILED(pin->QueryId(&id)))
    return u"<failed>";
  std::u16string text(id);
  CoTaskMemFree(id);
  return text;
}

TEST(Source, PinIdsAreOneBasedIndicesThatFindPinParses) {
  TestSource* source = TestSource::Create();
  for (const char16_t* name : {u"Video", u"Audio", u"Video"})
    source->AddStream({}, name);
  ASSERT_EQ(source->GetPinCount(), 3);
  // Builds a one-character text, '1' plus the index, so this form works for up to nine pins.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(IdOf(source->Stream(i)), std::u16string(1, u'1' + i));

  struct Case {
    const char16_t* id;
    int pin;  // -1: not found
  } cases[] = {
      {u"1", 0},
      {u"2", 1},
      {u"3", 2},
      {u"0", -1},
      {u"4", -1},
      {u"", -1},
      {u"-1", -1},
      {u"+1", -1},
      {u"1x", -1},
      {u" 1", -1},
      {u"Video", -1},       // names are not
                            // identifiers of
                            // a source's
                            // pins
      {u"4294967297", -1},  // would wrap to 1 in 32 bits
  };
  for (const Case& c : cases) {
    // Neither null nor a real pin, so the null check below proves that FindPin wrote the output
    // itself.
    IPin* pin = reinterpret_cast<IPin*>(0x1);
    HRESULT hr = source->FindPin(c.id, &pin);
    if (c.pin < 0) {
      EXPECT_EQ(hr, VFW_E_NOT_FOUND)
          << std::string(c.id, c.id + std::char_traits<char16_t>::length(c.id));
      EXPECT_EQ(pin, nullptr);
    } else {
      ASSERT_EQ(hr, S_OK);
      EXPECT_EQ(pin, static_cast<IPin*>(source->Stream(c.pin)));
      // A found pin comes with a reference, and an unreleased one would keep the whole filter
      // alive.
      pin->Release();
    }
  }
  EXPECT_EQ(source->FindPin(nullptr, nullptr), E_POINTER);

  // Identifiers follow the list: removing the middle pin renumbers the last.
  delete source->Stream(1);
  // The pin's destructor took it out of the filter's list, so no separate removal call is needed
  // and index 1 is now the former third pin.
  ASSERT_EQ(source->GetPinCount(), 2);
  EXPECT_EQ(IdOf(source->Stream(1)), u"2");
  source->Release();
}

TEST(Source, FilterDeletesItsPinsLastFirst) {
  TestSource* source = TestSource::Create();
  std::vector<int> destroyed;
  for (int i = 0; i < 3; ++i) {
    TestStream* stream = source->AddStream({}, u"Video");
    // The index is captured by value because the loop changes it; the vector is captured by
    // reference and must outlive the source.
    stream->onDestroy = [&destroyed, i] { destroyed.push_back(i); };
  }
  // Pins share the filter's count: a reference on a pin keeps the filter.
  IPin* pin = source->Stream(0);
  pin->AddRef();
  // The reference from Create is gone and the pin's remains, hence 1 and no deletion yet.
  EXPECT_EQ(source->Release(), 1u);
  EXPECT_TRUE(destroyed.empty());
  // The last reference goes through the pin and deletes the filter with all its pins; neither
  // pointer may be used after this.
  EXPECT_EQ(pin->Release(), 0u);
  EXPECT_EQ(destroyed, (std::vector<int>{2, 1, 0}));
  // The count covers the whole process, so an object leaked by an earlier test in the same run
  // fails here too.
  EXPECT_EQ(CBaseObject::ObjectsActive(), 0);
}

TEST(Source, PinInformationAndEnumeration) {
  TestSource* source = TestSource::Create();
  source->AddStream({}, u"Video");
  source->AddStream({}, u"Audio");

  PIN_INFO info{};
  ASSERT_EQ(source->Stream(1)->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"Audio");
  EXPECT_EQ(info.dir, PINDIR_OUTPUT);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source));
  // QueryPinInfo adds a reference to the filter it reports.
  info.pFilter->Release();

  IEnumPins* pins = nullptr;
  ASSERT_EQ(source->EnumPins(&pins), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // Three asked for, two available: S_FALSE, and only the first `fetched` entries are valid to
  // release.
  EXPECT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 2u);
  for (ULONG i = 0; i < fetched; ++i)
    got[i]->Release();
  source->AddStream({}, u"Video");  // the list changed under the enumerator
  EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  // Reset takes in the changed list, so Skip(3) passes all three pins and the next call finds
  // none.
  EXPECT_EQ(pins->Reset(), S_OK);
  EXPECT_EQ(pins->Skip(3), S_OK);
  EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
  pins->Release();

  // The pin's own types: two video types, then no more.
  IEnumMediaTypes* types = nullptr;
  ASSERT_EQ(source->Stream(0)->EnumMediaTypes(&types), S_OK);
  AM_MEDIA_TYPE* type[3] = {};
  EXPECT_EQ(types->Next(3, type, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(type[0]->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(type[1]->subtype, MEDIASUBTYPE_RGB32);
  DeleteMediaType(type[0]);
  DeleteMediaType(type[1]);
  types->Release();

  FILTER_INFO filterInfo{};
  ASSERT_EQ(source->QueryFilterInfo(&filterInfo), S_OK);
  EXPECT_EQ(filterInfo.achName[0], 0);
  EXPECT_EQ(filterInfo.pGraph, nullptr);
  EXPECT_EQ(source->GetSetupData(), nullptr);
  // The setup data sits in the factory table and not in the filter, so there is nothing for the
  // filter to register by itself.
  EXPECT_EQ(source->Register(), S_FALSE);
  source->Release();
}

}  // namespace
}  // namespace tarvilo::test
