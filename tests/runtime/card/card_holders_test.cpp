// Several real processes holding one card: a process killed with the card mutex held
// while it joins or closes, many processes opening and closing at once, and a capture-
// to-playback loop that others join, leave and die beside. The card's life (bring-ups,
// shutdowns, FPGA reloads) is what the simulated card recorded.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nxplatform/kernel_objects.h>
#include <nxplatform/system.h>

#include "BoardSupport.h"
#include "Card.h"
#include "ChipsModel.h"
#include "Nx4400ioMainFunc.h"
#include "PciBridge.h"
#include "SdkApi.h"
#include "SignalModel.h"
#include "card_sim.h"
#include "child_process.h"
#include "namespaces.h"

using namespace cardtest;

namespace {

constexpr const char* kRoleVariable = "NX_HOLDER_CHILD";
constexpr LONGLONG kPalFrame = 400000;

// A card whose process stops for good, with the card mutex held, where the test says:
// in the attach of a joining open, or in the last close of the process.
class StoppingCard : public CNx4400ioCard {
 public:
  enum class Stop { Nowhere, InAttach, InClose };
  explicit StoppingCard(Stop where = Stop::Nowhere) : CNx4400ioCard(0), m_where(where) {}

  BOOL OnAttachOpenedCard() override {
    if (m_where == Stop::InAttach) StopHere("ATTACHING");
    return CNx4400ioCard::OnAttachOpenedCard();
  }
  BOOL OnReleaseFileMapping() override {
    if (m_where == Stop::InClose) StopHere("CLOSING");
    return CNx4400ioCard::OnReleaseFileMapping();
  }

