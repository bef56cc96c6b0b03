#include "qt_owned.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> released;  // every value a holder gave to its dispose call, in order

void Release(int value) {
  released.push_back(value);
}
using Held = tarvilo::QtOwned<int, Release>;

int ends = 0;
void End() {
  ++ends;
}

// A call that takes the object through a pointer, as GetSoundDescriptionExtension takes its
// handle: it may keep it (resized in place) or hand back another.
void Call(int* value, int replacement) {
  if (replacement != 0) {
    *value = replacement;
  }
}

TEST(QtOwnedTest, InOutHoldsWhatTheCallHandsBackAndReleasesWhatItReplaced) {
  struct Case {
    const char* name;
    bool heldBefore;
    int replacement;  // 0: the call keeps what it was given
    std::vector<int> releasedByCall;
    std::vector<int> releasedAtEnd;
  };
  const Case cases[] = {
      {"kept in place", true, 0, {}, {7}},
      {"replaced", true, 9, {7}, {9}},
      {"made for an empty holder", false, 9, {}, {9}},
      {"nothing made for an empty holder", false, 0, {}, {}},
  };
  for (const Case& c : cases) {
    released.clear();
    {
      Held holder;
      if (c.heldBefore) {
        holder.reset(7);
      }
      Call(holder.InOut(), c.replacement);
      EXPECT_EQ(released, c.releasedByCall) << c.name;
      EXPECT_EQ(holder.held(), c.heldBefore || c.replacement != 0) << c.name;
      released.clear();
    }
    EXPECT_EQ(released, c.releasedAtEnd) << c.name;
  }
}

TEST(QtOwnedTest, StartsAreEndedOnceEachWhenTheHolderGoes) {
  ends = 0;
  {
    tarvilo::QtStarts<End> starts;
    starts.Add();
    starts.Add();
    EXPECT_EQ(starts.count(), 2);
    EXPECT_EQ(ends, 0);
  }
  EXPECT_EQ(ends, 2);
  { tarvilo::QtStarts<End> unused; }
  EXPECT_EQ(ends, 2);
}

}  // namespace
