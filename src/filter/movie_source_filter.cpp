#include "filter/movie_source_filter.h"

#include <new>
#include <string>

#include "filter/guids.h"
#include "filter/pin_factory.h"
#include "platform/win32.h"
#include "settings/edit_list_prefs.h"

namespace {

constexpr OLECHAR kVideoPinName[] = OLESTR("Video");
constexpr OLECHAR kAudioPinName[] = OLESTR("Audio");

// A Str255 holds a length byte and at most 255 bytes of text.
constexpr int kStr255TextBytes = 255;

// The name in the ANSI code page with its terminating zero, or empty when a character has no
// exact form there (a replacement character would name another file).
std::string AnsiName(LPCOLESTR name) {
  const UINT codePage = GetACP();
  const int bytes =
      WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, name, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) {
    return {};
  }
  std::string text(static_cast<size_t>(bytes), '\0');
  if (WideCharToMultiByte(codePage, WC_ERR_INVALID_CHARS, name, -1, text.data(), bytes, nullptr,
                          nullptr) != bytes) {
    return {};
  }
  return text;
}

// Opens the named file as a movie file for reading. A name that fits a Str255 goes the
// toolbox's way, through an FSSpec; a longer one is opened by its full path, so that the file
// opened is always exactly the one named and never a truncated form of it.
OSErr OpenNamedMovieFile(LPCOLESTR name, int16_t* fileRef) {
  if (name == nullptr) {
    return fnfErr;
  }
  std::string ansi;
  try {
    ansi = AnsiName(name);
  } catch (const std::bad_alloc&) {
    return memFullErr;
  }
  if (ansi.empty()) {
    return bdNamErr;
  }
  // The length byte counts the terminating zero too, as the conversion reports it.
  if (ansi.size() > static_cast<size_t>(kStr255TextBytes)) {
    return OpenMovieFileFromPath(ansi.c_str(), fileRef, fsRdPerm);
  }
  Str255 pascalName = {};
  pascalName[0] = static_cast<unsigned char>(ansi.size());
  for (size_t i = 0; i < ansi.size(); ++i) {
    pascalName[i + 1] = static_cast<unsigned char>(ansi[i]);
  }
  FSSpec spec = {};
  FSMakeFSSpec(0, 0, pascalName, &spec);  // a missing file shows in OpenMovieFile
  return OpenMovieFile(&spec, fileRef, fsRdPerm);
}

}  // namespace

CUnknown* WINAPI MovieSourceFilter::CreateInstance(LPUNKNOWN outer, HRESULT* status) {
  auto* filter = new (std::nothrow) MovieSourceFilter(outer);
  if (filter == nullptr && status != nullptr) {
    *status = E_OUTOFMEMORY;
  }
  return filter;
}

MovieSourceFilter::MovieSourceFilter(LPUNKNOWN outer)
    : CSource(nullptr, outer, CLSID_TarviloSource) {}

MovieSourceFilter::~MovieSourceFilter() {
  // The pins go first: their readers hold QuickTime objects of this movie, which can only be
  // released while the movie exists and the runtime is still started. The members then
  // release the movie and end the toolbox and the runtime, in that order.
  DeletePins();
  SysFreeString(fileName);
  fileName = nullptr;
}

void MovieSourceFilter::DeletePins() {
  CAutoLock lock(&m_cStateLock);
  // Each pin leaves the list in its destructor; last first, as the base class does.
  while (m_iPins > 0) {
    delete m_paStreams[m_iPins - 1];
  }
}

STDMETHODIMP MovieSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) {
    return E_POINTER;
  }
  if (riid == IID_IFileSourceFilter) {
    return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  }
  if (riid == IID_IAMFilterMiscFlags) {
    return GetInterface(static_cast<IAMFilterMiscFlags*>(this), object);
  }
  if (riid == IID_ISpecifyPropertyPages) {
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  }
  return CSource::NonDelegatingQueryInterface(riid, object);
}

STDMETHODIMP MovieSourceFilter::Load(LPCOLESTR name, const AM_MEDIA_TYPE* /*mediaType*/) {
  // The new name replaces the old one before any check, so that GetCurFile reports it even
  // when this Load fails.
  SysFreeString(fileName);
  fileName = nullptr;
  if (name != nullptr) {
    fileName = SysAllocString(name);
    if (fileName == nullptr) {
      return E_OUTOFMEMORY;
    }
  }

  if (GetPinCount() > 0) {
    return VFW_E_ALREADY_CONNECTED;
  }
  // An earlier Load may have opened a movie that gave no pins; nothing reads it.
  movie.reset();

  if (InitializeQTML(0) != noErr) {
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  runtimeStarts.Add();
  if (EnterMovies() != noErr) {
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  toolboxStarts.Add();
  int32_t version = 0;
  if (Gestalt(gestaltQuickTime, &version) != noErr) {
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  quickTimeMajor = version >> 24;
  if (quickTimeMajor < 5) {
    return S_FALSE;
  }

  int16_t fileRef = 0;
  if (OpenNamedMovieFile(name, &fileRef) != noErr) {
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  Movie opened = nullptr;
  const OSErr created =
      NewMovieFromFile(&opened, fileRef, nullptr, nullptr, newMovieActive, nullptr);
  CloseMovieFile(fileRef);
  if (created != noErr || opened == nullptr) {
    const tarvilo::OwnedMovie discarded(opened);
    return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  }
  movie.reset(opened);
  applyEditLists = EditListPrefs::ReadApplyEditLists();

  // The track count is asked again before each track. Pins join the list in track order.
  for (int32_t index = 1; index <= GetMovieTrackCount(movie.get()); ++index) {
    Media media = GetTrackMedia(GetMovieIndTrack(movie.get(), index));
    if (media == nullptr) {
      continue;
    }
    OSType handlerType = 0;
    GetMediaHandlerDescription(media, &handlerType, nullptr, nullptr);
    HRESULT status = S_OK;  // never examined: a pin that cannot deliver says so itself
    if (handlerType == SoundMediaType) {
      CreateAudioStreamPin(&status, this, kAudioPinName, media);
    } else if (handlerType == VideoMediaType) {
      CreateVideoStreamPin(&status, this, kVideoPinName, media);
    }
  }
  return S_OK;
}

STDMETHODIMP MovieSourceFilter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* /*mediaType*/) {
  if (name == nullptr) {
    return E_POINTER;
  }
  const UINT length = fileName != nullptr ? SysStringLen(fileName) : 0;
  auto* copy =
      static_cast<LPOLESTR>(CoTaskMemAlloc((static_cast<SIZE_T>(length) + 1) * sizeof(OLECHAR)));
  if (copy == nullptr) {
    return E_OUTOFMEMORY;
  }
  for (UINT i = 0; i < length; ++i) {
    copy[i] = fileName[i];
  }
  copy[length] = 0;
  *name = copy;
  return S_OK;
}

STDMETHODIMP_(ULONG) MovieSourceFilter::GetMiscFlags() {
  return AM_FILTER_MISC_FLAGS_IS_SOURCE;
}

STDMETHODIMP MovieSourceFilter::GetPages(CAUUID* pages) {
  if (pages == nullptr) {
    return E_POINTER;
  }
  pages->cElems = 1;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (pages->pElems == nullptr) {
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_TarviloPropertyPage;
  return S_OK;
}
