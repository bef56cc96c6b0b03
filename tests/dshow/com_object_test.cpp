/*
 * Runs the COM base classes through TestSource: aggregation inside an outer object, creation
 * through the class factory, and the module's entry routine. References are followed by hand,
 * since each AddRef, query and Release must reach the right count. The tests share process-wide
 * state, namely the live-object and lock counts, TestSource::creation and g_hInst. Whatever a test
 * changes there it has to put back: the factory test begins by expecting that the module can
 * unload.
 */
#include <gtest/gtest.h>

#include "platform/dshow.h"
#include "test_source.h"

namespace tarvilo::test {
namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// An outer object that aggregates one inner object and counts what reaches it.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    ++queries;
    if (riid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    // IUnknown is answered above and not passed on, because the outer object is the identity of
    // the whole aggregate. With no inner object set, other interfaces are refused.
    return inner != nullptr ? inner->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // Does not delete at zero: the test keeps this object on the stack and reads the count as a
  // record.
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  IUnknown* inner = nullptr;  // the inner's non-delegating IUnknown
  int queries = 0;
  LONG refs = 1;
};
#pragma GCC diagnostic pop

TEST(ComObject, AggregatedObjectDelegatesToItsOwner) {
  Outer outer;
  HRESULT hr = S_OK;
  CUnknown* created = TestSource::CreateInstance(&outer, &hr);
  ASSERT_NE(created, nullptr);
  // Takes the creator's reference, which keeps the object alive until the matching release at the
  // end.
  created->NonDelegatingAddRef();
  void* innerUnknown = nullptr;
  ASSERT_EQ(created->NonDelegatingQueryInterface(IID_IUnknown, &innerUnknown), S_OK);
  EXPECT_EQ(innerUnknown, created->NonDelegatingUnknown());
  created->NonDelegatingRelease();  // the count of the reference QueryInterface added

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(
      created->NonDelegatingQueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
      S_OK);
  // The interface's IUnknown goes to the outer object, identity included.
  const LONG before = outer.refs;
  // From before, the count goes up and down by one here, up and down again for the identity query,
  // and down once for the filter itself, which ends at before - 1.
  filter->AddRef();
  EXPECT_EQ(outer.refs, before + 1);
  filter->Release();
  IUnknown* identity = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, &outer);
  EXPECT_GE(outer.queries, 1);
  identity->Release();
  filter->Release();  // to the outer object, which took the query's reference
  EXPECT_EQ(outer.refs, before - 1);
  created->NonDelegatingRelease();  // the creator's: deletes the inner object
}

TEST(ComObject, ClassFactoryOverTheTable) {
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);
  IClassFactory* factory = nullptr;
  // An identifier that the class table does not list.
  const CLSID unknownClass = {0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(
      AMovieDllGetClassObject(unknownClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
      CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(AMovieDllGetClassObject(CLSID_TestSource, IID_IPin, reinterpret_cast<void**>(&factory)),
            E_NOINTERFACE);
  EXPECT_EQ(AMovieDllGetClassObject(CLSID_TestSource, IID_IClassFactory, nullptr), E_POINTER);
  ASSERT_EQ(AMovieDllGetClassObject(CLSID_TestSource, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);  // the factory is a live object

  Outer outer;
  void* object = nullptr;
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, nullptr), E_POINTER);
  // An aggregated object may only be asked for IUnknown at creation, because the outer object
  // needs the inner's non-delegating one.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IBaseFilter, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);

  // Pairs a way for TestSource's creation to go wrong with the code the factory must return. A
  // null object with a success code still has to fail, as E_OUTOFMEMORY; a creation error is
  // passed on unchanged.
  struct Case {
    TestSource::Creation creation;
    HRESULT expected;
  } cases[] = {
      {TestSource::Creation::kNullAndSuccess, E_OUTOFMEMORY},
      {TestSource::Creation::kNullAndError, E_ACCESSDENIED},
      {TestSource::Creation::kObjectAndError, E_ACCESSDENIED},  // the object is deleted
  };
  for (const Case& c : cases) {
    TestSource::creation = c.creation;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
  // The setting is static and outlives the loop; left as it was, the creation below would fail
  // too.
  TestSource::creation = TestSource::Creation::kNormal;

  IBaseFilter* filter = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)),
            S_OK);
  // The filter does not need its factory, so it keeps working and alone holds the module.
  factory->Release();
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);  // the filter is alive
  CLSID clsid{};
  EXPECT_EQ(filter->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestSource);
  // CreateInstance left exactly one reference, the caller's, so this release destroys the filter.
  EXPECT_EQ(filter->Release(), 0u);
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);

  ASSERT_EQ(
      AMovieDllGetClassObject(CLSID_TestSource, IID_IUnknown, reinterpret_cast<void**>(&factory)),
      S_OK);
  // The lock counts for the module and not for this factory: it survives the release below and is
  // undone through a second factory.
  factory->LockServer(TRUE);
  factory->Release();
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_FALSE);  // locked, though no object is alive
  ASSERT_EQ(AMovieDllGetClassObject(CLSID_TestSource, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)),
            S_OK);
  factory->LockServer(FALSE);
  factory->Release();
  EXPECT_EQ(AMovieDllCanUnloadNow(), S_OK);
}

TEST(ComObject, EntryRoutineRecordsTheModule) {
  // A made-up handle; the test only compares it with what the entry routine stored.
  auto* instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x1234));
  EXPECT_EQ(DllEntryPoint(instance, DLL_PROCESS_ATTACH, nullptr), TRUE);
  EXPECT_EQ(g_hInst, instance);
  EXPECT_NE(g_amPlatform, 0u);
  EXPECT_EQ(DllEntryPoint(instance, DLL_PROCESS_DETACH, nullptr), TRUE);
  // Puts the global back, so that the made-up handle does not outlive the test.
  g_hInst = nullptr;
}

}  // namespace
}  // namespace tarvilo::test
