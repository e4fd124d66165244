// The other process of the cross-process tests: this program again, joining the card a
// test opened first and playing one role. It reports on standard output, one line at a
// time, and takes its cues from standard input.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "stream_rig.h"

using namespace streamtest;

namespace {

constexpr LONGLONG kPalFrame = 400000;

void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

[[noreturn]] void Finish(CardProcess& card, int code) {
  card.Close(false);
  std::_Exit(code);
}

// Joins, tells whether a frame can be read here, and closes when told to.
void Join(CardProcess& card) {
  std::vector<uint8_t> frame(829440);
  LONGLONG ts = 0;
  const bool read = WaitUntil([&] { return card.main->ReadOneVideoFrame(0, &ts, frame.data()) == TRUE; }, 5000);
  Say("JOINED %d", read ? 1 : 0);
  if (InputLine(60000) != "close") std::_Exit(3);
  card.Close(false);
  Say("CLOSED %d", card.main->ReadOneVideoFrame(0, &ts, frame.data()));
  std::_Exit(0);
}

// The card time and an audio frame's playback time, with the field of the standard the
// card runs (another process set it).
void Standard(CardProcess& card) {
  LONGLONG sync = 0, cardTime = 0, again = -1;
  for (int i = 0; i < 1000 && sync != again; ++i) {
    card.board->GetVideoSyncTimeStamp(&sync, 0);
    card.main->GetCardTimeStamp(0, &cardTime);
    card.board->GetVideoSyncTimeStamp(&again, 0);
  }
  Say("FIELD %lld", static_cast<long long>(cardTime - sync));
  const LONGLONG t = sync + 100 * kPalFrame;
  std::vector<ULONG> silence(1920, 0);
  const BOOL written = card.main->WriteOneAudioFrame(0, t, silence.data());
  const FpgaState s = Fpga();
  const auto& ring = s.rings[nxsim::kAudioPlayback0];
  Say("AUDIO %d %lld %lld", written, static_cast<long long>(t),
      static_cast<long long>(ring.dueTime[(ring.writeIndex + 7) % 8]));
  Finish(card, 0);
}

// Video channel 0's DMA engine at the I/O card's level. Every read or write of the channel
// holds the engine's mutex throughout; it is re-entrant for its owner thread.
constexpr UINT kVideoEngine = 0;

// One frame call on the channel with the engine's mutex held around the ring's status and
// the call, so that no other process's call comes between: a ring found `busy` (empty for
// a read, full for a write) is left alone (0), any other ring must take the frame (1);
// a call that fails there is reported and counted (-1), never retried in silence.
template <class Call>
int CallUnlessBusy(CardProcess& card, BOOL (CIoCardMainFunc::*status)(UINT, UINT*), UINT busy, Call call) {
  if (!card.bridge->LockDma(kVideoEngine)) {
    Say("FAILED the engine's mutex");
    return -1;
  }
  UINT before = 0;
  int result = 0;
  if (!((*card.main).*status)(0, &before)) {
    Say("FAILED the ring's status");
    result = -1;
  } else if (before != busy) {
    result = call() ? 1 : -1;
    if (result < 0) Say("FAILED a frame call on a ring of status %u", before);
  }
  card.bridge->UnlockDma(kVideoEngine);
  return result;
}

// Reads frames as fast as they come, reporting each one's number, until told to drain:
// then what is left, and done with the number of reads that failed.
void Read(CardProcess& card) {
  std::vector<uint8_t> frame(829440);
  LONGLONG ts = 0;
  bool drain = false;
  uint32_t failed = 0;
  Say("READY");
  while (failed < 10) {
    if (!drain && InputLine(0) == "drain") drain = true;
    const int read = CallUnlessBusy(card, &CIoCardMainFunc::GetVideoCaptureBufferStatus, 1,
                                    [&] { return card.main->ReadOneVideoFrame(0, &ts, frame.data()); });
    if (read > 0) {
      Say("F %u", HeaderOf(frame.data()).number);
    } else if (read < 0) {
      ++failed;
    } else if (drain) {
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // empty: the next frame comes
    }
  }
  Say("DONE %u", failed);
  Finish(card, 0);
}

// Writes `count` frames of its own for every other frame time from `base` on (parity 0
// or 1), each frame different; reports how many went, the sum of their checksums and the
// number of writes that failed (each retried).
void Write(CardProcess& card, const std::string& argument) {
  std::istringstream in(argument);
  uint32_t parity = 0, count = 0;
  long long base = 0;
  in >> parity >> base >> count;
  std::vector<uint8_t> frame = NumberedFrame422(parity);
  Say("READY");
  uint32_t written = 0, failed = 0;
  uint64_t sum = 0;
  for (uint32_t k = 0; k < count && failed < 10;) {
    const uint32_t tag = parity * 1000000 + k;
    std::memcpy(frame.data() + 16, &tag, 4);
    const LONGLONG stamp = base + LONGLONG(2 * k + parity) * kPalFrame;
    const int wrote = CallUnlessBusy(card, &CIoCardMainFunc::GetVideoPlaybackBufferStatus, 2,
                                     [&] { return card.main->WriteOneVideoFrame(0, stamp, frame.data()); });
    if (wrote > 0) {
      ++written;
      sum += nxsim::FrameChecksum(frame.data(), 829440);
      ++k;
    } else if (wrote < 0) {
      ++failed;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(300));  // full: a frame goes on air
    }
  }
  Say("DONE %u %llu %u", written, static_cast<unsigned long long>(sum), failed);
  Finish(card, 0);
}

// One read or write whose transfer the test has stalled: the test kills this process
// while it is inside the transfer.
void Stalled(CardProcess& card, bool write) {
  std::vector<uint8_t> frame(829440);
  Say("READY");
  if (InputLine(60000) != "go") std::_Exit(3);
  LONGLONG ts = 0;
  const BOOL ok = write ? card.main->WriteOneVideoFrame(0, 4000000000LL, frame.data())
                        : card.main->ReadOneVideoFrame(0, &ts, frame.data());
  Say("FINISHED %d", ok);
  Finish(card, 0);
}

// Holds the named mutex of DMA engine `argument` and stops there until told to let go,
// as a process stopped in a debugger while it holds the engine would.
void HoldEngine(CardProcess& card, const std::string& argument) {
  const UINT engine = static_cast<UINT>(std::stoul(argument));
  if (!card.bridge->LockDma(engine)) std::_Exit(5);
  Say("HELD");
  if (InputLine(120000) != "release") std::_Exit(3);
  card.bridge->UnlockDma(engine);
  Say("RELEASED");
  Finish(card, 0);
}

}  // namespace

TEST(StreamChild, Main) {
  const char* role = std::getenv(kChildRole);
  if (role == nullptr) GTEST_SKIP() << "runs only as a child of the cross-process tests";
  const std::string argument = std::getenv(kChildArgument) ? std::getenv(kChildArgument) : "";
  CardProcess card;
  if (!card.Join()) {
    Say("RESULT join failed");
    std::_Exit(2);
  }
  const std::string r = role;
  if (r == "join") Join(card);
  if (r == "standard") Standard(card);
  if (r == "read") Read(card);
  if (r == "write") Write(card, argument);
  if (r == "stall-read") Stalled(card, false);
  if (r == "stall-write") Stalled(card, true);
  if (r == "hold-engine") HoldEngine(card, argument);
  Say("RESULT unknown role");
  std::_Exit(4);
}