 private:
  [[noreturn]] static void StopHere(const char* what) {
    std::cout << what << std::endl;
    for (;;) pause();
  }
  Stop m_where;
};

// A card whose joining open stops between its decision to join and the opening of its
// bridge, until told "go" ("DECIDED" once there).
class JoinPausingCard : public CNx4400ioCard {
 public:
  JoinPausingCard() : CNx4400ioCard(0) {}
  BOOL InitialCardBoardInfo() override {
    if (!m_bFirstOpenInSystem) {
      std::cout << "DECIDED" << std::endl;
      for (std::string line; std::getline(std::cin, line) && line != "go";) {
      }
    }
    return CNx4400ioCard::InitialCardBoardInfo();
  }
};

// Starts capture on the open card and reads frames, a field's wait between tries: how
// many of the `wanted` came within 100 fields.
int CapturedFrames(CNx4400ioCard& card, int wanted = 5) {
  CNx4400ioSdkApi* api = card.GetSdkApi();
  if (!api->SetVideoCaptureFrameType(0, 0) || !api->VideoCaptureStart(0)) return 0;
  std::vector<uint8_t> frame(829440);
  LONGLONG llStamp = 0;
  int got = 0;
  for (int field = 0; field < 100 && got < wanted; ++field) {
    if (api->ReadOneVideoFrame(0, &llStamp, frame.data())) ++got;
    else api->WaitForFieldInterrupt();
  }
  return got;
}

// Opens the card (as `Card` does), captures and closes it: "OPEN <result>", then, when
// it opened, "FRAMES <frames that came>" and "CLOSED <result>".
template <class Card>
void OpenCaptureAndClose() {
  Card card;
  const BOOL opened = card.OpenCard(TRUE);
  std::cout << "OPEN " << opened << std::endl;
  if (!opened) return;
  std::cout << "FRAMES " << CapturedFrames(card) << std::endl;
  const BOOL closed = card.CloseCard(TRUE);  // whole lines: the close may say something of its own
  std::cout << "CLOSED " << closed << std::endl;
}

struct PlainCard : CNx4400ioCard {
  PlainCard() : CNx4400ioCard(0) {}
};

// Whether some live process holds the card's shared block.
bool BlockHeld() {
  nxplat::Handle h = nxplat::OpenSharedMapping("CorvaneNx4400ioCardFileMappingObject0");
  if (h) nxplat::CloseObject(h);
  return h != nullptr;
}

// What a pause point waits for on standard input: the line "go".
void AwaitGo() {
  for (std::string line; std::getline(std::cin, line) && line != "go";) {
  }
}

// The request pause point "card1-requests" arms: where it stops next ("" for nowhere).
std::string g_stopAt;

// Opens card 0 on every "open" line ("OPEN <result>", then, when it opened, "CLOSED
// <result>"), until its standard input ends.
void OpenOnEveryLine() {
  for (std::string line; std::getline(std::cin, line);) {
    if (line != "open") continue;
    PlainCard card;
    const BOOL opened = card.OpenCard(TRUE);
    std::cout << "OPEN " << opened << std::endl;
    if (opened) std::cout << "CLOSED " << card.CloseCard(TRUE) << std::endl;
  }
}

// The processes the tests start (this program again), by role:
// - "join-stop": opens card 0 and stops inside the attach;
// - "open" / "close-stop": opens ("OPEN <result>"), sets the sync source on "sync <code>"
//   ("SYNC <result>"), the key delay on "key <delay>" ("KEY <result>") and the video
//   standard on "mode <1 PAL, 0 NTSC>" ("MODE <result>"), and on "close" closes
//   ("CLOSED <result>"), or stops inside the close;
// - "cycle": opens and closes card 0 five times, checking after each open that the card
//   is up and nobody shut it down under it: "CYCLES <good opens>";
// - "capture": opens card 0 ("OPEN <result>") and captures ("CAPTURING <frames>") until
//   it is killed; "capture-fork-join" forks after that a child that joins as
//   "join-pause" does;
// - "join-pause": opens card 0 as a JoinPausingCard, captures and closes it, as
//   OpenCaptureAndClose says; "next": the same without the pause;
// - "life": opens card 0 and says what the card recorded of its life while it is open
//   ("LIFE <bring-ups> <shutdowns> <reloads>");
// - "stream": opens card 0 ("OPEN <result>"), waits for fields on "waits <n>" ("WAITED
//   <waits that saw a field> FIELDS <fields passed>"), closes on "close";
// - "attach-pause", "setup-pause": stop in their attach to card 0 or in the set-up of
//   its state, then open and capture as "next"; "leave-pause" opens and captures as
//   "next", and stops in the leave pass of its close ("LEAVING") until "go";
//   "setup-wait" says "WAITING" once it waits for another's set-up; "card1": opens and
//   closes card 1; "open-twice": opens card 0 twice, one after the other ("OPEN
//   <result>" each);
// - "namesake-self", "namesake-parent": card 0's state as a process that had this one's
//   id, or its parent's, left it, killed while it set it up ("LEFT <result>"), then as
//   "next";
// - "bus-hold": clears the fault rules, standing still with the bus lock held ("HOLDING
//   BUS") until "go" ("CLEARED"); "count-and-open": counts the cards ("COUNT <cards>"),
//   then opens and closes card 0 and card 1 ("OPEN <card> <result>", "CLOSED <card>
//   <result>");
// - "card1-requests": opens card 1 ("OPEN <result>"); on "stop <where>" it makes a field
//   wait whose requests stop at that pause point ("STOPPED <where>") until "go", then
//   "WENT ON <result>";
// - "setup-hold": opens card 0 on each "open" as OpenOnEveryLine does, its set-up of card
//   0's state standing still until "go" ("SETTING UP"); "open-each": the same, saying
//   "WAITING" once an open waits for another process's set-up of card 0 and going on at
//   "go";
// - "two-threads": a thread opens card 0 ("A OPEN <result>"); once it waits for another
//   process's set-up ("A WAITING"), where it stands still meanwhile, a second thread opens
//   and closes card 1 ("B OPEN <result>", "B CLOSED <result>").
TEST(CardHolderChild, Main) {
  const char* variable = std::getenv(kRoleVariable);
  if (!variable) GTEST_SKIP() << "a process of the card holder tests";
  const std::string role = variable;
  if (role == "join-pause") return OpenCaptureAndClose<JoinPausingCard>();
  if (role == "stream") {
    // Field waits on "waits <n>": "WAITED <waits that saw a field> FIELDS <fields passed>".
    PlainCard card;
    const BOOL opened = card.OpenCard(TRUE);
    std::cout << "OPEN " << opened << std::endl;
    if (!opened) return;
    CNx4400ioSdkApi* api = card.GetSdkApi();
    for (std::string line; std::getline(std::cin, line);) {
      if (line.rfind("waits ", 0) == 0) {
        const int waits = std::stoi(line.substr(6));
        UINT before = 0, after = 0;
        api->GetFieldNumber(&before);
        int seen = 0;
        for (int i = 0; i < waits; ++i) seen += api->WaitForFieldInterrupt() ? 1 : 0;
        api->GetFieldNumber(&after);
        std::cout << "WAITED " << seen << " FIELDS " << (after - before) << std::endl;
      } else if (line == "close") {
        std::cout << "CLOSED " << card.CloseCard(TRUE) << std::endl;
        return;
      }
    }
    return;
  }
  if (role == "open-twice") {
    for (int i = 0; i < 2; ++i) {
      PlainCard card;
      const BOOL opened = card.OpenCard(TRUE);
      std::cout << "OPEN " << opened << std::endl;
      if (opened) card.CloseCard(TRUE);
    }
    return;
  }
  if (role == "setup-wait") {
    // Says "WAITING" when it first waits for another process's set-up; then as "next".
    nxsim::SetSetUpPause([](const char*, bool mine) {
      if (!mine) std::cout << "WAITING" << std::endl;
    });
    return OpenCaptureAndClose<PlainCard>();
  }
  if (role == "leave-pause") {
    nxsim::SetLeavePause([](uint32_t) {
      std::cout << "LEAVING" << std::endl;
      AwaitGo();
    });
    return OpenCaptureAndClose<PlainCard>();
  }
  if (role == "namesake-self" || role == "namesake-parent") {
    const pid_t namesake = role == "namesake-self" ? getpid() : getppid();
    std::cout << "LEFT " << nxsim::LeaveSetUpOfGoneNamesake(0, int32_t(namesake)) << std::endl;
    return OpenCaptureAndClose<PlainCard>();
  }
  if (role == "bus-hold") {
    nxsim::SetRequestPause([](const char* where) {
      if (std::string(where) != "bus") return;
      std::cout << "HOLDING BUS" << std::endl;
      AwaitGo();
    });
    nxsim::ClearFailures();
    std::cout << "CLEARED" << std::endl;
    return;
  }
  if (role == "count-and-open") {
    UINT cards = 0;
    {
      CNx4400ioPciBridge bridge;
      std::cout << "COUNT " << (bridge.GetCardNumber(&cards) ? cards : 0u) << std::endl;
    }
    for (UINT number : {0u, 1u}) {
      CNx4400ioCard card(number);
      const BOOL opened = card.OpenCard(TRUE);
      std::cout << "OPEN " << number << " " << opened << std::endl;
      if (opened) std::cout << "CLOSED " << number << " " << card.CloseCard(TRUE) << std::endl;
    }
    return;
  }
  if (role == "attach-pause" || role == "setup-pause") {
    // Stops inside its attach to card 0 until "go" ("ATTACHING"), or for good inside the
    // set-up of card 0's state ("SETTING UP"); then as "next".
    nxsim::SetAttachPause([](uint32_t) {
      std::cout << "ATTACHING" << std::endl;
      for (std::string line; std::getline(std::cin, line) && line != "go";) {
      }
    });
    if (role == "setup-pause") {
      nxsim::SetSetUpPause([](const char* what, bool mine) {
        if (!mine || std::string(what) != "the state of card 0") return;
        std::cout << "SETTING UP" << std::endl;
        for (;;) pause();
      });
    }
    return OpenCaptureAndClose<PlainCard>();
  }
  if (role == "card1-requests") {
    nxsim::SetRequestPause([](const char* where) {
      if (g_stopAt != where) return;
      g_stopAt.clear();
      std::cout << "STOPPED " << where << std::endl;
      AwaitGo();
    });
    CNx4400ioCard card(1);
    const BOOL opened = card.OpenCard(TRUE);
    std::cout << "OPEN " << opened << std::endl;
    if (!opened) return;
    for (std::string line; std::getline(std::cin, line) && line.rfind("stop ", 0) == 0;) {
      g_stopAt = line.substr(5);
      const BOOL waited = card.GetSdkApi()->WaitForFieldInterrupt();
      std::cout << "WENT ON " << waited << std::endl;
    }
    card.CloseCard(TRUE);
    return;
  }
  if (role == "setup-hold" || role == "open-each") {
    if (role == "setup-hold") {
      nxsim::SetSetUpPause([](const char* what, bool mine) {
        if (!mine || std::string(what) != "the state of card 0") return;
        std::cout << "SETTING UP" << std::endl;
        AwaitGo();
      });
    } else {
      nxsim::SetSetUpPause([](const char* what, bool mine) {
        if (mine || std::string(what) != "the state of card 0") return;
        std::cout << "WAITING" << std::endl;
        AwaitGo();
      });
    }
    return OpenOnEveryLine();
  }
  if (role == "two-threads") {
    static std::promise<void> waiting, bDone;
    nxsim::SetSetUpPause([](const char* what, bool mine) {
      static std::atomic<bool> once{false};
      if (mine || std::string(what) != "the state of card 0" || once.exchange(true)) return;
      std::cout << "A WAITING" << std::endl;
      waiting.set_value();
      bDone.get_future().wait();
    });
    std::thread a([] {
      PlainCard card;
      const BOOL opened = card.OpenCard(TRUE);
      std::cout << "A OPEN " << opened << std::endl;
      if (opened) card.CloseCard(TRUE);
    });
    waiting.get_future().wait();
    {
      CNx4400ioCard card(1);
      const BOOL opened = card.OpenCard(TRUE);
      std::cout << "B OPEN " << opened << std::endl;
      if (opened) std::cout << "B CLOSED " << card.CloseCard(TRUE) << std::endl;
    }
    bDone.set_value();
    a.join();
    return;
  }
  if (role == "card1") {
    // Any wait for another process's set-up is said ("WAITED FOR <what>").
    nxsim::SetSetUpPause([](const char* what, bool mine) {
      if (!mine) std::cout << "WAITED FOR " << what << std::endl;
    });
    CNx4400ioCard card(1);
    const BOOL opened = card.OpenCard(TRUE);
    std::cout << "OPEN " << opened << std::endl;
    if (opened) std::cout << "CLOSED " << card.CloseCard(TRUE) << std::endl;
    return;
  }
  if (role == "life") {
    CNx4400ioCard card(0);
    if (!card.OpenCard(TRUE)) return;
    const CardLife life = ReadCardLife();
    std::cout << "LIFE " << life.bringUps << " " << life.shutdowns << " " << life.reloads << std::endl;
    card.CloseCard(TRUE);
    return;
  }
  if (role == "next") return OpenCaptureAndClose<PlainCard>();
  if (role == "capture" || role == "capture-fork-join") {
    CNx4400ioCard card(0);
    const BOOL opened = card.OpenCard(TRUE);
    std::cout << "OPEN " << opened << std::endl;
    if (!opened) return;
    std::cout << "CAPTURING " << CapturedFrames(card) << std::endl;
    if (role == "capture-fork-join" && fork() == 0) {
      alarm(60);  // a child that hangs ends
      OpenCaptureAndClose<JoinPausingCard>();
      _exit(0);
    }
    for (;;) pause();  // until killed; standard input is the child's
  }
  if (role == "cycle") {
    int good = 0;
    for (int i = 0; i < 5; ++i) {
      CNx4400ioCard card(0);
      const BOOL opened = card.OpenCard(TRUE);
      const CardLife life = ReadCardLife();
      good += opened && life.bringUps == life.shutdowns + 1;
      if (opened) card.CloseCard(TRUE);
    }
    std::cout << "CYCLES " << good << std::endl;
    return;
  }
  StoppingCard card(role == "join-stop"    ? StoppingCard::Stop::InAttach
                    : role == "close-stop" ? StoppingCard::Stop::InClose
                                           : StoppingCard::Stop::Nowhere);
  const BOOL opened = card.OpenCard(TRUE);
  std::cout << "OPEN " << opened << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("sync ", 0) == 0) {
      std::cout << "SYNC " << card.GetSdkApi()->SetSyncSource(UINT(std::stoul(line.substr(5)))) << std::endl;
    } else if (line.rfind("key ", 0) == 0) {
      std::cout << "KEY " << card.GetSdkApi()->SetKeyDelay(UINT(std::stoul(line.substr(4)))) << std::endl;
    } else if (line.rfind("mode ", 0) == 0) {
      std::cout << "MODE " << card.GetSdkApi()->SetVideoMode(std::stoul(line.substr(5)) ? TRUE : FALSE) << std::endl;
    } else if (line == "close") {
      const BOOL closed = card.CloseCard(TRUE);
      std::cout << "CLOSED " << closed << std::endl;
      return;
    }
  }
}

