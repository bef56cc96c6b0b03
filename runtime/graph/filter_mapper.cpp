/*
 * Stores filter registrations in the registry and answers queries for filters that take given
 * media types. RegisterFilter writes an entry that ReadFilter later parses into a
 * RegisteredFilter, so the value names, three-digit subkeys and GUID text of the one must stay
 * those of the other. A query reads the list afresh through ReadRegisteredFilters, drops what the
 * merit bound or PinTakes rejects, and gives the rest to an enumerator that makes FilterMoniker
 * objects from it. Nothing is cached between calls: the registry is the shared state, and
 * transactions enclose the writes and the reading of the list.
 */
#include "filter_mapper.h"

#include <algorithm>
#include <new>

#include "com/registry_transaction.h"
#include "dshow/simple_com_object.h"
#include "list_enumerator.h"
#include "registry_key.h"

namespace tarvilo::graph {
namespace {

using dshow::ComObject;
using runtime::RegistryTransaction;

// Limits on what is read back, whatever the registry holds.
constexpr size_t kMaxPins = 64;
constexpr size_t kMaxTypesPerPin = 64;
// Equal to kMaxPins, so that whatever RegisterFilter accepts is also read back; raised alone, it
// would let ReadFilter cut entries short. kMaxTypesPerPin serves both directions by itself.
constexpr ULONG kMaxRegisteredPins = 64;

std::u16string InstanceRoot(const CLSID& category) {
  return u"CLSID\\" + GuidText(category) + u"\\Instance";
}

// The fixed width makes the text order of subkey names equal to their numeric order, which the
// sorts in ReadFilter rely on: 7 gives "007" and 12 gives "012", while a plain "12" would sort
// before "7". Thousands are dropped, so 1007 would also give "007"; the limits of 64 keep the
// callers well below that.
std::u16string ThreeDigits(size_t number) {
  std::u16string text = u"000";
  text[0] = static_cast<char16_t>(u'0' + number / 100 % 10);
  text[1] = static_cast<char16_t>(u'0' + number / 10 % 10);
  text[2] = static_cast<char16_t>(u'0' + number % 10);
  return text;
}

// Building a std::u16string from a null pointer is undefined, and callers may leave names and
// descriptions null; those are stored as empty text.
std::u16string WideOrEmpty(LPCWSTR text) {
  return text != nullptr ? std::u16string(text) : u"";
}

// The graph library's renderers: always available to Render, after anything registered with
// a higher merit.
std::vector<RegisteredFilter> BuiltInFilters() {
  RegisteredFilter video;
  video.clsid = CLSID_VideoRenderer;
  video.name = u"Video Renderer";
  // One above the audio renderer, so that the sort in ReadRegisteredFilters puts the video
  // renderer first of the two.
  video.merit = MERIT_PREFERRED + 1;
  RegisteredPin videoIn;
  videoIn.name = u"In";
  // Needed for a query with render set: PinTakes then skips input pins without this flag.
  videoIn.rendered = true;
  for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_YV12, MEDIASUBTYPE_RGB24,
                              MEDIASUBTYPE_RGB32, MEDIASUBTYPE_RGB565, MEDIASUBTYPE_RGB555}) {
    videoIn.types.emplace_back(MEDIATYPE_Video, subtype);
  }
  video.pins.push_back(videoIn);

