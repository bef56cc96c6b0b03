/*
 * Checks the memory allocator by itself, then the way an output pin and a renderer settle on one.
 * The first three tests create the system allocator through COM and drive it in its required
 * order: set properties, commit, take buffers, decommit. They cover the waiting and waking of
 * GetBuffer and what a sample carries and forgets between uses. The negotiation tests build a Rig,
 * a small graph of source and renderer, and read back what the source's pin was asked for and what
 * it was granted.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "graph_rig.h"

namespace tarvilo::test {
namespace {

// The caller owns the one reference returned and must release it. A failed creation is recorded
// without ending the test, so the result may be null.
IMemAllocator* NewAllocator() {
  IMemAllocator* allocator = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMemAllocator, reinterpret_cast<void**>(&allocator)),
            S_OK);
  return allocator;
}

// Sends each request through one allocator that is not yet committed, then commits it to look at a
// real buffer. A refused request must not stop later ones from being accepted.
TEST(MemoryAllocator, PropertiesHonourCountSizeAlignmentAndPrefix) {
  IMemAllocator* allocator = NewAllocator();
  ASSERT_NE(allocator, nullptr);
  struct Case {
    ALLOCATOR_PROPERTIES request;
    HRESULT result;
    // Compared for the S_OK rows alone; in the refused rows the zero is filler.
    LONG grantedBytes;
  } cases[] = {
      {{2, 100, 16, 8}, S_OK, 104},  // (100 + 8) rounded up to 16, less the prefix
      {{1, 64, 1, 0}, S_OK, 64},
      {{3, 0, 4, 0}, S_OK, 0},
      {{1, 64, 3, 0}, VFW_E_BADALIGN, 0},
      {{1, 64, 0, 0}, VFW_E_BADALIGN, 0},
      {{-1, 64, 1, 0}, E_INVALIDARG, 0},
      {{1, 64, 1, -4}, E_INVALIDARG, 0},
      {{0x7FFFFFFF, 0x7FFFFFFF, 1, 0}, E_OUTOFMEMORY, 0},  // a peer's absurd request
  };
  for (const Case& c : cases) {
    // Both structures are fresh for each row, so an answer left over from an earlier row cannot
    // pass for this one.
    ALLOCATOR_PROPERTIES request = c.request, actual{};
    EXPECT_EQ(allocator->SetProperties(&request, &actual), c.result) << c.request.cbBuffer;
    if (c.result == S_OK) {
      EXPECT_EQ(actual.cBuffers, c.request.cBuffers);
      EXPECT_EQ(actual.cbBuffer, c.grantedBytes);
      EXPECT_EQ(actual.cbAlign, c.request.cbAlign);
      EXPECT_EQ(actual.cbPrefix, c.request.cbPrefix);
    }
  }
  // The first row again, now with memory behind it: 100 + 8 = 108 rounds up to 112, and taking off
  // the prefix leaves 104 bytes for data.
  ALLOCATOR_PROPERTIES request{2, 100, 16, 8}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  IMediaSample* sample = nullptr;
  // Without a commit there is no buffer to wait for, so the call fails at once instead of
  // blocking.
  EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(allocator->Commit(), S_OK);
  // Even identical properties are refused while committed, since the buffers already exist in the
  // agreed size.
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  BYTE* data = nullptr;
  ASSERT_EQ(sample->GetPointer(&data), S_OK);
  // The alignment holds for the data pointer itself, not for the start of the prefix 8 bytes
  // before it.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 16, 0u);
  EXPECT_EQ(sample->GetSize(), 104);
  // Offsets -8 and 103 are the first and last of the 112 bytes that belong to this buffer.
  data[-8] = 1;  // the prefix belongs to the buffer
  data[103] = 2;
  sample->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(MemoryAllocator, GetBufferWaitsAndDecommitWakesIt) {
  IMemAllocator* allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request{2, 16, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* first = nullptr;
  IMediaSample* second = nullptr;
  IMediaSample* third = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&first, nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(allocator->GetBuffer(&second, nullptr, nullptr, 0), S_OK);
  // Both buffers are out. With AM_GBF_NOWAIT the call reports a timeout immediately, where a flag
  // of 0 would block.
  EXPECT_EQ(allocator->GetBuffer(&third, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  EXPECT_EQ(allocator->SetProperties(&request, &actual), VFW_E_ALREADY_COMMITTED);

  // A sample comes back on its last release only.
  auto waiting = std::async(std::launch::async, [&] {
    IMediaSample* got = nullptr;
    HRESULT hr = allocator->GetBuffer(&got, nullptr, nullptr, 0);
    return std::make_pair(hr, got);
  });
  // The extra reference is taken and dropped again, so the count is back where it was and the
  // buffer is still in use. The waiter must therefore stay blocked.
  first->AddRef();
  first->Release();
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  first->Release();
  auto [hr, got] = waiting.get();
  ASSERT_EQ(hr, S_OK);
  // The second sample is still held, so the first is the one buffer that can satisfy the waiter.
  EXPECT_EQ(got, first);  // the same buffer, handed out again

  // Decommit wakes a waiter with VFW_E_NOT_COMMITTED; the samples still out stay usable.
  auto blocked = std::async(std::launch::async, [&] {
    // With got and second both held, no buffer is free and this call has to block until Decommit.
    IMediaSample* none = nullptr;
    return allocator->GetBuffer(&none, nullptr, nullptr, 0);
  });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  ASSERT_EQ(allocator->Decommit(), S_OK);
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(blocked.get(), VFW_E_NOT_COMMITTED);
  BYTE* data = nullptr;
  ASSERT_EQ(got->GetPointer(&data), S_OK);
  // Byte 15 is the last of the 16 requested. Writing it after Decommit relies on the memory living
  // until the sample is released.
  data[15] = 0xAB;
  got->Release();
  second->Release();
  allocator->Release();
}

// The allocator has a single buffer, so the second GetBuffer must hand out the sample whose
// properties were just set, and anything not reset would show.
TEST(MediaSample, EveryPropertyAndItsResetOnReuse) {
  IMemAllocator* allocator = NewAllocator();
  ALLOCATOR_PROPERTIES request{1, 64, 1, 0}, actual{};
  ASSERT_EQ(allocator->SetProperties(&request, &actual), S_OK);
  ASSERT_EQ(allocator->Commit(), S_OK);
  IMediaSample* sample = nullptr;
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);

  REFERENCE_TIME start = 0, stop = 0;
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  start = 100;
  EXPECT_EQ(sample->SetTime(&start, nullptr), S_OK);
  // With a start but no stop, the stop reads as start + 1, here 100 + 1 = 101, and the success
  // code differs from S_OK to tell the caller so.
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(stop, 101);
  stop = 500;
  sample->SetTime(&start, &stop);
  EXPECT_EQ(sample->GetTime(&start, &stop), S_OK);
  EXPECT_EQ(stop, 500);

  // A new sample counts as full: its data length starts at the buffer size, 64, not at zero.
  EXPECT_EQ(sample->GetActualDataLength(), 64);
  EXPECT_EQ(sample->SetActualDataLength(65), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(10), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 10);

  // Each pair is a setter and its getter, called through member pointers. The getters answer
  // S_FALSE for no, which is a success code, so the exact value is compared.
  for (auto [set, get] :
       {std::pair{&IMediaSample::SetSyncPoint, &IMediaSample::IsSyncPoint},
        std::pair{&IMediaSample::SetPreroll, &IMediaSample::IsPreroll},
        std::pair{&IMediaSample::SetDiscontinuity, &IMediaSample::IsDiscontinuity}}) {
    EXPECT_EQ((sample->*get)(), S_FALSE);
    (sample->*set)(TRUE);
    EXPECT_EQ((sample->*get)(), S_OK);
  }

  LONGLONG mediaStart = 0, mediaStop = 0;
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), VFW_E_MEDIA_TIME_NOT_SET);
  mediaStart = 3;
  mediaStop = 4;
  sample->SetMediaTime(&mediaStart, &mediaStop);
  EXPECT_EQ(sample->GetMediaTime(&mediaStart, &mediaStop), S_OK);
  EXPECT_EQ(mediaStop, 4);

  AM_MEDIA_TYPE* type = nullptr;
  // S_FALSE with a null type means the format has not changed since the previous sample.
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  EXPECT_EQ(type, nullptr);
  CMediaType rgb = VideoTypeOf(MEDIASUBTYPE_RGB32);
  EXPECT_EQ(sample->SetMediaType(&rgb), S_OK);
  ASSERT_EQ(sample->GetMediaType(&type), S_OK);
  EXPECT_EQ(type->subtype, MEDIASUBTYPE_RGB32);
  // The sample hands out a copy with its own format block, so the caller frees it with
  // DeleteMediaType and rgb stays intact.
  EXPECT_NE(type->pbFormat, rgb.pbFormat);
  DeleteMediaType(type);

  sample->Release();
  ASSERT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &stop), VFW_E_SAMPLE_TIME_NOT_SET);
  EXPECT_EQ(sample->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(sample->IsDiscontinuity(), S_FALSE);
  EXPECT_EQ(sample->GetActualDataLength(), 64);
  EXPECT_EQ(sample->GetMediaType(&type), S_FALSE);
  sample->Release();
  allocator->Decommit();
  allocator->Release();
}

TEST(AllocatorNegotiation, DownstreamRequirementsReachDecideBufferSize) {
  {
    // A Rig connects its pins while it is built, so the negotiation is already over when its
    // results are read.
    Rig rig({StreamConfig{}});
    const ALLOCATOR_PROPERTIES asked = rig.Stream(0)->LastRequest();
    EXPECT_EQ(asked.cbAlign, 1);  // nothing asked: alignment 1
    EXPECT_EQ(asked.cbPrefix, 0);
  }
  VideoRendererOptions options;
  // Three buffers, no wish for a size, 16-byte alignment and an 8-byte prefix.
  options.requirements = {3, 0, 16, 8};
  Rig rig({StreamConfig{}}, options);
  const ALLOCATOR_PROPERTIES asked = rig.Stream(0)->LastRequest();
  EXPECT_EQ(asked.cBuffers, 3);
  EXPECT_EQ(asked.cbAlign, 16);
  EXPECT_EQ(asked.cbPrefix, 8);
  const ALLOCATOR_PROPERTIES got = rig.Stream(0)->LastActual();
  // The count of 3 is a wish that the pin may override, while alignment and prefix are carried
  // through to the allocator.
  EXPECT_EQ(got.cBuffers, 1);  // the pin's own count
  EXPECT_EQ(got.cbAlign, 16);
  EXPECT_EQ(got.cbPrefix, 8);
  EXPECT_GE(got.cbBuffer, rig.Stream(0)->SampleBytes());
}

TEST(AllocatorNegotiation, TooSmallDownstreamAllocatorIsReplaced) {
  VideoRendererOptions options;
  options.allocatorLimitBytes = 100;  // far less than a picture
  Rig rig({StreamConfig{}}, options);
  IPin* peer = nullptr;
  ASSERT_EQ(rig.Stream(0)->ConnectedTo(&peer), S_OK);
  // ConnectedTo adds a reference. The test needs just the proof of a connection, so it gives the
  // reference back at once.
  peer->Release();
  // The pin's own memory allocator, not the renderer's.
  IMemInputPin* input = nullptr;
  ASSERT_EQ(rig.RendererPin(0)->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)),
            S_OK);
  IMemAllocator* rendererOwn = nullptr;
  ASSERT_EQ(input->GetAllocator(&rendererOwn), S_OK);
  EXPECT_NE(rig.Stream(0)->Allocator(), rendererOwn);
  EXPECT_GE(rig.Stream(0)->LastActual().cbBuffer, rig.Stream(0)->SampleBytes());
  rendererOwn->Release();
  input->Release();
  // Playing to the end shows that the renderer really receives its samples through the replacement
  // allocator.
  ASSERT_EQ(rig.control->Run(), S_OK);
  LONG code = 0;
  EXPECT_EQ(rig.events->WaitForCompletion(10000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(rig.sinks[0]->Samples().size(), 10u);

  // A renderer that takes no other allocator than its own: no connection at all.
  options.ownAllocatorOnly = true;
  // The false leaves the pins unconnected, so that the failing attempt can be made and examined
  // here.
  Rig strict({StreamConfig{}}, options, false);
  EXPECT_TRUE(
      FAILED(strict.graph->ConnectDirect(strict.Stream(0), strict.RendererPin(0), nullptr)));
  // The types had a chance to agree before the allocator failed, so both ends must be checked for
  // a half-made connection.
  EXPECT_EQ(strict.Stream(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(strict.RendererPin(0)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

}  // namespace
}  // namespace tarvilo::test
