// The filter graph manager's IMediaSeeking: passed on to the pins that feed renderers.
#include <algorithm>
#include <chrono>
#include <functional>
#include <new>

#include "filter_graph.h"
#include "filter_mapper.h"
#include "graph_pins.h"
#include "platform/com_ptr.h"
#include "reference_clock.h"
#include "registry_key.h"
#include "renderer.h"

namespace tarvilo::graph {

// ---- Seeking ---------------------------------------------------------------------------

namespace {

// Calls each seeker and releases it; the first failure, else the first answer.
HRESULT ForEachSeeker(std::vector<IMediaSeeking*> seekers,
                      const std::function<HRESULT(IMediaSeeking*)>& call) {
  // With no seeker in the graph, the callers below answer E_NOTIMPL.
  HRESULT result = seekers.empty() ? E_NOTIMPL : S_OK;
  bool first = true;
  for (IMediaSeeking* seeking : seekers) {
    HRESULT hr = call(seeking);
    // Answers of S_FALSE, E_FAIL, S_OK give E_FAIL: the first is kept until a failure replaces it,
    // and later answers don't replace a failure. The remaining seekers are still called after one
    // fails.
    if (first || (FAILED(hr) && SUCCEEDED(result)))
      result = hr;
    first = false;
    seeking->Release();
  }
  return result;
}

}  // namespace

HRESULT FilterGraph::GetCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  // Starts with every bit set, and each seeker clears those it lacks, so the graph offers only
  // what all its seekers can do: 0x7 and 0x5 leave 0x5.
  DWORD all = ~DWORD{0};
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    DWORD caps = 0;
    HRESULT result = seeking->GetCapabilities(&caps);
    if (SUCCEEDED(result))
      all &= caps;
    return result;
  });
  *capabilities = SUCCEEDED(hr) ? all : 0;
  return hr;
}

HRESULT FilterGraph::CheckCapabilities(DWORD* capabilities) {
  if (capabilities == nullptr)
    return E_POINTER;
  DWORD have = 0;
  HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr))
    return hr;
  // Keeps the request before the mask overwrites it, as the result depends on both. Asking 0x6 of
  // a graph that has 0x3 leaves 0x2 and gives S_FALSE; S_OK means everything asked is there,
  // E_FAIL that nothing is.
  DWORD asked = *capabilities;
  *capabilities &= have;
  if (*capabilities == asked)
    return S_OK;
  return *capabilities != 0 ? S_FALSE : E_FAIL;
}

HRESULT FilterGraph::IsFormatSupported(const GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT FilterGraph::QueryPreferredFormat(GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT FilterGraph::GetTimeFormat(GUID* format) {
  return QueryPreferredFormat(format);
}

HRESULT FilterGraph::IsUsingTimeFormat(const GUID* format) {
  return IsFormatSupported(format);
}

HRESULT FilterGraph::SetTimeFormat(const GUID* format) {
  if (format == nullptr)
    return E_POINTER;
  // Media time is the one format in use, so setting it changes nothing and any other is refused.
  return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT FilterGraph::GetDuration(LONGLONG* duration) {
  if (duration == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  // The graph lasts as long as its longest stream. A seeker that fails adds nothing to the
  // maximum, but its failure is returned, with the duration of the others still written.
  LONGLONG longest = 0;
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    LONGLONG value = 0;
    HRESULT result = seeking->GetDuration(&value);
    if (SUCCEEDED(result))
      longest = std::max(longest, value);
    return result;
  });
  *duration = longest;
  return hr;
}

HRESULT FilterGraph::GetStopPosition(LONGLONG* stop) {
  if (stop == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  LONGLONG latest = 0;
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    LONGLONG value = 0;
    HRESULT result = seeking->GetStopPosition(&value);
    if (SUCCEEDED(result))
      latest = std::max(latest, value);
    return result;
  });
  *stop = latest;
  return hr;
}

HRESULT FilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (current == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  // Stream time is the clock's distance from runStart_ while running, and the value kept in
  // pausedStreamTime_ otherwise.
  REFERENCE_TIME streamTime =
      state_ == State_Running ? ClockTimeLocked() - runStart_ : pausedStreamTime_;
  // A position is the base set by the last seek plus the stream time. With a base of 50,000,000 (5
  // s) and 20,000,000 of stream time the answer is 70,000,000. A negative stream time, when the
  // clock has not reached runStart_, counts as 0, so the position never falls below the base. A
  // sum too large for 64 bits becomes MAX_TIME.
  if (__builtin_add_overflow(positionBase_, std::max<REFERENCE_TIME>(streamTime, 0), current)) {
    *current = MAX_TIME;
  }
  return S_OK;
}

HRESULT FilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                       const GUID* sourceFormat) {
  if (target == nullptr)
    return E_POINTER;
  // A null format stands for the current one, which is media time, so the value can be copied
  // unchanged.
  if ((targetFormat != nullptr && *targetFormat != TIME_FORMAT_MEDIA_TIME) ||
      (sourceFormat != nullptr && *sourceFormat != TIME_FORMAT_MEDIA_TIME)) {
    return E_INVALIDARG;
  }
  *target = source;
  return S_OK;
}