  RegisteredFilter audio;
  audio.clsid = CLSID_AudioRender;
  audio.name = u"Audio Renderer";
  audio.merit = MERIT_PREFERRED;
  RegisteredPin audioIn;
  audioIn.name = u"In";
  audioIn.rendered = true;
  audioIn.types.emplace_back(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
  audio.pins.push_back(audioIn);
  return {video, audio};
}

// Without exact, GUID_NULL on either side matches anything: a pin registered with a GUID_NULL
// subtype takes YUY2, and a wanted GUID_NULL accepts a pin registered for YUY2. With exact both of
// these fail, and GUID_NULL equals only itself.
bool Matches(const GUID& registered, const GUID& wanted, bool exact) {
  if (registered == wanted)
    return true;
  if (exact)
    return false;
  return registered == GUID_NULL || wanted == GUID_NULL;
}

// Whether some pin of the direction takes one of the (major, sub) pairs.
bool PinTakes(const RegisteredFilter& filter, bool output, DWORD count, const GUID* pairs,
              bool exact, bool mustRender) {
  for (const RegisteredPin& pin : filter.pins) {
    if (pin.output != output)
      continue;
    if (mustRender && !pin.rendered)
      continue;
    // With no types asked for, a pin of the right direction is enough, even one registered without
    // any types.
    if (count == 0 || pairs == nullptr)
      return true;
    for (const auto& [major, sub] : pin.types) {
      for (DWORD i = 0; i < count; ++i) {
        // count is in pairs, not GUIDs: for count 2 the array holds four, majors at 0 and 2,
        // subtypes at 1 and 3. Both halves must match within one pair, so the major of one offer
        // never combines with the subtype of another.
        if (Matches(major, pairs[2 * i], exact) && Matches(sub, pairs[2 * i + 1], exact)) {
          return true;
        }
      }
    }
  }
  return false;
}

// Names one registered filter; binds by creating it.
class FilterMoniker final
    : public ComObject<IMoniker, IID_IMoniker, IID_IPersistStream, IID_IPersist> {
 public:
  FilterMoniker(const CLSID& clsid, std::u16string name) : clsid_(clsid), name_(std::move(name)) {}
  virtual ~FilterMoniker() = default;

  // Answers with the CLSID of the named filter, not with a class of the moniker itself.
  // CandidatesFor in graph_building.cpp depends on this to learn the CLSID without creating the
  // filter.
  HRESULT GetClassID(CLSID* clsid) override {
    if (clsid == nullptr)
      return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** object) override {
    if (object == nullptr)
      return E_POINTER;
    // Each bind makes a new filter instance, and the result of the creation goes to the caller
    // unchanged.
    return CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, riid, object);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override {
    if (object != nullptr)
      *object = nullptr;
    return E_NOTIMPL;
  }
  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT Enum(BOOL, IEnumMoniker**) override { return E_NOTIMPL; }
  HRESULT IsEqual(IMoniker* other) override { return other == this ? S_OK : S_FALSE; }
  HRESULT Hash(DWORD* hash) override {
    if (hash == nullptr)
      return E_POINTER;
    *hash = clsid_.Data1;
    return S_OK;
  }
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  // The filter's friendly name.
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (name == nullptr)
      return E_POINTER;
    // COM's task allocator is required here, as the caller frees the text with CoTaskMemFree. The
    // extra character is for the terminating zero; if the allocation fails, the caller's pointer
    // is left null.
    auto* text = static_cast<LPOLESTR>(CoTaskMemAlloc((name_.size() + 1) * sizeof(OLECHAR)));
    *name = text;
    if (text == nullptr)
      return E_OUTOFMEMORY;
    std::copy(name_.begin(), name_.end(), text);
    text[name_.size()] = 0;
    return S_OK;
  }
  HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }
  HRESULT IsSystemMoniker(DWORD* kind) override {
    if (kind != nullptr)
      *kind = 0;
    return S_FALSE;
  }

 private:
  const CLSID clsid_;
  const std::u16string name_;
};

// The reference added here belongs to whoever receives the moniker, who must release it. Null
// means that memory ran out.
IMoniker* NewMoniker(const RegisteredFilter& filter) {
  auto* moniker = new (std::nothrow) FilterMoniker(filter.clsid, filter.name);
  if (moniker != nullptr)
    moniker->AddRef();
  return moniker;
}

using MonikerEnumerator =
    ListEnumerator<IEnumMoniker, IID_IEnumMoniker, IMoniker, RegisteredFilter, NewMoniker>;