nxtest::ChildProcess Holder(const std::string& role) {
  return nxtest::ChildProcess::ThisProgram("CardHolderChild.Main", {std::string(kRoleVariable) + "=" + role},
                                           nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
}

// The processes of one test in a namespace root of their own (a private folder below this
// process's root), which this process never touches: the card's state there is only
// what they hold.
class ProgramsInRoot {
 public:
  explicit ProgramsInRoot(const std::string& folder, std::vector<std::string> env = {}) : m_env(std::move(env)) {
    const std::filesystem::path root = std::filesystem::path(nxplat::NamespaceRoot()) / folder;
    std::filesystem::create_directories(root);
    chmod(root.c_str(), 0700);
    m_env.push_back("NX4K_NAMESPACE=" + root.string());
  }
  // This program in a role, with its standard input and output (and error) piped; run
  // through `prefix` when one is given (nxtest::InNamespace).
  std::unique_ptr<nxtest::ChildProcess> Start(const std::string& role, bool errors = false,
                                              const std::vector<std::string>& prefix = {}) const {
    std::vector<std::string> env = m_env;
    env.push_back(std::string(kRoleVariable) + "=" + role);
    return std::make_unique<nxtest::ChildProcess>(
        nxtest::Prefixed(prefix, {nxplat::HostProgramPath(), "--gtest_filter=CardHolderChild.Main"}), env,
        nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput | (errors ? nxtest::ChildProcess::kErrors : 0u));
  }

 private:
  std::vector<std::string> m_env;
};

// A child that opens and closes card 0 normally.
void JoinAndClose() {
  nxtest::ChildProcess other = Holder("open");
  ASSERT_EQ(other.Expect("OPEN"), "OPEN 1");
  other.Send("close");
  EXPECT_EQ(other.Expect("CLOSED"), "CLOSED 1");
  EXPECT_EQ(other.Wait(), 0);
}

// The card's settings in its FPGA: the control words (without the handshake bits of
// capture and playback channel 0, which the loop's reads and writes pulse in B1), the
// phases and the key delay.
std::vector<uint32_t> Settings() {
  constexpr uint32_t kChannel0Handshake = 1u << 2 | 1u << 3 | 1u << 5 | 1u << 6;
  std::vector<uint32_t> values;
  for (uint32_t offset : {0x10u, 0x90u, 0x200u, 0x300u, 0x24u, 0x28u, 0x30u})
    values.push_back(FpgaRegister(offset) & (offset == 0x90u ? ~kChannel0Handshake : ~0u));
  return values;
}

// The EEPROM bytes read since the bus log's event `since` (the address written before
// each read start of the part at 0x50), each with the number of its reads.
std::map<int, int> EepromReadsSince(uint64_t since, uint64_t* end) {
  std::map<int, int> reads;
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
    const nxsim::ChipsState& chips = nxsim::Chips(ctx);
    int address = -1;
    bool eeprom = false;
    for (uint64_t i = since; i < chips.busEventCount; ++i) {
      const nxsim::ChipBusEvent& e = chips.busEvents[i % nxsim::kChipBusLogSize];
      if (e.kind == nxsim::kBusStart) {
        eeprom = e.address == 0x50;
        if (eeprom && e.data == 1) ++reads[address];
        if (eeprom && e.data == 0) address = -1;
      } else if (e.kind == nxsim::kBusWrite && eeprom && address < 0) {
        address = e.data;
      }
    }
    *end = chips.busEventCount;
  });
  return reads;
}

uint64_t BusEventCount() {
  uint64_t count = 0;
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) { count = nxsim::Chips(ctx).busEventCount; });
  return count;
}

class CardHolders : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NX4K_CLOCK_SPEED", "20", 0);
    ASSERT_TRUE(nxsim::Configure("cards=1"));
  }
};

