// The key output on the simulated card, through the API object as a client drives it:
// the key of each picture leaves with its fill, the key frames the card records are the
// luma key of the alpha moved by the key delay; a picture the key thread works on
// survives the dropping of waiting pictures; a frame-type change with pictures waiting
// makes channel 1 read nothing as a 32-bit picture; the product's set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "../key_reference.h"
#include "SdkApi.h"
#include "stream_rig.h"

using namespace streamtest;

namespace {

constexpr LONGLONG kPalFrame = 400000;

// A bridge whose engine locks fail while a test says so: the key thread (engine 0) then
// cannot write, and holds its picture.
class EngineBridge : public CNx4400ioPciBridge {
 public:
  BOOL LockDmaWithin(UINT uiEngine, uint32_t uiWaitMs) override {
    if (int(uiEngine) == failEngine.load()) return FALSE;
    return CNx4400ioPciBridge::LockDmaWithin(uiEngine, uiWaitMs);
  }
  std::atomic<int> failEngine{-1};
};

class KeyOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ClockSpeed("5");
    ASSERT_TRUE(nxsim::Configure("cards=1"));
    UseOwnLog();
    auto owned = std::make_unique<EngineBridge>();
    bridge = owned.get();
    card = std::make_unique<CardProcess>(0, WithBridge(std::move(owned)));
    card->bProduct = true;
    ASSERT_TRUE(card->OpenFirst());
    ASSERT_TRUE(card->board->SetVideoMode(TRUE));
    api = std::make_unique<CNx4400ioSdkApi>(card->product(), card->board);
    base = Record().output;
  }
  void TearDown() override {
    ReleaseTime();
    api.reset();
    card.reset();
  }

  // Fill on channel 0 in a 32-bit type, key on channel 1.
  void StartKeyOutput(UINT fillType, UINT keyDelay) {
    ASSERT_TRUE(api->EnableVideoDualChannelOutput());
    ASSERT_TRUE(api->SetKeyMode(TRUE));
    ASSERT_TRUE(api->SetKeyDelay(keyDelay));
    ASSERT_TRUE(api->SetVideoPlaybackFrameType(0, fillType));
    ASSERT_TRUE(api->SetVideoPlaybackFrameType(1, 3));
    ASSERT_TRUE(card->product()->KeyThreadRunning());
  }
  // A frame time ahead of the card's, for writes whose frames are not watched on air.
  LONGLONG TimeAhead(int frames) { return FreshFrameTime(*card->main) + frames * kPalFrame; }
  // The time of the n-th frame (n >= 1) after the card's next field, the card's time
  // standing still from before it is read until ReleaseTime: every fill and key written
  // meanwhile goes on air at exactly its frame, however slowly the machine runs the
  // writes and the key thread (a key committed after its frame would leave a frame late,
  // away from its fill).
  LONGLONG HeldTimeAhead(int frames) {
    const LONGLONG frameTime = FreshFrameTime(*card->main);
    hold.emplace();
    EXPECT_TRUE(hold->held());
    LONGLONG now = 0;
    EXPECT_TRUE(card->main->GetCardTimeStamp(0, &now));
    return frameTime + ((now - frameTime) / kPalFrame + frames) * kPalFrame;
  }
  void ReleaseTime() { hold.reset(); }
  CNx4400ioMainFunc& Product() { return *card->product(); }

  // The card's output records since the start of the test with a key fresh on them.
  std::vector<nxsim::FpgaOutputFrame> KeyFrames() const {
    std::vector<nxsim::FpgaOutputFrame> out;
    const uint64_t count = Record().output.frames;
    for (uint64_t n = std::max(base.frames, count > 64 ? count - 64 : 0); n < count; ++n) {
      nxsim::FpgaOutputFrame f{};
      if (nxsim::OutputFrameAt(0, n, &f) && (f.fresh & nxsim::kFreshKey)) out.push_back(f);
    }
    return out;
  }
  static uint32_t KeyChecksum(const std::vector<uint8_t>& picture, bool bottomUp, int shift) {
    const std::vector<uint8_t> key = keyref::Key(picture, bottomUp, shift);
    return nxsim::FrameChecksum(key.data(), uint32_t(key.size()));
  }

  // The output record as the test found it.
  nxsim::FpgaOutputRecord base{};
  std::optional<nxsim::CardTimeHold> hold;
  EngineBridge* bridge = nullptr;
  std::unique_ptr<CardProcess> card;
  std::unique_ptr<CNx4400ioSdkApi> api;
};

struct KeyCase {
  UINT fillType;
  UINT keyDelay;
};

class KeyFramesOnAir : public KeyOutput, public ::testing::WithParamInterface<KeyCase> {};

