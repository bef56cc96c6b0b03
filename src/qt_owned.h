// Owning holders for the QuickTime objects the readers and the filter keep: each releases its
// object with the object's own dispose call when it goes out of scope or is given another. A
// holder releases at most once, and only an object it was given (an identifier such as an
// image sequence can be 0 and still be open, so "held" is its own flag). QtStarts does the
// same for the starts of the process-wide runtime and Movie Toolbox.
#pragma once

#include "platform/quicktime.h"

namespace tarvilo {

template <typename T, void (*Dispose)(T)>
class QtOwned {
 public:
  QtOwned() = default;
  explicit QtOwned(T value) : value_(value), held_(true) {}
  ~QtOwned() { reset(); }
  QtOwned(const QtOwned&) = delete;
  QtOwned& operator=(const QtOwned&) = delete;

  T get() const { return value_; }
  bool held() const { return held_; }

  // For a call that takes the object through a pointer and may hand back another in its
  // place: `Call(holder.InOut())`. The call gets the object held (T{} when none); once the
  // statement ends, a different value that came back is held instead, by reset (so the
  // object held before is released), and the same value stays held as it was.
  class InOutParam {
   public:
    explicit InOutParam(QtOwned& owner) : owner_(owner), value_(owner.value_) {}
    ~InOutParam() {
      if (value_ != owner_.value_) {
        owner_.reset(value_);
      }
    }
    InOutParam(const InOutParam&) = delete;
    InOutParam& operator=(const InOutParam&) = delete;
    operator T*() { return &value_; }

   private:
    QtOwned& owner_;
    T value_;
  };
  InOutParam InOut() { return InOutParam(*this); }

  // Releases the object held (if any) and holds `value` instead.
  void reset(T value) {
    reset();
    value_ = value;
    held_ = true;
  }
  void reset() {
    if (held_) {
      held_ = false;
      Dispose(value_);
    }
    value_ = T{};
  }

 private:
  T value_{};
  bool held_ = false;
};

namespace qt_dispose {

inline void Handle(::Handle h) {
  if (h != nullptr) {
    DisposeHandle(h);
  }
}
// A handle kept locked while held: unlocked before it goes.
inline void LockedHandle(::Handle h) {
  if (h != nullptr) {
    HUnlock(h);
    DisposeHandle(h);
  }
}
inline void SampleDescription(SampleDescriptionHandle h) {
  Handle(reinterpret_cast<::Handle>(h));
}
inline void Pointer(Ptr p) {
  if (p != nullptr) {
    DisposePtr(p);
  }
}
inline void World(GWorldPtr world) {
  if (world != nullptr) {
    DisposeGWorld(world);
  }
}
inline void Sequence(ImageSequence sequence) {
  CDSequenceEnd(sequence);
}
inline void Converter(SoundConverter converter) {
  if (converter != nullptr) {
    SoundConverterClose(converter);
  }
}
inline void MovieObject(Movie movie) {
  if (movie != nullptr) {
    DisposeMovie(movie);
  }
}

}  // namespace qt_dispose

// Starts of a process-wide QuickTime service that one owner made and that succeeded: each is
// ended once, by End, when the holder goes, so the process-wide count stays balanced whatever
// other owners do.
template <void (*End)()>
class QtStarts {
 public:
  QtStarts() = default;
  ~QtStarts() {
    for (; count_ > 0; --count_) {
      End();
    }
  }
  QtStarts(const QtStarts&) = delete;
  QtStarts& operator=(const QtStarts&) = delete;

  // Records one start that succeeded.
  void Add() { ++count_; }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

using OwnedHandle = QtOwned<Handle, qt_dispose::Handle>;
using OwnedLockedHandle = QtOwned<Handle, qt_dispose::LockedHandle>;
using OwnedSampleDescription = QtOwned<SampleDescriptionHandle, qt_dispose::SampleDescription>;
using OwnedPtr = QtOwned<Ptr, qt_dispose::Pointer>;
using OwnedWorld = QtOwned<GWorldPtr, qt_dispose::World>;
using OwnedSequence = QtOwned<ImageSequence, qt_dispose::Sequence>;
using OwnedSoundConverter = QtOwned<SoundConverter, qt_dispose::Converter>;
using OwnedMovie = QtOwned<Movie, qt_dispose::MovieObject>;
using RuntimeStarts = QtStarts<TerminateQTML>;  // InitializeQTML
using ToolboxStarts = QtStarts<ExitMovies>;     // EnterMovies

}  // namespace tarvilo