// A process killed with the card mutex held: while joining a card this process holds,
// while closing beside it, and in the last close of all. The mutex is taken over; a card
// some live process holds stays up (no reload, no second bring-up) and the next opener
// joins it; a card nobody holds is brought up afresh by the next opener. The last close
// shuts the card down once.
TEST_F(CardHolders, ProcessKilledWithTheCardMutexHeld) {
  struct Case {
    const char* role;
    bool survivorHoldsTheCard;  // this process opened the card before the child
    const char* stopsAt;
    CardLife afterSurvivorCloses;
  };
  const Case cases[] = {
      {"join-stop", true, "ATTACHING", {1, 1, 1}},
      {"close-stop", true, "CLOSING", {1, 1, 1}},
      {"close-stop", false, "CLOSING", {2, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.role) + (c.survivorHoldsTheCard ? " beside a holder" : " alone"));
    ASSERT_TRUE(nxsim::Configure("cards=1"));  // powered on again
    CNx4400ioCard survivor(0);
    if (c.survivorHoldsTheCard) {
      ASSERT_EQ(survivor.OpenCard(TRUE), TRUE);
    }

    nxtest::ChildProcess child = Holder(c.role);
    if (std::string(c.role) == "close-stop") {
      ASSERT_EQ(child.Expect("OPEN"), "OPEN 1");
      child.Send("close");
    }
    ASSERT_EQ(child.Expect(c.stopsAt), c.stopsAt);
    child.Kill();
    EXPECT_EQ(child.Wait(), -SIGKILL);

    if (c.survivorHoldsTheCard) {
      EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 1})) << "the card stayed up for this process";
      JoinAndClose();
      EXPECT_EQ(ReadCardLife(), (CardLife{1, 0, 1})) << "the next opener joined";
    } else {
      auto opened = std::async(std::launch::async, [&] { return survivor.OpenCard(TRUE); });
      ASSERT_EQ(opened.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "no deadlock";
      ASSERT_EQ(opened.get(), TRUE);
      EXPECT_EQ(ReadCardLife(), (CardLife{2, 0, 2})) << "brought up afresh";
    }
    EXPECT_EQ(survivor.CloseCard(TRUE), TRUE);
    EXPECT_EQ(ReadCardLife(), c.afterSurvivorCloses);
    EXPECT_FALSE(BlockHeld());
  }
}

// What a program writes until it ends (or stays silent for `silenceMs`), a line each.
std::vector<std::string> LinesToItsEnd(nxtest::ChildProcess& program, int silenceMs = 60000) {
  std::vector<std::string> lines;
  for (std::string line = program.ReadLine(silenceMs); !line.empty(); line = program.ReadLine(silenceMs))
    lines.push_back(line);
  return lines;
}

// The lines of a program until one that starts with `prefix` (that one included), or
// until it stays silent for a minute.
std::vector<std::string> LinesUntil(nxtest::ChildProcess& program, const std::string& prefix) {
  std::vector<std::string> lines;
  for (std::string line = program.ReadLine(60000); !line.empty(); line = program.ReadLine(60000)) {
    lines.push_back(line);
    if (line.rfind(prefix, 0) == 0) break;
  }
  return lines;
}

bool SaysGivingUp(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(),
                     [](const std::string& line) { return line.find("giving up") != std::string::npos; });
}

// The last other holder of the card, which captures, is killed while a program opens the
// card and stands between its decision to join and its first step on the card (the
// opening of its bridge): the joiner's open lands on a card that works (it held the
// card's device before it decided), its frames come and its close succeeds, and the
// next program's frames come.
// The joiner is a program of its own, or a child that the holder forked. This process
// never touches the card: the state of the card is only what the programs hold.
TEST(CardJoin, AJoinWhoseLastHolderDiesLandsOnAWorkingCard) {
  setenv("NX4K_CLOCK_SPEED", "20", 0);
  for (bool forked : {false, true}) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer ends a child of a threaded process that starts a thread, as an open
    // does.
    if (forked) continue;
#endif
    SCOPED_TRACE(forked ? "the joiner is the holder's child" : "the joiner is a program of its own");
    const ProgramsInRoot programs(forked ? "join-forked" : "join-program");
    const auto holder = programs.Start(forked ? "capture-fork-join" : "capture");
    ASSERT_EQ(holder->Expect("OPEN"), "OPEN 1");
    ASSERT_EQ(holder->Expect("CAPTURING"), "CAPTURING 5");
    const auto program = forked ? nullptr : programs.Start("join-pause");
    nxtest::ChildProcess& joiner = forked ? *holder : *program;
    ASSERT_EQ(joiner.Expect("DECIDED"), "DECIDED");
    holder->Kill();
    EXPECT_EQ(holder->Wait(), -SIGKILL);
    joiner.Send("go");
    const std::string opened = joiner.Expect("OPEN");
    EXPECT_EQ(opened, "OPEN 1") << "the joiner's open works";
    EXPECT_EQ(joiner.Expect("FRAMES"), "FRAMES 5") << "the joiner's frames come";
    EXPECT_EQ(joiner.Expect("CLOSED"), "CLOSED 1");
    const auto next = programs.Start("next");
    EXPECT_EQ(next->Expect("OPEN"), "OPEN 1");
    EXPECT_EQ(next->Expect("FRAMES"), "FRAMES 5") << "the next program's frames come";
    EXPECT_EQ(next->Expect("CLOSED"), "CLOSED 1");
  }
}

// A first open alone keeps what it did to the card: its FPGA reload, made before it opens
// the bridge, is on the card it brings up (the card's state lives from the start of the
// open, whatever handles the steps open and close). Nothing else holds the card.
TEST(CardJoin, AFirstOpenAloneKeepsItsReload) {
  setenv("NX4K_CLOCK_SPEED", "20", 0);
  const auto opener = ProgramsInRoot("alone").Start("life");
  EXPECT_EQ(opener->Expect("LIFE"), "LIFE 1 0 1");
  EXPECT_EQ(opener->Wait(), 0);
}

// A "stream" program's 20 field waits: each sees its field, and the fields go on.
::testing::AssertionResult StreamKeepsItsCadence(nxtest::ChildProcess& stream) {
  stream.Send("waits 20");
  const std::string waited = stream.Expect("WAITED");
  int seen = 0, fields = 0;
  if (std::sscanf(waited.c_str(), "WAITED %d FIELDS %d", &seen, &fields) != 2)
    return ::testing::AssertionFailure() << "no field waits: \"" << waited << "\"";
  if (seen != 20 || fields < 19)
    return ::testing::AssertionFailure() << seen << " of 20 field waits saw a field, " << fields << " fields passed";
  return ::testing::AssertionSuccess();
}