// Channel 0 at a 32-bit type, channel 1 at the key type: every key the card records is
// the luma key of its picture's alpha, moved by the key delay, and went on air at the
// frame of its fill.
TEST_P(KeyFramesOnAir, EachKeyLeavesWithItsFill) {
  const KeyCase c = GetParam();
  StartKeyOutput(c.fillType, c.keyDelay);
  constexpr int kPictures = 6;
  std::vector<std::vector<uint8_t>> pictures;
  for (int k = 0; k < kPictures; ++k) pictures.push_back(keyref::Picture(uint32_t(100 + k)));
  // The card's time stands still until every key is on the card.
  const LONGLONG t0 = HeldTimeAhead(1);
  for (int k = 0; k < kPictures; ++k)
    ASSERT_TRUE(api->WriteOneVideoFrame(0, t0 + k * kPalFrame, pictures[size_t(k)].data()));
  ASSERT_TRUE(WaitUntil([&] { return Product().KeyFramesWritten() == uint64_t(kPictures); }));
  ReleaseTime();
  ASSERT_TRUE(WaitUntil([&] { return Record().output.keyPairs - base.keyPairs >= kPictures; }));

  const nxsim::FpgaOutputRecord output = Record().output;
  EXPECT_EQ(output.keyPairs - base.keyPairs, uint64_t(kPictures));
  EXPECT_EQ(output.keyWithoutFill, base.keyWithoutFill);
  EXPECT_EQ(output.fillWithoutKey, base.fillWithoutKey);
  const int shift = int(c.keyDelay) - 128;
  const std::vector<nxsim::FpgaOutputFrame> keys = KeyFrames();
  ASSERT_EQ(keys.size(), size_t(kPictures));
  for (int k = 0; k < kPictures; ++k) {
    SCOPED_TRACE(k);
    const nxsim::FpgaOutputFrame& f = keys[size_t(k)];
    EXPECT_EQ(f.keyDue * 100, t0 + k * kPalFrame);
    EXPECT_EQ(f.fillDue, f.keyDue);
    EXPECT_EQ(f.fresh, nxsim::kFreshFill | nxsim::kFreshKey);
    EXPECT_EQ(f.keyChecksum, KeyChecksum(pictures[size_t(k)], c.fillType == 2, shift));
  }
  EXPECT_EQ(Violations(Fpga()), 0u);
  EXPECT_EQ(Product().FreeKeyFrames(), CNx4400ioMainFunc::kKeyFrames);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyFramesOnAir, ::testing::Values(KeyCase{1, 128}, KeyCase{1, 140}, KeyCase{2, 100}));

// The key thread holds the picture it works on: when pictures come faster than keys can
// leave and the waiting ones are dropped, that picture is not among them, its buffer is
// never given to the next picture, and its key still leaves with its fill. The card's
// time stands still until both keys are on the card, so how long the machine takes over
// the nine writes and the key thread's turns decides nothing.
TEST_F(KeyOutput, PictureInWorkSurvivesTheDrop) {
  StartKeyOutput(1, 128);
  const std::vector<uint8_t> first = keyref::Picture(7);
  std::vector<uint8_t> later = keyref::Picture(8);
  const LONGLONG t0 = HeldTimeAhead(1);
  bridge->failEngine = 0;  // the key cannot be written: the thread keeps its picture
  ASSERT_TRUE(api->WriteOneVideoFrame(0, t0, first.data()));
  ASSERT_TRUE(WaitUntil([&] { return Product().PendingKeyFrames() == 0 && Product().FreeKeyFrames() == 7; }));

  // Eight more: seven take the free frames, the eighth finds none and drops them.
  for (int k = 1; k <= 8; ++k) {
    later[0] = uint8_t(k);
    api->WriteOneVideoFrame(0, t0 + k * kPalFrame, later.data());  // the eighth fill finds the ring full
  }
  EXPECT_TRUE(LogHas("Cg Channel no VideoFreeBuffer!!"));
  EXPECT_EQ(Product().PendingKeyFrames(), 1u);
  EXPECT_EQ(Product().FreeKeyFrames(), 6u);

  bridge->failEngine = -1;
  ASSERT_TRUE(WaitUntil([&] { return Product().KeyFramesWritten() == 2; }));
  EXPECT_EQ(Product().FreeKeyFrames(), CNx4400ioMainFunc::kKeyFrames) << "every frame back, none twice";
  EXPECT_EQ(Record().output.frames, base.frames) << "nothing went on air while the time stood still";
  ReleaseTime();
  // The second key's frame, whose fill found the ring full, comes after the first's.
  ASSERT_TRUE(WaitUntil([&] { return Record().output.keyWithoutFill > base.keyWithoutFill; }));
  const std::vector<nxsim::FpgaOutputFrame> keys = KeyFrames();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].keyDue * 100, t0);
  EXPECT_EQ(keys[0].fillDue, keys[0].keyDue);
  EXPECT_EQ(keys[0].keyChecksum, KeyChecksum(first, false, 0)) << "the picture in work was overwritten";
  EXPECT_EQ(keys[1].keyDue * 100, t0 + 8 * kPalFrame);
  EXPECT_EQ(keys[1].keyChecksum, KeyChecksum(later, false, 0));
  EXPECT_EQ(Violations(Fpga()), 0u);
}

