// The graph library's classes, published in the process when the library is loaded, and the
// programs' entry points of graph_api.h.
#include <mutex>
#include <new>
#include <vector>

#include "filter_graph.h"
#include "filter_mapper.h"
#include "graph/graph_api.h"
#include "memory_allocator.h"
#include "reference_clock.h"
#include "renderer.h"

using namespace tarvilo::graph;

// TarviloRegisterGraphClasses walks this table and publishes each row by its class id.
// g_cTemplates is computed from it, so a new class needs only a new row here.
CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, FilterGraph::CreateInstance, nullptr, nullptr},
    {u"Memory Allocator", &CLSID_MemoryAllocator, MemAllocator::CreateInstance, nullptr, nullptr},
    {u"Filter Mapper", &CLSID_FilterMapper2, FilterMapper::CreateInstance, nullptr, nullptr},
    {u"System Clock", &CLSID_SystemClock, SystemClock::CreateInstance, nullptr, nullptr},
    {u"Video Renderer", &CLSID_VideoRenderer, RendererFilter::CreateVideo, nullptr, nullptr},
    {u"Audio Renderer", &CLSID_AudioRender, RendererFilter::CreateAudio, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

std::mutex registrationLock;
std::vector<DWORD> cookies;  // guarded by registrationLock

// Turns a newly built object into the one reference the caller gets. A new CUnknown counts 0
// references: the temporary AddRef makes 1, a successful query 2, and the Release leaves 1 for the
// caller. If the interface is refused, the same Release goes from 1 to 0 and the object deletes
// itself.
template <typename Interface>
HRESULT Publish(CUnknown* object, HRESULT hr, REFIID riid, Interface** result) {
  if (object == nullptr)
    return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // The count is still 0 here, so no Release could free the object; it has to be deleted
    // directly.
    delete object;
    return hr;
  }
  object->NonDelegatingAddRef();
  hr = object->NonDelegatingQueryInterface(riid, reinterpret_cast<void**>(result));
  object->NonDelegatingRelease();
  return hr;
}

// Runs while the library's globals are being set up. Globals in one file are built from top to
// bottom, so this must stay below the lock and the cookies that the call uses.
[[maybe_unused]] const bool publishedAtLoad = SUCCEEDED(TarviloRegisterGraphClasses());

// The runtime holds the factories until they are revoked: give them back when the library
// goes, before the runtime's own tables do.
struct RevokeAtUnload {
  // Globals are destroyed in reverse order, so this runs while registrationLock and cookies,
  // defined above it, still exist.
  ~RevokeAtUnload() { TarviloRevokeGraphClasses(); }
} revokeAtUnload;

}  // namespace

HRESULT TarviloRegisterGraphClasses() {
  std::lock_guard lock(registrationLock);
  // Already published: a repeated call registers nothing twice.
  if (!cookies.empty())
    return S_FALSE;
  for (int i = 0; i < g_cTemplates; ++i) {
    IClassFactory* factory = nullptr;
    HRESULT hr = AMovieDllGetClassObject(*g_Templates[i].m_ClsID, IID_IClassFactory,
                                         reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
      return hr;
    DWORD cookie = 0;
    hr = CoRegisterClassObject(*g_Templates[i].m_ClsID, factory, CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE, &cookie);
    // Comes before the check of hr so that our reference is dropped on both paths; a successful
    // registration holds its own.
    factory->Release();
    if (FAILED(hr))
      return hr;
    cookies.push_back(cookie);
  }
  return S_OK;
}

void TarviloRevokeGraphClasses() {
  std::lock_guard lock(registrationLock);
  for (DWORD cookie : cookies)
    CoRevokeClassObject(cookie);
  // With the list empty, a second revoke does nothing and a later register publishes again.
  cookies.clear();
}

HRESULT TarviloCreateFilterGraph(IGraphBuilder** graph) {
  if (graph == nullptr)
    return E_POINTER;
  *graph = nullptr;
  HRESULT hr = S_OK;
  return Publish(FilterGraph::CreateInstance(nullptr, &hr), hr, IID_IGraphBuilder, graph);
}

HRESULT TarviloCreateVideoRenderer(const VideoRendererOptions& options, IBaseFilter** renderer) {
  if (renderer == nullptr)
    return E_POINTER;
  *renderer = nullptr;
  HRESULT hr = S_OK;
  // Built in a statement of its own, so whatever the constructor writes to hr is there before
  // Publish receives hr by value.
  auto* filter =
      new (std::nothrow) RendererFilter(VideoRendererConfig(options), CLSID_VideoRenderer, &hr);
  return Publish(filter, hr, IID_IBaseFilter, renderer);
}

HRESULT TarviloCreateAudioRenderer(const AudioRendererOptions& options, IBaseFilter** renderer) {
  if (renderer == nullptr)
    return E_POINTER;
  *renderer = nullptr;
  HRESULT hr = S_OK;
  auto* filter =
      new (std::nothrow) RendererFilter(AudioRendererConfig(options), CLSID_AudioRender, &hr);
  return Publish(filter, hr, IID_IBaseFilter, renderer);
}

HRESULT TarviloCreateClock(std::function<REFERENCE_TIME()> now, IReferenceClock** clock) {
  if (clock == nullptr)
    return E_POINTER;
  *clock = nullptr;
  // Calling an empty std::function throws, so a clock without a time source is refused here.
  if (!now)
    return E_INVALIDARG;
  return Publish(new (std::nothrow) SystemClock(nullptr, std::move(now)), S_OK, IID_IReferenceClock,
                 clock);
}