HRESULT FilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                  DWORD stopFlags) {
  CAutoLock lock(&graphLock_);
  const bool wasRunning = state_ == State_Running;
  // A running graph pauses while its streams move, then runs on from stream time 0.
  if (wasRunning) {
    HRESULT hr = PauseLocked();
    // Nothing has been moved yet, so a failed pause ends the seek before any stream changes.
    if (FAILED(hr))
      return hr;
  }
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    // Each seeker gets fresh copies, because SetPositions may write the position reached back
    // through its pointers; one seeker's result must not become the next one's request. A null
    // argument stays null.
    LONGLONG start = current != nullptr ? *current : 0;
    LONGLONG end = stop != nullptr ? *stop : 0;
    return seeking->SetPositions(current != nullptr ? &start : nullptr, currentFlags,
                                 stop != nullptr ? &end : nullptr, stopFlags);
  });
  // These bits are zero when the current position is to stay as it is, for example when only the
  // stop moves; base and stream time are then kept.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) != 0) {
    if (SUCCEEDED(hr)) {
      ComPtr<IMediaSeeking> first;
      // ForEachSeeker released the references of the first list, so a new one is taken, and
      // released below.
      std::vector<IMediaSeeking*> seekers = SeekersLocked();
      LONGLONG start = 0;
      // Asks where the stream really landed, since the request may have been relative or the
      // seeker may have settled on another position. The first seeker speaks for the graph.
      if (!seekers.empty())
        seekers.front()->GetPositions(&start, nullptr);
      for (IMediaSeeking* seeking : seekers)
        seeking->Release();
      positionBase_ = start;
    }
    // The new base already holds the position, so stream time counts from 0 again.
    pausedStreamTime_ = 0;
    int renderers = 0;
    for (const Entry& entry : filters_)
      renderers += IsRenderer(entry.filter) ? 1 : 0;
    ResetCompletion(renderers);
  }
  if (wasRunning) {
    // The graph runs on even when the seek failed. The seek's failure is the one returned; a
    // failure to run shows only if the seek succeeded.
    HRESULT run = RunLocked();
    if (FAILED(run) && SUCCEEDED(hr))
      hr = run;
  }
  return hr;
}

HRESULT FilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current != nullptr) {
    HRESULT hr = GetCurrentPosition(current);
    if (FAILED(hr))
      return hr;
  }
  // The two halves can answer differently: without seekers the current position succeeds, while
  // asking for the stop gives E_NOTIMPL.
  if (stop != nullptr)
    return GetStopPosition(stop);
  return S_OK;
}

HRESULT FilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  CAutoLock lock(&graphLock_);
  if (earliest != nullptr)
    *earliest = 0;
  // The latest position is the furthest that any seeker can reach; the earliest is given as 0
  // whatever the seekers say.
  LONGLONG longest = 0;
  HRESULT hr = ForEachSeeker(SeekersLocked(), [&](IMediaSeeking* seeking) {
    LONGLONG low = 0, high = 0;
    HRESULT result = seeking->GetAvailable(&low, &high);
    if (SUCCEEDED(result))
      longest = std::max(longest, high);
    return result;
  });
  if (latest != nullptr)
    *latest = longest;
  return hr;
}

HRESULT FilterGraph::SetRate(double rate) {
  CAutoLock lock(&graphLock_);
  return ForEachSeeker(SeekersLocked(),
                       [&](IMediaSeeking* seeking) { return seeking->SetRate(rate); });
}

HRESULT FilterGraph::GetRate(double* rate) {
  if (rate == nullptr)
    return E_POINTER;
  CAutoLock lock(&graphLock_);
  *rate = 1.0;
  std::vector<IMediaSeeking*> seekers = SeekersLocked();
  // SetRate passes one rate to every seeker, so the first answers for all. Without seekers the
  // rate is 1.0 and the call succeeds, unlike the calls that go through ForEachSeeker.
  HRESULT hr = seekers.empty() ? S_OK : seekers.front()->GetRate(rate);
  for (IMediaSeeking* seeking : seekers)
    seeking->Release();
  return hr;
}

HRESULT FilterGraph::GetPreroll(LONGLONG* preroll) {
  if (preroll == nullptr)
    return E_POINTER;
  *preroll = 0;
  return S_OK;
}

}  // namespace tarvilo::graph