// Only a missing key or an absent or malformed CLSID rejects an entry. Other values fall back to
// defaults, so a damaged entry still appears with whatever could be read.
std::optional<RegisteredFilter> ReadFilter(const std::u16string& path) {
  RegistryKey key;
  if (key.Open(HKEY_CLASSES_ROOT, path) != ERROR_SUCCESS)
    return std::nullopt;
  auto clsidText = key.GetString(u"CLSID");
  if (!clsidText)
    return std::nullopt;
  auto clsid = GuidFromText(*clsidText);
  if (!clsid)
    return std::nullopt;
  RegisteredFilter filter;
  filter.clsid = *clsid;
  filter.name = key.GetString(u"FriendlyName").value_or(u"");
  // An entry without a merit gets MERIT_DO_NOT_USE. Graph building asks for at least
  // MERIT_DO_NOT_USE + 1, so such a filter is not picked automatically but can still be listed
  // with a lower bound.
  filter.merit = key.GetDword(u"Merit").value_or(MERIT_DO_NOT_USE);
  RegistryKey pins;
  if (pins.Open(HKEY_CLASSES_ROOT, path + u"\\Pins") == ERROR_SUCCESS) {
    std::vector<std::u16string> names = pins.SubkeyNames();
    // Restores registration order, as RegisterFilter names the pins "000", "001" and so on; the
    // order in which the registry lists subkeys is not relied on.
    std::sort(names.begin(), names.end());
    for (const std::u16string& pinKeyName : names) {
      if (filter.pins.size() >= kMaxPins)
        break;
      RegistryKey pinKey;
      const std::u16string pinPath = path + u"\\Pins\\" + pinKeyName;
      if (pinKey.Open(HKEY_CLASSES_ROOT, pinPath) != ERROR_SUCCESS)
        continue;
      RegisteredPin pin;
      pin.name = pinKey.GetString(u"Name").value_or(u"");
      pin.rendered = pinKey.GetDword(u"IsRendered").value_or(0) != 0;
      pin.output = pinKey.GetDword(u"IsOutput").value_or(0) != 0;
      pin.zero = pinKey.GetDword(u"AllowedZero").value_or(0) != 0;
      pin.many = pinKey.GetDword(u"AllowedMany").value_or(0) != 0;
      RegistryKey types;
      if (types.Open(HKEY_CLASSES_ROOT, pinPath + u"\\Types") == ERROR_SUCCESS) {
        std::vector<std::u16string> typeNames = types.SubkeyNames();
        std::sort(typeNames.begin(), typeNames.end());
        for (const std::u16string& typeName : typeNames) {
          if (pin.types.size() >= kMaxTypesPerPin)
            break;
          RegistryKey typeKey;
          if (typeKey.Open(HKEY_CLASSES_ROOT, pinPath + u"\\Types\\" + typeName) != ERROR_SUCCESS) {
            continue;
          }
          // A missing value becomes empty text, which GuidFromText turns into nullopt. A type
          // lacking either half is dropped, while its pin stays.
          auto major = GuidFromText(typeKey.GetString(u"MajorType").value_or(u""));
          auto sub = GuidFromText(typeKey.GetString(u"SubType").value_or(u""));
          if (major && sub)
            pin.types.emplace_back(*major, *sub);
        }
      }
      filter.pins.push_back(std::move(pin));
    }
  }
  return filter;
}

}  // namespace