// Channel 1 taken out of the key type while pictures wait: the key thread writes nothing
// (a key frame is never read as a 32-bit picture); back at the key type, the waiting
// keys go out.
TEST_F(KeyOutput, TypeChangeWithPicturesWaitingWritesNothing) {
  StartKeyOutput(1, 128);
  const std::vector<uint8_t> picture = keyref::Picture(9);
  // The card's time stands still until the three keys are on the card.
  const LONGLONG t0 = HeldTimeAhead(1);
  bridge->failEngine = 0;
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(api->WriteOneVideoFrame(0, t0 + k * kPalFrame, picture.data()));
  ASSERT_TRUE(WaitUntil([&] { return Product().PendingKeyFrames() == 2 && Product().FreeKeyFrames() == 5; }));

  ASSERT_TRUE(api->SetVideoPlaybackFrameType(1, 1));
  const uint32_t committed = Fpga().rings[nxsim::kVideoPlayback1].count;
  bridge->failEngine = -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Product().KeyFramesWritten(), 0u);
  EXPECT_EQ(Fpga().rings[nxsim::kVideoPlayback1].count, committed);
  EXPECT_EQ(Product().PendingKeyFrames(), 2u);

  ASSERT_TRUE(api->SetVideoPlaybackFrameType(1, 3));
  ASSERT_TRUE(WaitUntil([&] { return Product().KeyFramesWritten() == 3; }));
  ReleaseTime();
  EXPECT_TRUE(WaitUntil([&] { return Record().output.keyPairs - base.keyPairs == 3; }));
}

// What the product sets up and refuses.
TEST_F(KeyOutput, ProductRules) {
  std::vector<uint8_t> frame(keyref::kPictureBytes);
  // The product's engines: capture and the key on 0, the fill and audio playback on 1.
  UINT engines[5] = {};
  card->main->WithVideoCapture(0, [&](CVideoCapture& ch) { return engines[0] = ch.GetDmaChannel(), TRUE; });
  card->main->WithAudioCapture(0, [&](CAudioCapture& ch) { return engines[1] = ch.GetDmaChannel(), TRUE; });
  card->main->WithVideoPlayback(0, [&](CVideoPlayback& ch) { return engines[2] = ch.GetDmaChannel(), TRUE; });
  card->main->WithAudioPlayback(0, [&](CAudioPlayback& ch) { return engines[3] = ch.GetDmaChannel(), TRUE; });
  card->main->WithVideoPlayback(1, [&](CVideoPlayback& ch) { return engines[4] = ch.GetDmaChannel(), TRUE; });
  EXPECT_EQ(std::vector<UINT>(engines, engines + 5), (std::vector<UINT>{0, 0, 1, 1, 0}));

  // Channel 1 takes no type without dual output; the key needs a 32-bit fill.
  EXPECT_FALSE(api->SetVideoPlaybackFrameType(1, 0));
  EXPECT_FALSE(api->SetVideoPlaybackFrameType(1, 3));
  ASSERT_TRUE(api->EnableVideoDualChannelOutput());
  EXPECT_FALSE(api->SetVideoPlaybackFrameType(1, 3)) << "channel 0 at 4:2:2";
  EXPECT_FALSE(Product().KeyThreadRunning());
  ASSERT_TRUE(api->SetVideoPlaybackFrameType(0, 2));
  EXPECT_TRUE(api->SetVideoPlaybackFrameType(1, 3));
  EXPECT_TRUE(api->SetVideoPlaybackFrameType(1, 3));
  EXPECT_TRUE(Product().KeyThreadRunning());

  EXPECT_FALSE(api->WriteOneVideoFrame(1, TimeAhead(10), frame.data())) << "the fill goes on channel 0 only";
  EXPECT_FALSE(Product().WriteSecondChannelVideoFrame(0, TimeAhead(10), frame.data()));
  // Without dual output no picture waits for a key.
  ASSERT_TRUE(api->DisableVideoDualChannelOutput());
  EXPECT_TRUE(api->WriteOneVideoFrame(0, TimeAhead(10), frame.data()));
  EXPECT_EQ(Product().PendingKeyFrames(), 0u);
  EXPECT_EQ(Product().FreeKeyFrames(), CNx4400ioMainFunc::kKeyFrames);

  // The key delay comes from the board at the next open; the command channel serves only
  // types 0x7320 and 0x7340.
  ASSERT_TRUE(api->SetKeyDelay(77));
  EXPECT_FALSE(Product().MonitorRunning());
  api.reset();
  card->Close(true);
  EXPECT_FALSE(Product().KeyThreadRunning());
  ASSERT_TRUE(card->OpenFirst());
  EXPECT_EQ(Product().GetKeyDelay(), 77u);
}

// On a card type that serves the diagnostic channel, the product starts it with the card
// and stops it at the close.
TEST(KeyOutputCardType, CommandChannelOnServedTypes) {
  ClockSpeed("5");
  ASSERT_TRUE(nxsim::Configure("cards=1;type=0x7320"));
  UseOwnLog();
  CardProcess card;
  card.bProduct = true;
  ASSERT_TRUE(card.OpenFirst());
  EXPECT_TRUE(card.product()->MonitorRunning());
  card.Close(true);
  EXPECT_FALSE(card.product()->MonitorRunning());
}

}  // namespace