// A process stopped inside its attach pass to a card another process streams on, or
// inside the leave pass of its close (each of which, with no killed writer's EEPROM to
// save, takes no lock of the card): the other process's field waits keep their cadence,
// each one seeing a field, while it stands there.
TEST(CardStops, AProcessStoppedInsideItsAttachOrLeavePassStallsNoStream) {
  struct Case {
    const char* role;
    const char* stopsAt;
    std::vector<std::string> afterGo;  // what it says once it goes on
  };
  const Case cases[] = {{"attach-pause", "ATTACHING", {"OPEN 1", "FRAMES 5", "CLOSED 1"}},
                        {"leave-pause", "LEAVING", {"CLOSED 1"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    // At the normal speed: a field wait gives up after a second, which a loaded machine
    // never comes near.
    const ProgramsInRoot programs(std::string("stopped-") + c.role, {"NX4K_CLOCK_SPEED=1"});
    const auto holder = programs.Start("stream");
    ASSERT_EQ(holder->Expect("OPEN"), "OPEN 1");
    const auto other = programs.Start(c.role);
    ASSERT_EQ(other->Expect(c.stopsAt), c.stopsAt);
    EXPECT_TRUE(StreamKeepsItsCadence(*holder));
    other->Send("go");
    EXPECT_EQ(LinesUntil(*other, "CLOSED"), c.afterGo);
    holder->Send("close");
    EXPECT_EQ(holder->Expect("CLOSED"), "CLOSED 1");
  }
}

// Two cards: a process stopped for good while it sets up card 0's state holds up no open
// of card 1, whose search tries card 0's device too. An open of card 0 that waits for it
// gives up once, and the same process's next open fails at once; once it is killed,
// even before it is reaped, an open that waited for it takes the set-up over.
TEST(CardStops, AProcessStoppedSettingUpOneCardStallsNoOtherCard) {
  setenv("NX4K_CLOCK_SPEED", "20", 0);
  const ProgramsInRoot programs("stopped-setup", {"NX4K_SIM=cards=2"});
  const auto stalled = programs.Start("setup-pause");
  ASSERT_EQ(stalled->Expect("SETTING UP"), "SETTING UP");
  // Its standard error comes too: a wait for another process's set-up says so there.
  const auto other = programs.Start("card1", /*errors=*/true);
  std::vector<std::string> lines = LinesToItsEnd(*other);
  EXPECT_EQ(other->Wait(), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN 1"), lines.end()) << "card 1 opened";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "CLOSED 1"), lines.end());
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("card 0"), std::string::npos) << "card 1's open waited for card 0: " << line;

  // An open of card 0 waits for that set-up for 30 s of the SDK clock (1.5 s here, the
  // program's only silence: a give-up after 30 s of real time ends the reading first),
  // gives it up and fails; a second open fails at once, without waiting again.
  const auto givesUp = programs.Start("open-twice", /*errors=*/true);
  lines = LinesToItsEnd(*givesUp, 20000);
  EXPECT_EQ(givesUp->Wait(), 0);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "OPEN 0"), 2) << "both opens failed";
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.find("giving up") != std::string::npos; }),
            1)
      << "one wait, given up once";

  // An open of card 0 waits for that set-up; the stopped process is killed and not yet
  // reaped (a zombie): the open no longer waits for it, sets the card up itself and works.
  const auto waiting = programs.Start("setup-wait", /*errors=*/true);
  ASSERT_EQ(waiting->Expect("WAITING"), "WAITING");
  stalled->Kill();
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, id_t(stalled->pid()), &info, WEXITED | WNOWAIT), 0);
  lines = LinesToItsEnd(*waiting);
  EXPECT_EQ(waiting->Wait(), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN 1"), lines.end()) << "card 0 opened";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "FRAMES 5"), lines.end());
  for (const std::string& line : lines)
    EXPECT_EQ(line.find("giving up"), std::string::npos) << "the open waited for a dead process: " << line;
}

// A set-up given up on is that set-up alone: a process gives up on another's stalled set-up
// of card 0's state and fails; that process goes on, closes and sets the card up again;
// an open of the first process during that later set-up waits for it and works, however
// long it stood at its pause point meanwhile (the pause is no part of its wait).
TEST(CardStops, ALaterSetUpByTheProcessGivenUpOnIsWaitedFor) {
  const ProgramsInRoot programs("later-setup", {"NX4K_CLOCK_SPEED=20"});
  const auto setter = programs.Start("setup-hold");
  const auto waiter = programs.Start("open-each", /*errors=*/true);
  setter->Send("open");
  ASSERT_EQ(setter->Expect("SETTING UP"), "SETTING UP");
  waiter->Send("open");
  ASSERT_EQ(waiter->Expect("WAITING"), "WAITING");
  waiter->Send("go");
  std::vector<std::string> lines = LinesUntil(*waiter, "OPEN");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "OPEN 0") << "the stalled set-up was given up on";
  EXPECT_TRUE(SaysGivingUp(lines));

  setter->Send("go");
  ASSERT_EQ(setter->Expect("OPEN"), "OPEN 1");
  ASSERT_EQ(setter->Expect("CLOSED"), "CLOSED 1");
  setter->Send("open");
  ASSERT_EQ(setter->Expect("SETTING UP"), "SETTING UP") << "the card's state is set up afresh";
  waiter->Send("open");
  lines = LinesUntil(*waiter, "WAITING");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "WAITING") << "the later set-up is waited for: " << lines.back();
  setter->Send("go");
  EXPECT_EQ(setter->Expect("OPEN"), "OPEN 1");
  EXPECT_EQ(setter->Expect("CLOSED"), "CLOSED 1");
  // Held at its pause point longer than its wait's bound (30 s of the SDK clock, 1.5 s
  // here), as a loaded machine may hold it.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  waiter->Send("go");
  lines = LinesUntil(*waiter, "CLOSED");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN 1"), lines.end()) << "the waiter's open works";
  EXPECT_FALSE(SaysGivingUp(lines));
}

// One thread's wait holds up no other thread: in one process, a thread whose open of card
// 0 waits for another process's stalled set-up stands still in that wait while a second
// thread opens and closes card 1. Once the stalled process is killed, the first thread's
// open takes the set-up over and works.
TEST(CardStops, AThreadWaitingForAnotherProcessesSetUpHoldsUpNoOtherThread) {
  const ProgramsInRoot programs("thread-wait", {"NX4K_CLOCK_SPEED=2", "NX4K_SIM=cards=2"});
  const auto stalled = programs.Start("setup-pause");
  ASSERT_EQ(stalled->Expect("SETTING UP"), "SETTING UP");
  const auto threads = programs.Start("two-threads");
  ASSERT_EQ(threads->Expect("A WAITING"), "A WAITING");
  EXPECT_EQ(threads->Expect("B OPEN"), "B OPEN 1") << "card 1 opened while the other thread waited";
  EXPECT_EQ(threads->Expect("B CLOSED"), "B CLOSED 1");
  stalled->Kill();
  EXPECT_EQ(threads->Expect("A OPEN"), "A OPEN 1") << "the waiting open took the set-up over";
  EXPECT_EQ(threads->Wait(), 0);
}

