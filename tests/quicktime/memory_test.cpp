// The Memory Manager: locked blocks keep their address, foreign handles are refused.
#include <algorithm>
#include <cstring>

#include "qt_test_env.h"

namespace {

class MemoryManager : public qttest::QuickTimeTest {};

TEST_F(MemoryManager, LockedBlockKeepsItsAddress) {
  Handle h = NewHandle(4096);
  ASSERT_NE(h, nullptr);
  MoveHHi(h);
  HLock(h);
  char* address = *h;
  SetHandleSize(h, 100);  // shrinking and growing back within the block stay in place
  EXPECT_EQ(MemError(), noErr);
  SetHandleSize(h, 4096);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(*h, address);
  SetHandleSize(h, 1 << 20);  // cannot grow in place while locked
  EXPECT_EQ(MemError(), memLockedErr);
  // A refused resize changes neither the size nor the address.
  EXPECT_EQ(GetHandleSize(h), 4096);
  EXPECT_EQ(*h, address);
  // Once unlocked the block may move to grow, so the address is not compared again.
  HUnlock(h);
  SetHandleSize(h, 1 << 20);
  EXPECT_EQ(MemError(), noErr);
  EXPECT_EQ(GetHandleSize(h), 1 << 20);
  DisposeHandle(h);
  EXPECT_EQ(MemError(), noErr);
}

TEST_F(MemoryManager, ClearedBlocksAndCopies) {
  Handle h = NewHandleClear(64);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(std::count(*h, *h + 64, 0), 64);
  Ptr p = NewPtr(64);
  ASSERT_NE(p, nullptr);
  std::memset(p, 0x5A, 64);
  // The 16 bytes land at offsets 8 to 23; offsets 7 and 24 are checked to show that nothing spills
  // over.
  BlockMove(p, *h + 8, 16);
  EXPECT_EQ((*h)[7], 0);
  EXPECT_EQ((*h)[8], 0x5A);
  EXPECT_EQ((*h)[23], 0x5A);
  EXPECT_EQ((*h)[24], 0);
  DisposePtr(p);
  DisposeHandle(h);
  EXPECT_EQ(NewHandle(-1), nullptr);
  EXPECT_EQ(MemError(), memFullErr);
}

TEST_F(MemoryManager, ForeignAndDisposedHandlesAreRefused) {
  // The address of a local pointer has the shape of a handle but never came from NewHandle. The
  // size query answers 0 with nilHandleErr, while disposing reports memWZErr.
  char* master = nullptr;
  Handle foreign = &master;
  EXPECT_EQ(GetHandleSize(foreign), 0);
  EXPECT_EQ(MemError(), nilHandleErr);
  // Neither call may write through the foreign handle, so the master pointer has to stay null.
  HLock(foreign);
  SetHandleSize(foreign, 10);
  EXPECT_EQ(master, nullptr);
  DisposeHandle(foreign);
  EXPECT_EQ(MemError(), memWZErr);
  Handle h = NewHandle(4);
  DisposeHandle(h);
  DisposeHandle(h);  // twice: refused, not freed again
  EXPECT_EQ(MemError(), memWZErr);
  char local[4];
  DisposePtr(local);
  EXPECT_EQ(MemError(), memWZErr);
}

}  // namespace
