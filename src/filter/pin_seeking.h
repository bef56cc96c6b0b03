// The seeking and restart behaviour that both output pins share. Each pin carries its own
// IMediaSeeking (CSourceSeeking, with the pin as owner and streamLock as its lock), keeps its
// own start and stop, and answers a new position by flushing downstream and restarting its
// worker, which positions the pin's reader anew and announces a segment that begins at the
// start position. The pins differ only in the hooks below.
//
// Stream time 0 is the start position. The stream ends at the stop position: a pin asks
// ReachedStop for each sample before it delivers it.
#pragma once

#include "filter/edit_list.h"
#include "platform/dshow.h"

class SeekingSourcePin : public CSourceStream, public CSourceSeeking {
 public:
  // The IUnknown of both interfaces goes to the pin, so IMediaSeeking shares its identity and
  // its reference count (which is the filter's).
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return CSourceStream::GetOwner()->QueryInterface(riid, object);
  }
  ULONG AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
  ULONG Release() override { return CSourceStream::GetOwner()->Release(); }

  // IID_IMediaSeeking, else the pin's interfaces.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // The pin's rate answer (RateAnswer); the rate stays 1.0 either way.
  HRESULT SetRate(double rate) override;

  // The start position as a fraction of the stream's duration, limited to 0 ...
  // SeekFractionLimit(); 0 for a stream without duration. The caller holds streamLock.
  double SeekFraction() const;

  // Stamps movie time from now on: the track's edit list applied, in the duration, in
  // seeking and in the readers' windows. Called once, before the pin is connected; a list
  // that is not applied changes nothing.
  void UseEditList(const EditList& list);

 protected:
  SeekingSourcePin(const char* objectName, HRESULT* status, CSource* filter, LPCWSTR pinName);
  ~SeekingSourcePin() override;

  // ---- Hooks of the pins ----
  // Positions the reader at `fraction` of its media; the reader's times count from there.
  // Called on the worker thread with streamLock held.
  virtual void PositionReader(double fraction) = 0;
  // The answer of SetRate and ChangeRate.
  virtual HRESULT RateAnswer() const = 0;
  // The largest fraction handed to PositionReader.
  virtual double SeekFractionLimit() const { return 1.0; }

  // ---- For the pins ----
  // The reader's duration, set once by the pin's constructor: also the stop position.
  void SetStreamDuration(REFERENCE_TIME duration);
  // Whether a sample whose stream time starts at `sampleStart` lies at or after the stop
  // position. The caller holds streamLock.
  bool ReachedStop(REFERENCE_TIME sampleStart) const;
  // The stop position in stream time (stop - start; 0 when the stop is at or before the
  // start). The caller holds streamLock.
  REFERENCE_TIME StopInStreamTime() const;
  // Whether a caller set the stop before the end of the stream. The caller holds streamLock.
  bool StopBeforeEnd() const;
  // With an edit list in use, the windows that play from the position `fraction` of the
  // stream stands for; empty when no edit list is in use.
  std::vector<EditWindow> EditWindowsAt(double fraction) const;
  bool EditListInUse() const { return editList.Applied(); }

  // Guards the seeking state (the base's positions) and the reader during production.
  CCritSec streamLock;

  // CSourceStream: the worker positions the reader at 0 when it is created (under
  // streamLock), and at the start position each time its fill loop starts.
  HRESULT OnThreadCreate() override;
  HRESULT OnThreadStartPlay() override;
  HRESULT OnThreadDestroy() override { return S_OK; }

  // Connection: every candidate type is tried on its own, a refused one leaving no trace on
  // the next, so that a peer refusing the pin's first types still gets the later ones.
  HRESULT TryMediaTypes(IPin* receivePin, const CMediaType* partial,
                        IEnumMediaTypes* types) override;

  // CSourceSeeking: any new position restarts the stream.
  HRESULT ChangeStart() override { return Restart(); }
  HRESULT ChangeStop() override { return Restart(); }
  HRESULT ChangeRate() override { return RateAnswer(); }

 private:
  // Flushes downstream and stops the worker, then lets it start its fill loop again. Runs on
  // the thread that changed the position, outside streamLock and under the filter's lock.
  // Does nothing while the pin is inactive; always S_OK.
  HRESULT Restart();

  EditList editList;  // set once by UseEditList, before streaming; then only read
};