// A set-up of card 0's state left by a process whose id came round again, to the program
// that opens the card or to another live process (this test's), is a dead process's like
// any other: the program takes it over at once and its open works, without a wait for it.
TEST(CardStops, ASetUpLeftByAGoneProcessWhoseIdCameRoundAgainIsTakenOver) {
  for (const char* role : {"namesake-self", "namesake-parent"}) {
    SCOPED_TRACE(role);
    const ProgramsInRoot programs(role, {"NX4K_CLOCK_SPEED=20"});
    const auto program = programs.Start(role, /*errors=*/true);
    ASSERT_EQ(program->Expect("LEFT"), "LEFT 1");
    const std::vector<std::string> lines = LinesUntil(*program, "CLOSED");
    for (const std::string& line : lines) EXPECT_EQ(line.find("nx4ksim"), std::string::npos) << line;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "OPEN 1"), lines.end()) << "card 0 opened";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "FRAMES 5"), lines.end());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "CLOSED 1");
  }
}

// A live process stands in its set-up of card 0's state while a program opens the card
// from where /proc shows nothing of it (an empty /proc) or shows its start shifted (a
// time namespace of its own): the opener waits for it, says so, gives it up after 30 s
// of the SDK clock (1.5 s here) and fails, and its next open fails at once; it never
// takes the set-up over. The setter then goes on, and its open works.
TEST(CardStops, ALiveSetterIsWaitedForWhateverTheOpenerSeesOfIt) {
  const nxtest::Namespace kinds[] = {nxtest::Namespace::EmptyProc, nxtest::Namespace::ShiftedClock};
  std::vector<std::string> notHere;
  for (size_t i = 0; i < std::size(kinds); ++i) {
    SCOPED_TRACE(nxtest::NamespaceName(kinds[i]));
    const std::vector<std::string> prefix = nxtest::InNamespace(kinds[i]);
    if (prefix.empty()) {
      notHere.push_back(nxtest::NamespaceName(kinds[i]));
      continue;
    }
    const ProgramsInRoot programs("live-setter-" + std::to_string(i), {"NX4K_CLOCK_SPEED=20"});
    const auto setter = programs.Start("setup-hold");
    setter->Send("open");
    ASSERT_EQ(setter->Expect("SETTING UP"), "SETTING UP");
    const auto opener = programs.Start("open-twice", /*errors=*/true, prefix);
    const std::vector<std::string> lines = LinesToItsEnd(*opener);
    EXPECT_EQ(opener->Wait(), 0);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "OPEN 0"), 2) << "the set-up was not taken over";
    const std::string setterPid = std::to_string(setter->pid());
    const std::string what = " setting up the state of card 0";
    for (const std::string& said :
         {"nx4ksim: waiting for process " + setterPid + " to finish" + what,
          "nx4ksim: process " + setterPid + " has not finished" + what + " in 30 s; giving up on it"})
      EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << said;
    setter->Send("go");
    EXPECT_EQ(setter->Expect("OPEN"), "OPEN 1") << "the setter went on with its set-up";
    EXPECT_EQ(setter->Expect("CLOSED"), "CLOSED 1");
  }
  const std::string left = "no program can be started here in " + ::testing::PrintToString(notHere);
  if (notHere.size() == std::size(kinds)) GTEST_SKIP() << left;
  if (!notHere.empty()) std::cout << "[   NOTE   ] " << left << ": those cases are left out" << std::endl;
}

// A process stopped while it holds the bus lock inside a test-interface call (no rule
// armed, no reconfiguration under way) holds up no count, open, request or close of any
// card in another process: none of them takes that lock.
TEST(CardStops, AProcessStoppedHoldingTheBusLockHoldsUpNoCard) {
  const ProgramsInRoot programs("bus-hold", {"NX4K_CLOCK_SPEED=20", "NX4K_SIM=cards=2"});
  const auto holder = programs.Start("bus-hold");
  ASSERT_EQ(holder->Expect("HOLDING BUS"), "HOLDING BUS");
  const auto other = programs.Start("count-and-open");
  ASSERT_EQ(other->Expect("COUNT"), "COUNT 2");
  for (const char* card : {"0", "1"}) {
    ASSERT_EQ(other->Expect("OPEN"), std::string("OPEN ") + card + " 1");
    ASSERT_EQ(other->Expect("CLOSED"), std::string("CLOSED ") + card + " 1");
  }
  EXPECT_EQ(other->Wait(), 0);
  holder->Send("go");
  EXPECT_EQ(holder->Expect("CLEARED"), "CLEARED");
}

// A process stopped inside a request on card 1, at each point of the request where it
// holds what the request takes (the fault rules' look-up, the card's lock, its log entry
// begun and written whole before its stamp):
// card 0's field waits in another process keep their cadence, each seeing a field.
TEST(CardStops, AProcessStoppedInsideARequestOnOneCardStallsNoOtherCard) {
  // At the normal speed: a field wait gives up after a second.
  const ProgramsInRoot programs("stopped-request", {"NX4K_CLOCK_SPEED=1", "NX4K_SIM=cards=2"});
  const auto stream = programs.Start("stream");
  ASSERT_EQ(stream->Expect("OPEN"), "OPEN 1");
  const auto card1 = programs.Start("card1-requests");
  ASSERT_EQ(card1->Expect("OPEN"), "OPEN 1");
  for (const std::string where : {"rules", "card", "log", "stamp"}) {
    SCOPED_TRACE("stopped at " + where);
    card1->Send("stop " + where);
    ASSERT_EQ(card1->Expect("STOPPED"), "STOPPED " + where);
    EXPECT_TRUE(StreamKeepsItsCadence(*stream));
    card1->Send("go");
    EXPECT_EQ(card1->Expect("WENT ON"), "WENT ON 1");
  }
  stream->Send("close");
  EXPECT_EQ(stream->Expect("CLOSED"), "CLOSED 1");
}