std::vector<RegisteredFilter> ReadRegisteredFilters() {
  std::vector<RegisteredFilter> filters;
  // One state of the registry for the whole list: a filter registered meanwhile by another
  // process is seen whole or not at all.
  RegistryTransaction snapshot(RegistryTransaction::Kind::kRead);
  // RegisterFilter writes to this same category when its caller passes none.
  const std::u16string root = InstanceRoot(CLSID_LegacyAmFilterCategory);
  RegistryKey instances;
  if (instances.Open(HKEY_CLASSES_ROOT, root) == ERROR_SUCCESS) {
    for (const std::u16string& name : instances.SubkeyNames()) {
      if (auto filter = ReadFilter(root + u"\\" + name))
        filters.push_back(std::move(*filter));
    }
  }
  for (RegisteredFilter& builtIn : BuiltInFilters()) {
    bool registered = false;
    // A registration with the CLSID of a built-in renderer takes its place, with its own merit and
    // pins, so the CLSID is not listed a second time because of the built-in entry.
    for (const RegisteredFilter& filter : filters)
      registered = registered || filter.clsid == builtIn.clsid;
    if (!registered)
      filters.push_back(std::move(builtIn));
  }
  // Stable, so filters of equal merit keep the order in which they were read. As the built-in
  // renderers were appended last, a registered filter of the same merit comes before them.
  std::stable_sort(
      filters.begin(), filters.end(),
      [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
  return filters;
}

FilterMapper::FilterMapper(LPUNKNOWN outer) : CUnknown("filter mapper", outer) {}

CUnknown* FilterMapper::CreateInstance(LPUNKNOWN outer, HRESULT*) {
  return new (std::nothrow) FilterMapper(outer);
}

HRESULT FilterMapper::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr)
    return E_POINTER;
  if (riid == IID_IFilterMapper2)
    return GetInterface(static_cast<IFilterMapper2*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT FilterMapper::CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) {
  // A category is a class key of its own: "CLSID\{category}".
  RegistryTransaction transaction(RegistryTransaction::Kind::kWrite);
  // Every step runs only while status is ERROR_SUCCESS. The first failure therefore skips the
  // rest, Commit included, and its code is the one returned as an HRESULT.
  LONG status = transaction.status();
  RegistryKey key;
  if (status == ERROR_SUCCESS)
    status = key.Create(HKEY_CLASSES_ROOT, u"CLSID\\" + GuidText(category));
  if (status == ERROR_SUCCESS)
    status = key.SetString(u"FriendlyName", WideOrEmpty(description));
  if (status == ERROR_SUCCESS)
    status = key.SetDword(u"Merit", merit);
  if (status == ERROR_SUCCESS)
    status = transaction.Commit();
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT FilterMapper::UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) {
  const CLSID& where = category != nullptr ? *category : CLSID_LegacyAmFilterCategory;
  const std::u16string name = instance != nullptr ? std::u16string(instance) : GuidText(filter);
  // The name must be one key below Instance. An empty name would address the Instance key itself,
  // and "X\Pins" would delete only the pins of entry X.
  if (name.empty() || name.find(u'\\') != std::u16string::npos)
    return E_INVALIDARG;
  // The whole entry goes at once: no other process sees a filter with half its pins.
  RegistryTransaction transaction(RegistryTransaction::Kind::kWrite);
  LONG status = transaction.status();
  // Unlike in RegisterFilter, an entry that does not exist is an error here: ERROR_FILE_NOT_FOUND
  // reaches the caller as an HRESULT.
  if (status == ERROR_SUCCESS)
    status = DeleteRegistryTree(HKEY_CLASSES_ROOT, InstanceRoot(where) + u"\\" + name);
  if (status == ERROR_SUCCESS)
    status = transaction.Commit();
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT FilterMapper::RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker**,
                                     const CLSID* category, LPCOLESTR instance,
                                     const REGFILTER2* filterData) {
  if (filterData == nullptr)
    return E_POINTER;
  if (filterData->dwVersion != 1 && filterData->dwVersion != 2)
    return E_INVALIDARG;
  // The version decides which half of the structure is valid: cPins with rgPins for 1, cPins2 with
  // rgPins2 for 2. Reading the other half would misinterpret the data.
  const ULONG pinCount = filterData->dwVersion == 1 ? filterData->cPins : filterData->cPins2;
  if (pinCount > kMaxRegisteredPins)
    return E_INVALIDARG;
  if (pinCount > 0 && (filterData->dwVersion == 1 ? filterData->rgPins == nullptr
                                                  : filterData->rgPins2 == nullptr)) {
    return E_POINTER;
  }
  const CLSID& where = category != nullptr ? *category : CLSID_LegacyAmFilterCategory;
  const std::u16string instanceName =
      instance != nullptr ? std::u16string(instance) : GuidText(filter);
  if (instanceName.empty() || instanceName.find(u'\\') != std::u16string::npos) {
    return E_INVALIDARG;
  }
  const std::u16string path = InstanceRoot(where) + u"\\" + instanceName;
  // The old entry is replaced by the new one in one transaction: other processes see one or
  // the other, never a mix or a half-written entry, and a failure keeps the old one.
  RegistryTransaction transaction(RegistryTransaction::Kind::kWrite);
  LONG status = transaction.status();
  if (status == ERROR_SUCCESS) {
    status = DeleteRegistryTree(HKEY_CLASSES_ROOT, path);
    // A first registration has nothing to delete, which is no failure. Other errors stop the
    // registration before anything new is written.
    if (status == ERROR_FILE_NOT_FOUND)
      status = ERROR_SUCCESS;
  }
  RegistryKey key;
  if (status == ERROR_SUCCESS)
    status = key.Create(HKEY_CLASSES_ROOT, path);
  if (status == ERROR_SUCCESS)
    status = key.SetString(u"FriendlyName", WideOrEmpty(name));
  if (status == ERROR_SUCCESS)
    status = key.SetString(u"CLSID", GuidText(filter));
  if (status == ERROR_SUCCESS)
    status = key.SetDword(u"Merit", filterData->dwMerit);
  for (ULONG i = 0; i < pinCount && status == ERROR_SUCCESS; ++i) {
    RegisteredPin pin;
    UINT typeCount = 0;
    const REGPINTYPES* types = nullptr;
    if (filterData->dwVersion == 1) {
      const REGFILTERPINS& source = filterData->rgPins[i];
      pin.name = WideOrEmpty(source.strName);
      pin.rendered = source.bRendered != FALSE;
      pin.output = source.bOutput != FALSE;
      pin.zero = source.bZero != FALSE;
      pin.many = source.bMany != FALSE;
      typeCount = source.nMediaTypes;
      types = source.lpMediaType;
    } else {
      const REGFILTERPINS2& source = filterData->rgPins2[i];
      // REGFILTERPINS2 has no pin name, so one is made from the index: the fourth pin becomes "Pin
      // 003". Its properties come as bits of dwFlags instead of separate BOOL fields.
      pin.name = u"Pin " + ThreeDigits(i);
      pin.rendered = (source.dwFlags & REG_PINFLAG_B_RENDERER) != 0;
      pin.output = (source.dwFlags & REG_PINFLAG_B_OUTPUT) != 0;
      pin.zero = (source.dwFlags & REG_PINFLAG_B_ZERO) != 0;
      pin.many = (source.dwFlags & REG_PINFLAG_B_MANY) != 0;
      typeCount = source.nMediaTypes;
      types = source.lpMediaType;
    }
    // Checked only when the loop reaches this pin, after earlier pins have been written. Leaving
    // the loop with an error status skips Commit, and the code below turns this status into
    // E_INVALIDARG.
    if (typeCount > kMaxTypesPerPin || (typeCount > 0 && types == nullptr)) {
      status = ERROR_INVALID_PARAMETER;
      break;
    }
    const std::u16string pinPath = path + u"\\Pins\\" + ThreeDigits(i);
    RegistryKey pinKey;
    status = pinKey.Create(HKEY_CLASSES_ROOT, pinPath);
    if (status == ERROR_SUCCESS)
      status = pinKey.SetString(u"Name", pin.name);
    if (status == ERROR_SUCCESS)
      status = pinKey.SetDword(u"IsRendered", pin.rendered);
    if (status == ERROR_SUCCESS)
      status = pinKey.SetDword(u"IsOutput", pin.output);
    if (status == ERROR_SUCCESS)
      status = pinKey.SetDword(u"AllowedZero", pin.zero);
    if (status == ERROR_SUCCESS)
      status = pinKey.SetDword(u"AllowedMany", pin.many);
    for (UINT t = 0; t < typeCount && status == ERROR_SUCCESS; ++t) {
      RegistryKey typeKey;
      status = typeKey.Create(HKEY_CLASSES_ROOT, pinPath + u"\\Types\\" + ThreeDigits(t));
      // A null type pointer is stored as GUID_NULL, which Matches treats as a wildcard.
      const GUID major = types[t].clsMajorType != nullptr ? *types[t].clsMajorType : GUID_NULL;
      const GUID sub = types[t].clsMinorType != nullptr ? *types[t].clsMinorType : GUID_NULL;
      if (status == ERROR_SUCCESS)
        status = typeKey.SetString(u"MajorType", GuidText(major));
      if (status == ERROR_SUCCESS)
        status = typeKey.SetString(u"SubType", GuidText(sub));
    }
  }
  if (status == ERROR_SUCCESS)
    status = transaction.Commit();
  if (status != ERROR_SUCCESS)
    return status == ERROR_INVALID_PARAMETER ? E_INVALIDARG : HRESULT_FROM_WIN32(status);
  return S_OK;
}

HRESULT FilterMapper::EnumMatchingFilters(IEnumMoniker** monikers, DWORD, BOOL exactMatch,
                                          DWORD minimumMerit, BOOL inputNeeded,
                                          DWORD inputTypeCount, const GUID* inputTypes,
                                          const REGPINMEDIUM*, const CLSID*, BOOL render,
                                          BOOL outputNeeded, DWORD outputTypeCount,
                                          const GUID* outputTypes, const REGPINMEDIUM*,
                                          const CLSID*) {
  if (monikers == nullptr)
    return E_POINTER;
  *monikers = nullptr;
  std::vector<RegisteredFilter> matching;
  // The filters come in decreasing merit and are appended in that order, so the enumerator yields
  // the best candidate first.
  for (RegisteredFilter& filter : ReadRegisteredFilters()) {
    if (filter.merit < minimumMerit)
      continue;
    // Pins are examined only if the caller asks something of the input side; otherwise a filter
    // without inputs passes too. With render set, the pin that takes the type must itself be
    // marked as rendering.
    if ((inputNeeded || inputTypeCount > 0 || render) &&
        !PinTakes(filter, false, inputTypeCount, inputTypes, exactMatch, render)) {
      continue;
    }
    if ((outputNeeded || outputTypeCount > 0) &&
        !PinTakes(filter, true, outputTypeCount, outputTypes, exactMatch, false)) {
      continue;
    }
    matching.push_back(std::move(filter));
  }
  auto* enumerator = new (std::nothrow) MonikerEnumerator(std::move(matching));
  if (enumerator == nullptr)
    return E_OUTOFMEMORY;
  enumerator->AddRef();
  *monikers = enumerator;
  return S_OK;
}

// Deletes a key with everything below it, since RegDeleteKeyW refuses a key that still has
// subkeys. A missing key gives ERROR_FILE_NOT_FOUND, which callers treat as they see fit. The pass
// limit ends the loop even if children keep appearing; the final delete then reports the failure.
LONG DeleteRegistryTree(HKEY root, const std::u16string& path) {
  RegistryKey key;
  LONG status = key.Open(root, path, KEY_ALL_ACCESS);
  if (status != ERROR_SUCCESS)
    return status;
  // Children first; the list is read again after each pass as deletions shift the indices.
  for (int pass = 0; pass < 1024; ++pass) {
    std::vector<std::u16string> children = key.SubkeyNames();
    if (children.empty())
      break;
    for (const std::u16string& child : children) {
      status = DeleteRegistryTree(root, path + u"\\" + child);
      // A child that vanished after the names were read is as good as deleted.
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return status;
    }
  }
  key.Close();
  return RegDeleteKeyW(root, path.c_str());
}

std::u16string GuidText(const GUID& guid) {
  OLECHAR text[40];
  int length = StringFromGUID2(guid, text, 40);
  // The returned length counts the terminating zero, so a GUID gives 39 for 38 characters of text;
  // 0 means failure.
  if (length <= 1)
    return u"";
  return std::u16string(text, static_cast<size_t>(length - 1));
}

std::optional<GUID> GuidFromText(const std::u16string& text) {
  // Braces, 32 hex digits and four hyphens make 38 characters, the form that GuidText writes. Text
  // of another length, such as the empty default for a missing value, is refused before
  // CLSIDFromString sees it.
  if (text.size() != 38)
    return std::nullopt;
  CLSID guid{};
  if (FAILED(CLSIDFromString(text.c_str(), &guid)))
    return std::nullopt;
  return guid;
}

}  // namespace tarvilo::graph
