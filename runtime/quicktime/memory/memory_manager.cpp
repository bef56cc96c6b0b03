/*
 * Hands out heap blocks of two kinds, relocatable ones behind a Handle and plain ones behind a
 * Ptr, and records them in two tables so that sizing, locking and disposal look a block up before
 * touching it. A handle is the address of the `master` field inside its Block, so it stays the
 * same while the data it leads to may move. One mutex covers both tables and the fields of the
 * blocks. Allocation, sizing, locking and disposal leave their outcome in memError.
 */
#include "memory/memory_manager.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "standin/entry_points.h"
#include "standin/media_source.h"
#include "standin/thread_error.h"

namespace qts {
namespace {

// Destroying a Block does not free `master`; code that drops one must free that memory itself.
struct Block {
  char* master = nullptr;  // the master pointer; the Handle points at this field
  Size size = 0;
  Size capacity = 0;  // bytes allocated; a block grows in place up to it
  bool locked = false;
  std::weak_ptr<MediaSource> media;  // set by GetMediaSampleDescription
};

// Every live block, keyed by its handle. Guarded by blocksLock; a call that finds no entry
// for its handle fails instead of following it.
std::mutex blocksLock;
// Owning pointers give a Block its final address, and so its handle, before it is inserted here.
std::unordered_map<Handle, std::unique_ptr<Block>> blocks;
std::unordered_set<Ptr> pointers;

ThreadError memError;

// The caller must hold blocksLock, and keep it while using the result, since DisposeHandle can
// destroy the Block once the lock is free.
Block* Find(Handle h) {
  if (h == nullptr)
    return nullptr;
  auto it = blocks.find(h);
  return it == blocks.end() ? nullptr : it->second.get();
}

// Zero bytes give a valid handle whose master pointer is null; SetHandleSize can grow it later
// because realloc of null allocates.
Handle Allocate(Size byteCount, bool clear) {
  if (byteCount < 0) {
    memError = memFullErr;
    return nullptr;
  }
  // Out of memory is an answer here, never an exception through a C entry point.
  std::unique_ptr<Block> block(new (std::nothrow) Block());
  if (block == nullptr) {
    memError = memFullErr;
    return nullptr;
  }
  if (byteCount > 0) {
    block->master = static_cast<char*>(clear ? std::calloc(1, byteCount) : std::malloc(byteCount));
    if (block->master == nullptr) {
      memError = memFullErr;
      return nullptr;
    }
  }
  block->size = block->capacity = byteCount;
  Handle h = &block->master;
  try {
    std::lock_guard<std::mutex> lock(blocksLock);
    blocks.emplace(h, std::move(block));
  } catch (const std::bad_alloc&) {
    std::free(block ? block->master : nullptr);
    memError = memFullErr;
    return nullptr;
  }
  memError = noErr;
  return h;
}

}  // namespace

void SetMemError(OSErr error) {
  memError = error;
}

bool IsValidHandle(Handle h) {
  std::lock_guard<std::mutex> lock(blocksLock);
  return Find(h) != nullptr;
}

void RememberDescriptionMedia(Handle description, const std::shared_ptr<MediaSource>& media) {
  std::lock_guard<std::mutex> lock(blocksLock);
  if (Block* block = Find(description))
    block->media = media;
}

// Null also when the media's last owner has gone, because the block holds a weak reference.
std::shared_ptr<MediaSource> MediaForDescription(Handle description) {
  std::lock_guard<std::mutex> lock(blocksLock);
  Block* block = Find(description);
  return block != nullptr ? block->media.lock() : nullptr;
}

void ReleaseAllBlocks() {
  std::lock_guard<std::mutex> lock(blocksLock);
  // The data goes first: clearing the table destroys the Blocks that hold the pointers to it.
  for (auto& [h, block] : blocks)
    std::free(block->master);
  blocks.clear();
  for (Ptr p : pointers)
    std::free(p);
  pointers.clear();
}

Handle NewHandle(Size byteCount) {
  return Allocate(byteCount, false);
}
Handle NewHandleClear(Size byteCount) {
  return Allocate(byteCount, true);
}

void SetHandleSize(Handle h, Size newSize) {
  std::lock_guard<std::mutex> lock(blocksLock);
  Block* block = Find(h);
  if (block == nullptr) {
    memError = nilHandleErr;
    return;
  }
  // Tested before the capacity, which a negative size would pass.
  if (newSize < 0) {
    memError = memFullErr;
    return;
  }
  // Shrinking keeps the memory. A block of 100 bytes cut to 40 can return to 80 without moving,
  // even when locked; 150 needs the realloc below.
  if (newSize <= block->capacity) {
    block->size = newSize;
    memError = noErr;
    return;
  }
  if (block->locked) {  // a locked block keeps its address, so it cannot move to grow
    memError = memLockedErr;
    return;
  }
  // A failed realloc leaves the old memory in place, so the block stays as it was. Bytes gained by
  // growing are not cleared.
  char* grown = static_cast<char*>(std::realloc(block->master, newSize));
  if (grown == nullptr) {
    memError = memFullErr;
    return;
  }
  block->master = grown;
  block->size = block->capacity = newSize;
  memError = noErr;
}

Size GetHandleSize(Handle h) {
  std::lock_guard<std::mutex> lock(blocksLock);
  Block* block = Find(h);
  memError = block != nullptr ? noErr : nilHandleErr;
  return block != nullptr ? block->size : 0;
}

// The lock is a flag, not a count: one HUnlock undoes several HLock calls.
void HLock(Handle h) {
  std::lock_guard<std::mutex> lock(blocksLock);
  Block* block = Find(h);
  memError = block != nullptr ? noErr : nilHandleErr;
  if (block != nullptr)
    block->locked = true;
}

void HUnlock(Handle h) {
  std::lock_guard<std::mutex> lock(blocksLock);
  Block* block = Find(h);
  memError = block != nullptr ? noErr : nilHandleErr;
  if (block != nullptr)
    block->locked = false;
}

// Blocks never need compacting here; moving high only checks the handle.
void MoveHHi(Handle h) {
  std::lock_guard<std::mutex> lock(blocksLock);
  memError = Find(h) != nullptr ? noErr : nilHandleErr;
}

void HLockHi(Handle h) {
  HLock(h);
}

void DisposeHandle(Handle h) {
  // Declared outside the locked scope so that the data and the Block are released after the mutex
  // is.
  std::unique_ptr<Block> block;
  {
    std::lock_guard<std::mutex> lock(blocksLock);
    auto it = h != nullptr ? blocks.find(h) : blocks.end();
    if (it == blocks.end()) {
      // Disposing null succeeds; a handle not in the table, such as one already disposed, is an
      // error.
      memError = h == nullptr ? noErr : memWZErr;
      return;
    }
    block = std::move(it->second);
    blocks.erase(it);
  }
  std::free(block->master);
  memError = noErr;
}

Ptr NewPtr(Size byteCount) {
  if (byteCount < 0) {
    memError = memFullErr;
    return nullptr;
  }
  // Zero bytes still allocate one, so a null result means failure.
  Ptr p = static_cast<Ptr>(std::malloc(byteCount > 0 ? byteCount : 1));
  if (p == nullptr) {
    memError = memFullErr;
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> lock(blocksLock);
    pointers.insert(p);
  } catch (const std::bad_alloc&) {
    std::free(p);
    memError = memFullErr;
    return nullptr;
  }
  memError = noErr;
  return p;
}

Ptr NewPtrClear(Size byteCount) {
  Ptr p = NewPtr(byteCount);
  if (p != nullptr && byteCount > 0)
    std::memset(p, 0, byteCount);
  return p;
}

void DisposePtr(Ptr p) {
  if (p == nullptr) {
    memError = noErr;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(blocksLock);
    // The entry goes before the memory is freed; otherwise malloc could give the same address to
    // another thread while the old entry still stood.
    if (pointers.erase(p) == 0) {
      memError = memWZErr;
      return;
    }
  }
  std::free(p);
  memError = noErr;
}

// Source and destination may overlap. Null pointers and sizes of zero or less do nothing, and
// memError is left alone.
void BlockMove(const void* srcPtr, void* destPtr, Size byteCount) {
  if (srcPtr != nullptr && destPtr != nullptr && byteCount > 0) {
    std::memmove(destPtr, srcPtr, byteCount);
  }
}

void BlockMoveData(const void* srcPtr, void* destPtr, Size byteCount) {
  BlockMove(srcPtr, destPtr, byteCount);
}

OSErr MemError() {
  return memError;
}

}  // namespace qts