// The registration files in the namespace root.
std::vector<std::string> Registrations() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(nxplat::NamespaceRoot())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("mapping-CorvaneNx4400ioCardUser0_", 0) == 0) files.push_back(name);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Processes killed with the card open leave their registrations' files; once every
// holder is gone the shared block starts afresh and its serials with it, so nothing
// would look at those files again until a serial came round. The next open removes them.
TEST_F(CardHolders, KilledHoldersRegistrationsGoAtTheNextOpen) {
  for (int killed : {1, 3}) {
    SCOPED_TRACE(std::to_string(killed) + " killed");
    std::deque<nxtest::ChildProcess> children;
    for (int i = 0; i < killed; ++i) {
      children.emplace_back(std::vector<std::string>{nxplat::HostProgramPath(), "--gtest_filter=CardHolderChild.Main"},
                            std::vector<std::string>{std::string(kRoleVariable) + "=open"},
                            nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
      ASSERT_EQ(children.back().Expect("OPEN"), "OPEN 1");
    }
    for (nxtest::ChildProcess& child : children) {
      child.Kill();
      EXPECT_EQ(child.Wait(), -SIGKILL);
    }
    EXPECT_EQ(Registrations().size(), size_t(killed)) << "what the killed left";
    CNx4400ioCard card(0);
    ASSERT_EQ(card.OpenCard(TRUE), TRUE);
    EXPECT_EQ(Registrations(), std::vector<std::string>{"mapping-CorvaneNx4400ioCardUser0_1"}) << "only ours";
    EXPECT_EQ(card.CloseCard(TRUE), TRUE);
    EXPECT_EQ(Registrations(), std::vector<std::string>{});
  }
}

// Four processes open and close the card five times each, all at once: every open finds
// the card up and nobody shuts it down under a holder; the card is brought up and shut
// down the same number of times, reloaded only with each bring-up, and nothing is left
// held.
TEST_F(CardHolders, ManyProcessesOpeningAndClosingAtOnce) {
  nxtest::ChildProcess children[] = {Holder("cycle"), Holder("cycle"), Holder("cycle"), Holder("cycle")};
  for (nxtest::ChildProcess& child : children) {
    EXPECT_EQ(child.Expect("CYCLES", 120000), "CYCLES 5");
    EXPECT_EQ(child.Wait(), 0);
  }
  const CardLife life = ReadCardLife();
  EXPECT_GE(life.bringUps, 1u);
  EXPECT_EQ(life.shutdowns, life.bringUps);
  EXPECT_EQ(life.reloads, life.bringUps);
  EXPECT_FALSE(BlockHeld());
}

// This process plays back what it captures, eight frames later, while another process
// joins and leaves and a third joins and is killed: the loop's frames keep arriving in
// order and every frame the card took meanwhile is delivered or counted lost to a full
// ring (a loaded machine may hold the loop back), every frame it wrote goes on air in
// order, the card breaks no rule, and the card's settings and life stay as they were.
TEST_F(CardHolders, CaptureToPlaybackLoopSurvivesOthers) {
  CNx4400ioCard card(0);
  ASSERT_EQ(card.OpenCard(TRUE), TRUE);
  CNx4400ioSdkApi* api = card.GetSdkApi();
  ASSERT_TRUE(api->SetVideoCaptureFrameType(0, 0) && api->SetVideoPlaybackFrameType(0, 0));
  ASSERT_TRUE(api->VideoCaptureStart(0));

  std::atomic<bool> stop{false};
  std::atomic<size_t> loops{0};
  std::vector<uint32_t> numbers;
  numbers.reserve(8192);
  size_t written = 0;
  std::thread loop([&] {
    std::vector<uint32_t> frame(829440 / 4);
    LONGLONG stamp = 0;
    while (!stop) {
      if (!api->ReadOneVideoFrame(0, &stamp, frame.data())) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      numbers.push_back(frame[0]);
      for (int tries = 0; tries < 1000 && !stop; ++tries) {
        if (api->WriteOneVideoFrame(0, stamp + 8 * kPalFrame, frame.data())) {
          ++written;
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ++loops;
    }
  });
  ASSERT_TRUE([&] {
    for (int i = 0; i < 30000 && loops < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return loops >= 20;
  }());
  const CardLife life = ReadCardLife();
  const std::vector<uint32_t> settings = Settings();
  nxsim::StreamRecord before{};
  ASSERT_TRUE(nxsim::ReadStreamRecord(0, &before));
  // From here every frame the card deals with is told for, however late the loop runs.
  const CaptureAccount first = ReadCaptureAccount(nxsim::kVideoCapture0);

  JoinAndClose();
  {
    nxtest::ChildProcess killed = Holder("open");
    ASSERT_EQ(killed.Expect("OPEN"), "OPEN 1");
    killed.Kill();
    EXPECT_EQ(killed.Wait(), -SIGKILL);
  }
  JoinAndClose();  // notices the killed one is gone
  const size_t afterOthers = loops;
  for (int i = 0; i < 30000 && loops < afterOthers + 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  loop.join();
  EXPECT_GE(loops.load(), afterOthers + 20) << "the loop kept running";
  EXPECT_TRUE(EveryFrameToldFor(numbers, first, ReadCaptureAccount(nxsim::kVideoCapture0)));

  // What was written goes on air.
  UINT status = 0;
  for (int i = 0; i < 30000 && api->GetVideoPlaybackBufferStatus(0, &status) && status != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The status read brought the card's time up: an empty ring has put its last buffer on air.
  ASSERT_EQ(status, 1u) << "the playback ring ran empty";
  nxsim::StreamRecord after{};
  ASSERT_TRUE(nxsim::ReadStreamRecord(0, &after));
  EXPECT_EQ(after.violations.releaseWithoutLock + after.violations.releaseOnEmpty + after.violations.commitToFull +
                after.violations.dmaIntoOnAir,
            0u);
  EXPECT_EQ(after.air[nxsim::kVideoPlayback0].frames, written) << "every frame written went on air";
  int64_t lastDue = 0;
  const uint64_t played = after.air[nxsim::kVideoPlayback0].frames;
  for (uint64_t n = after.playedCount > 64 ? after.playedCount - 64 : 0; n < after.playedCount; ++n) {
    nxsim::FpgaPlayedFrame frame{};
    if (!nxsim::PlayedFrameAt(0, n, &frame) || frame.ring != nxsim::kVideoPlayback0) continue;
    EXPECT_GT(frame.dueTime, lastDue) << "played out of order";
    lastDue = frame.dueTime;
  }
  EXPECT_GT(played, before.air[nxsim::kVideoPlayback0].frames);

  EXPECT_EQ(Settings(), settings);
  EXPECT_EQ(ReadCardLife(), life) << "no reload, bring-up or shutdown";
  EXPECT_EQ(card.CloseCard(TRUE), TRUE);
  EXPECT_EQ(ReadCardLife().shutdowns, 1u);
}

// The sync source and the key delay are one per card: what another process sets holds
// here at once, without a reopen. A captured frame's sync difference is then taken
// against the genlock reference (which lies off the card's own fields), and the key
// output shifts by the new delay.
TEST_F(CardHolders, SyncAndKeyDelayAnotherProcessSetsHoldHereAtOnce) {
  constexpr uint8_t kSyncByte = 57;
  constexpr UINT kInternal = 128, kComposite = 0;
  nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::Chips(ctx).eeprom.cells[kSyncByte] = kInternal; });
  CNx4400ioCard card(0);
  ASSERT_EQ(card.OpenCard(TRUE), TRUE);
  ASSERT_TRUE(nxsim::SetPhaseReference(0, 64));  // after the FPGA's reload at the open
  CNx4400ioSdkApi* api = card.GetSdkApi();
  ASSERT_TRUE(api->SetVideoCaptureFrameType(0, 0));
  ASSERT_TRUE(api->SetFieldPhase(100));  // the reference's edge off the card's field
  std::vector<uint8_t> frame(829440);
  // The offset of a frame read now, within a field.
  auto differ = [&] {
    LONGLONG stamp = 0;
    LONG lDiffer = 0;
    for (int i = 0; i < 30000; ++i) {
      if (api->ReadOneVideoFrameAndSyncFrameTimeDiffer(0, &stamp, &lDiffer, frame.data())) return lDiffer % 200000;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "no frame came";
    return LONG(-1);
  };
  EXPECT_EQ(differ(), 0) << "on the internal reference the card's own fields count";
  const UINT delay = card.GetMainFunc()->GetKeyDelay();

  nxtest::ChildProcess other = Holder("open");
  ASSERT_EQ(other.Expect("OPEN"), "OPEN 1");
  other.Send("sync " + std::to_string(kComposite));
  ASSERT_EQ(other.Expect("SYNC", 30000), "SYNC 1");
  UINT mode = kInternal;
  ASSERT_EQ(card.GetBoardSupport()->GetAppliedSyncMode(&mode), TRUE);
  EXPECT_EQ(mode, kComposite) << "the reference locked; the card runs on it";
  int64_t offsetNs = 0;
  nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
    nxsim::WithFpga(ctx, [&](nxsim::FpgaModel& m) { offsetNs = m.ReferenceOffsetNs(); });
  });
  const LONG expected = LONG((200000 - offsetNs / 100 % 200000) % 200000);
  ASSERT_GT(expected, 100);
  ASSERT_LT(expected, 200000 - 100);
  const LONG after = (differ() + 200000) % 200000;
  EXPECT_LE(std::labs(after - expected), 100) << "the reference's edge lies " << offsetNs / 100 << " before the field";

  const UINT newDelay = delay == 200 ? 60 : 200;
  other.Send("key " + std::to_string(newDelay));
  ASSERT_EQ(other.Expect("KEY"), "KEY 1");
  EXPECT_EQ(card.GetMainFunc()->GetKeyDelay(), newDelay);

  other.Send("close");
  EXPECT_EQ(other.Expect("CLOSED"), "CLOSED 1");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(card.CloseCard(TRUE), TRUE);
  ASSERT_TRUE(nxsim::ClearPhaseReference(0));
}

// The video standard is one per card: the one another process sets is, from the next
// call on, the field this process's card time and audio playback time are moved by and
// the lines its frame-memory columns have.
TEST_F(CardHolders, StandardAnotherProcessSetsHoldsHereAtOnce) {
  CNx4400ioCard card(0);
  ASSERT_EQ(card.OpenCard(TRUE), TRUE);
  CNx4400ioBoardSupport* board = card.GetBoardSupport();
  CNx4400ioMainFunc* main = card.GetMainFunc();
  nxtest::ChildProcess other = Holder("open");
  ASSERT_EQ(other.Expect("OPEN"), "OPEN 1");
  struct Step {
    UINT mode;
    LONGLONG field;  // 100 ns units
    size_t lines;
  };
  LONGLONG lastAudio = 0;
  for (const Step& step : {Step{0, 166833, 488}, Step{1, 200000, 576}}) {  // PAL last: the EEPROM outlives the test
    SCOPED_TRACE(step.mode ? "PAL" : "NTSC");
    other.Send("mode " + std::to_string(step.mode));
    ASSERT_EQ(other.Expect("MODE"), "MODE 1");

    LONGLONG sync = 0, cardTime = 0, again = -1;
    for (int i = 0; i < 1000 && sync != again; ++i) {
      ASSERT_TRUE(board->GetVideoSyncTimeStamp(&sync, 0));
      ASSERT_TRUE(main->GetCardTimeStamp(0, &cardTime));
      ASSERT_TRUE(board->GetVideoSyncTimeStamp(&again, 0));
    }
    ASSERT_EQ(sync, again);
    EXPECT_EQ(cardTime - sync, step.field) << "the card time";

    const LONGLONG t = std::max(sync + 100 * kPalFrame, lastAudio + 2 * kPalFrame);
    std::vector<ULONG> silence(1920, 0);
    ASSERT_TRUE(main->WriteOneAudioFrame(0, t, silence.data()));
    lastAudio = t;
    int64_t due = 0;
    nxsim::WithCard(0, [&](nxsim::CardContext& ctx) {
      const nxsim::FpgaRingState& ring = nxsim::FpgaStateOf(ctx).rings[nxsim::kAudioPlayback0];
      due = ring.dueTime[(ring.writeIndex + 7) % 8];
    });
    EXPECT_EQ(due, (t + step.field) / 100) << "the audio frame plays one field after its stamp";

    constexpr ULONG kUntouched = 0xDEADBEEF;
    std::vector<ULONG> column(577, kUntouched);
    ASSERT_TRUE(main->GetColumn(3, column.data()));
    EXPECT_NE(column[step.lines - 1], kUntouched);
    EXPECT_EQ(column[step.lines], kUntouched) << "the column has the lines of the standard";
  }
  other.Send("close");
  EXPECT_EQ(other.Expect("CLOSED"), "CLOSED 1");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(card.CloseCard(TRUE), TRUE);
}

}  // namespace

namespace {

// Every EEPROM byte costs 20 ms: the first open in the system reads each byte it needs
// once, whether the settings were stored or the part is blank (where the bytes that tell
// a blank settings area are needed too); a joining open reads none, taking the sync mode
// and the key delay in force from the processes that have the card open.
TEST_F(CardHolders, FirstOpenReadsEachEepromByteOnceAndAJoiningOpenNone) {
  for (bool written : {true, false}) {
    SCOPED_TRACE(written ? "settings stored" : "blank EEPROM");
    ASSERT_TRUE(nxsim::Configure("cards=1"));
    nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::SeedCardEepromFactory(ctx); });
    if (written) {
      CNx4400ioCard card(0);
      ASSERT_EQ(card.OpenCard(TRUE), TRUE);
      ASSERT_TRUE(card.GetSdkApi()->RestoreDefault());
      EXPECT_EQ(card.CloseCard(TRUE), TRUE);
    } else {
      nxsim::WithCard(0, [](nxsim::CardContext& ctx) { nxsim::SeedCardEepromBlank(ctx); });
    }
    uint64_t since = BusEventCount();
    {
      CNx4400ioCard first(0);
      ASSERT_EQ(first.OpenCard(TRUE), TRUE);
      const std::map<int, int> reads = EepromReadsSince(since, &since);
      EXPECT_FALSE(reads.empty());
      for (const auto& [address, count] : reads) EXPECT_EQ(count, 1) << "byte " << address << " at the first open";
      EXPECT_EQ(first.CloseCard(TRUE), TRUE);
    }
    nxtest::ChildProcess holder = Holder("open");
    ASSERT_EQ(holder.Expect("OPEN"), "OPEN 1");
    since = BusEventCount();
    CNx4400ioCard joining(0);
    ASSERT_EQ(joining.OpenCard(TRUE), TRUE);
    for (const auto& [address, count] : EepromReadsSince(since, &since))
      ADD_FAILURE() << "byte " << address << " read " << count << " times at the joining open";
    EXPECT_EQ(joining.CloseCard(TRUE), TRUE);
    holder.Send("close");
    EXPECT_EQ(holder.Expect("CLOSED"), "CLOSED 1");
  }
}

}  // namespace
