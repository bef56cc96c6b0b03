// The source filter: opens a file as a movie and makes one output pin per video track and one
// per deliverable sound track. Pin enumeration, state changes, the clock and graph membership
// are CSource's; this class adds loading, the current file, the source flag and the page.
#pragma once

#include "platform/dshow.h"
#include "platform/quicktime.h"
#include "qt_owned.h"

// The added interfaces are COM interfaces: the object is destroyed through Release only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class MovieSourceFilter : public CSource,
                          public IFileSourceFilter,
                          public IAMFilterMiscFlags,
                          public ISpecifyPropertyPages {
 public:
  // The factory table's creation function. Returns null and stores E_OUTOFMEMORY in *status
  // (when status is not null) if the object cannot be allocated.
  static CUnknown* WINAPI CreateInstance(LPUNKNOWN outer, HRESULT* status);

  DECLARE_IUNKNOWN

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IFileSourceFilter. The media type argument of both is ignored and never touched.
  STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE* mediaType) override;
  STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* mediaType) override;

  // IAMFilterMiscFlags: AM_FILTER_MISC_FLAGS_IS_SOURCE.
  STDMETHODIMP_(ULONG) GetMiscFlags() override;

  // ISpecifyPropertyPages: the colour-space page.
  STDMETHODIMP GetPages(CAUUID* pages) override;

 private:
  // Starts of the QuickTime runtime and of the Movie Toolbox that this filter's own Load calls
  // made and that succeeded; they end exactly these. Declared before the movie, so that on
  // destruction (after the destructor has deleted the pins) the movie goes first, then the
  // toolbox, then the runtime. Touched by Load and the destructor only.
  tarvilo::RuntimeStarts runtimeStarts;
  tarvilo::ToolboxStarts toolboxStarts;

 public:
  // These are written by Load before any pin exists and read as the pins are made; nothing
  // touches them from a streaming thread.
  int32_t quickTimeMajor = 0;  // Gestalt 'qtim' answer >> 24 (with sign)
  tarvilo::OwnedMovie movie;   // disposed before the next movie and on destruction
  // Whether the pins stamp movie time (the tracks' edit lists applied) rather than media
  // time: the stored choice, read by Load before the pins are made.
  bool applyEditLists = false;

 private:
  explicit MovieSourceFilter(LPUNKNOWN outer);
  ~MovieSourceFilter() override;

  void DeletePins();

  // All of these are touched only by Load, GetCurFile and the destructor (the graph's thread).
  BSTR fileName = nullptr;  // the name given to the latest Load; owned
};
#pragma GCC diagnostic pop
