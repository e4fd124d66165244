// The diagnostic command channel on the simulated card (type 0x7320), brought up through
// CCardHardware as the card object brings it up: requests posted in the named area and
// answered by the command thread, malformed and refused requests, a client in another
// process, and two processes serving one card that stop one after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <nxplatform/kernel_objects.h>

#include "BoardSupport.h"
#include "CardHardware.h"
#include "FFMServer.h"
#include "LogFile.h"
#include "MonitorChannel.h"
#include "SimControl.h"
#include "child_process.h"

namespace {

constexpr const char* kRole = "NX_MONITOR_ROLE";
constexpr const char* kLinePrefix = "Nx4400 MonitorHander:Card 0 ch 0 ";
constexpr int kBoundMs = 20000;

// A log file of the test's own (its name, with '/' of a parameterised name as '_').
void UseLogFolder(std::string name) {
  for (char& c : name) c = c == '/' ? '_' : c;
  g_LogFile.SetProgramPath(nxplat::NamespaceRoot() + "/prog-" + name + "/monitor");
  g_LogFile.SetWriteFlag(TRUE);
  g_LogFile.InitLogFileName();
}

std::string LogText() {
  std::ifstream in(g_LogFile.GetLogFilePath());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

size_t ServedLines() { return CountOf(LogText(), kLinePrefix); }

template <class Predicate>
bool Eventually(Predicate done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

uint32_t Bar3(uint32_t offset) {
  uint32_t v = 0;
  EXPECT_TRUE(nxsim::ReadBar(0, 3, offset, &v));
  return v;
}

// Card 0's hardware in this process: the first process in the system brings it up,
// a later one attaches to it.
class CardInProcess {
 public:
  explicit CardInProcess(bool first) : m_bFirst(first), m_hardware(0), m_board(m_hardware.GetBoardSupport()) {}
  ~CardInProcess() {
    if (!m_bOpen) return;
    if (m_bFirst) m_board->CardDeviceUninitial();
    m_board->ClosePciBridge(m_bFirst);
  }
  bool Open() {
    UINT v = 0;
    m_bOpen = m_board && m_board->InitialPciBridge(m_bFirst) && m_board->MapCardMemory() &&
              m_board->GetFPGAVersion(&v) && (m_bFirst ? m_board->CardDeviceInitial() : m_board->AttachCardDevices());
    return m_bOpen;
  }
  CNx4400ioBoardSupport* board() const { return m_board; }

 private:
  bool m_bFirst;
  bool m_bOpen = false;
  CCardHardware m_hardware;
  CNx4400ioBoardSupport* m_board;
};

// What another process does to be served: the area and the event by name.
class ChannelClient {
 public:
  ChannelClient() {
    char name[64];
    std::snprintf(name, sizeof name, CMonitorChannel::kMapNameFormat, 0u);
    m_area.Open(name, 0);
    std::snprintf(name, sizeof name, CMonitorChannel::kEventNameFormat, 0u);
    m_event.reset(nxplat::OpenNamedEvent(name));
  }
  bool ok() const { return m_area.GetBuffer() && m_event; }

  // Any record a client may write: header words as given, then the data.
  void Post(DWORD dwSignature, DWORD dwFlag, DWORD dwSize, const void* pData, size_t bytes) {
    auto* view = static_cast<unsigned char*>(m_area.GetBuffer());
    std::memcpy(view + kFFMDataOffset, pData, bytes);
    Store(0, dwSignature);
    Store(8, dwSize);
    Store(4, dwFlag);
  }
  void Wake() { nxplat::SignalEvent(m_event.get()); }
  // Waits until the record has become a reply.
  bool AwaitReply(stMonitorReply* pReply) {
    const bool replied = Eventually([&] {
      return Load(0) == kFFMSignature && Load(4) == kFFMSignature && Load(8) == CMonitorChannel::kMonitorReplyBytes;
    });
    return replied && m_area.ReadData(0, sizeof *pReply, pReply);
  }
  bool Ask(const stMonitorRequest& request, stMonitorReply* pReply) {
    Post(kFFMSignature, 1, sizeof request, &request, sizeof request);
    Wake();
    return AwaitReply(pReply);
  }
  std::string Bytes(size_t n) const { return std::string(static_cast<const char*>(m_area.GetBuffer()), n); }

 private:
  DWORD Load(size_t at) {
    auto* p = reinterpret_cast<DWORD*>(static_cast<unsigned char*>(m_area.GetBuffer()) + at);
    return std::atomic_ref<DWORD>(*p).load(std::memory_order_acquire);
  }
  void Store(size_t at, DWORD v) {
    auto* p = reinterpret_cast<DWORD*>(static_cast<unsigned char*>(m_area.GetBuffer()) + at);
    std::atomic_ref<DWORD>(*p).store(v, std::memory_order_release);
  }

  CFFMServer m_area;
  nxplat::UniqueHandle m_event;
};

constexpr stMonitorRequest kReadCardType{16, {0xF2, 0x1C, 0, 0}};

class MonitorChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("NX4K_CLOCK_SPEED", "20", 0);
    ASSERT_TRUE(nxsim::Configure("cards=1;type=0x7320"));
    UseLogFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    card = std::make_unique<CardInProcess>(true);
    ASSERT_TRUE(card->Open());
  }
  void TearDown() override {
    channel.Stop();
    card.reset();
  }
  void StartAndConnect() {
    ASSERT_TRUE(channel.Start(0, card->board()));
    client = std::make_unique<ChannelClient>();
    ASSERT_TRUE(client->ok());
  }

  std::unique_ptr<CardInProcess> card;
  CMonitorChannel channel;
  std::unique_ptr<ChannelClient> client;
};

// A register read is answered with the value read; a wake-up without a new request
// answers the same result with the status words read afresh, and logs its line.
TEST_F(MonitorChannelTest, AnswersARegisterReadAndRepeatsItsResult) {
  StartAndConnect();
  stMonitorReply reply{};
  ASSERT_TRUE(client->Ask(kReadCardType, &reply));
  EXPECT_EQ(reply.uiResult, 0x7320u);
  EXPECT_EQ(reply.uiStatus, Bar3(0x14));
  EXPECT_EQ(reply.uiTsStatus, Bar3(0x16C));

  // The line follows the reply.
  ASSERT_TRUE(Eventually([&] { return ServedLines() == 1; }));
  client->Wake();
  ASSERT_TRUE(Eventually([&] { return ServedLines() == 2; }));
  ASSERT_TRUE(client->AwaitReply(&reply));
  EXPECT_EQ(reply.uiResult, 0x7320u);
  EXPECT_TRUE(LogText().find("request of 12 bytes refused") != std::string::npos);

  char line[160];
  std::snprintf(line, sizeof line,
                "Nx4400 MonitorHander:Card 0 ch 0 TsStatus   %4x ch 1 TsStatus      0  Status   %4x     Cap 0  "
                "Send 0  Diff 0\n",
                reply.uiTsStatus, reply.uiStatus);
  EXPECT_EQ(CountOf(LogText(), line), 2u) << LogText();
}

struct RecordCase {
  const char* name;
  DWORD dwSignature, dwFlag, dwSize;
  stMonitorRequest request;
  bool runs;      // the command runs (it writes 0x66 to FPGA register 0x24)
  UINT uiResult;  // the reply's first word
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTable : public MonitorChannelTest, public ::testing::WithParamInterface<RecordCase> {};

// Each case follows a register read (result 0x7320) with FPGA register 0x24 at 0.
TEST_P(RecordTable, RunsOnlyAWholeRequestToRun) {
  const RecordCase& c = GetParam();
  StartAndConnect();
  stMonitorReply reply{};
  ASSERT_TRUE(nxsim::WriteBar(0, 3, 0x24, 0));
  ASSERT_TRUE(client->Ask(kReadCardType, &reply));
  ASSERT_EQ(reply.uiResult, 0x7320u);

  unsigned char data[CMonitorChannel::kReceiveBufferSize] = {};
  std::memcpy(data, &c.request, sizeof c.request);
  client->Post(c.dwSignature, c.dwFlag, c.dwSize, data, sizeof data);
  client->Wake();
  ASSERT_TRUE(client->AwaitReply(&reply)) << "every wake-up is answered";
  EXPECT_EQ(reply.uiResult, c.uiResult);
  EXPECT_EQ(Bar3(0x24), c.runs ? 0x66u : 0u);
}

constexpr stMonitorRequest kWrite66{16, {0xF1, 0x24, 0x66, 0}};

INSTANTIATE_TEST_SUITE_P(
    Records, RecordTable,
    ::testing::Values(
        RecordCase{"Run", kFFMSignature, 1, 20, kWrite66, true, 0x66},
        RecordCase{"LongerRecordRuns", kFFMSignature, 1, 4096, kWrite66, true, 0x66},
        RecordCase{"OtherRequestCode", kFFMSignature, 1, 20, {15, {0xF1, 0x24, 0x66, 0}}, false, 0x7320},
        RecordCase{"Empty", kFFMSignature, 1, 0, kWrite66, false, 0x7320},
        RecordCase{"ShorterThanARequest", kFFMSignature, 1, 19, kWrite66, false, 0x7320},
        RecordCase{"LongerThanTheBuffer", kFFMSignature, 1, 4097, kWrite66, false, 0x7320},
        RecordCase{"LongerThanTheArea", kFFMSignature, 1, 0xFFFFFFFF, kWrite66, false, 0x7320},
        RecordCase{"NoRecord", kFFMSignature, 0, 20, kWrite66, false, 0x7320},
        RecordCase{"ForeignSignature", 0x1211DBFE, 1, 20, kWrite66, false, 0x7320},
        // A command board support refuses keeps its record's own result word.
        RecordCase{"FpgaOffsetOutside", kFFMSignature, 1, 20, {16, {0xF1, 0x1000, 0x66, 0xABCD}}, false, 0xABCD},
        RecordCase{"PlxOffsetOutside", kFFMSignature, 1, 20, {16, {0xE1, 0x200, 0x66, 0x1234}}, false, 0x1234}),
    [](const ::testing::TestParamInfo<RecordCase>& i) { return std::string(i.param.name); });

// A second server in this process stands for another process's: stopping one sets only
// its own stop event, so no thread wakes to serve (the record posted stays as it is) and
// the other keeps answering.
TEST_F(MonitorChannelTest, StopWakesNoOtherServer) {
  CMonitorChannel other;
  ASSERT_TRUE(other.Start(0, card->board()));
  StartAndConnect();
  stMonitorReply reply{};
  ASSERT_TRUE(client->Ask(kReadCardType, &reply));
  ASSERT_TRUE(Eventually([&] { return ServedLines() == 1; }));

  const stMonitorRequest pending = kWrite66;
  client->Post(0, 1, 20, &pending, sizeof pending);  // a record no server may touch
  const std::string before = client->Bytes(64);
  channel.Stop();
  EXPECT_EQ(channel.IsRunning(), FALSE);
  EXPECT_EQ(client->Bytes(64), before);
  EXPECT_EQ(ServedLines(), 1u);

  ASSERT_TRUE(client->Ask(kWrite66, &reply));
  EXPECT_EQ(reply.uiResult, 0x66u);
  other.Stop();
  EXPECT_EQ(other.IsRunning(), FALSE);
}

// Without its area the thread still wakes and logs; nothing is read or written.
TEST_F(MonitorChannelTest, ThreadWithoutItsAreaStillLogsEachWake) {
  struct Blocker {  // something that is not an area where the area's object would be
    const std::filesystem::path path = std::filesystem::path(nxplat::NamespaceRoot()) / "mapping-MAP_NX4400II_Read_0";
    Blocker() { std::filesystem::create_directories(path); }
    ~Blocker() { std::filesystem::remove_all(path); }
  } blocker;
  ASSERT_TRUE(channel.Start(0, card->board()));
  EXPECT_TRUE(LogText().find("CMonitorChannel card 0: area MAP_NX4400II_Read_0 not created") != std::string::npos);
  nxplat::UniqueHandle event(nxplat::OpenNamedEvent("Global\\Event_NX4400II_Read_0"));
  ASSERT_TRUE(event);
  nxplat::SignalEvent(event.get());
  EXPECT_TRUE(Eventually([] { return ServedLines() == 1; }));
}

// ---- other processes ------------------------------------------------------------------------------

nxtest::ChildProcess Child(const std::string& role) {
  return nxtest::ChildProcess::ThisProgram("MonitorChannelChild.Main", {std::string(kRole) + "=" + role},
                                           nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput);
}

// A client process posts a command through the named area and event and reads the reply.
TEST_F(MonitorChannelTest, ClientInAnotherProcessIsAnswered) {
  ASSERT_TRUE(channel.Start(0, card->board()));
  auto child = Child("client");
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Expect("reply "), "reply 5a " + std::to_string(Bar3(0x14)) + " " + std::to_string(Bar3(0x16C)));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Bar3(0x24), 0x5Au);
}

// Two processes serve one card. Whichever stops first, its stop ends at once, and the
// other goes on answering until it stops in its turn.
TEST_F(MonitorChannelTest, TwoProcessesServeOneCardAndStopApart) {
  StartAndConnect();
  stMonitorReply reply{};
  for (const bool childStopsFirst : {true, false}) {
    SCOPED_TRACE(childStopsFirst ? "the other process stops first" : "this process stops first");
    if (!channel.IsRunning()) {
      ASSERT_TRUE(channel.Start(0, card->board()));
    }
    auto server = Child("server");
    ASSERT_EQ(server.Expect("serving"), "serving");
    for (UINT v = 1; v <= 4; ++v) {
      ASSERT_TRUE(client->Ask({16, {0xF1, 0x24, v, 0}}, &reply));
      EXPECT_EQ(reply.uiResult, v);
    }
    if (childStopsFirst) {
      server.Send("stop");
      EXPECT_EQ(server.Expect("stopped"), "stopped");
      EXPECT_EQ(server.Wait(), 0);
      ASSERT_TRUE(client->Ask({16, {0xF1, 0x24, 0x77, 0}}, &reply));
      EXPECT_EQ(reply.uiResult, 0x77u);
      channel.Stop();
    } else {
      channel.Stop();
      ASSERT_TRUE(client->Ask({16, {0xF1, 0x24, 0x78, 0}}, &reply));
      EXPECT_EQ(reply.uiResult, 0x78u) << "the other process answers alone";
      server.Send("stop");
      EXPECT_EQ(server.Expect("stopped"), "stopped");
      EXPECT_EQ(server.Wait(), 0);
    }
  }
}

// The other process of the tests above.
TEST(MonitorChannelChild, Main) {
  const char* role = std::getenv(kRole);
  if (!role) GTEST_SKIP() << "runs only as a child of the cross-process tests";
  UseLogFolder(role);
  if (std::string(role) == "client") {
    ChannelClient client;
    ASSERT_TRUE(client.ok());
    stMonitorReply reply{};
    ASSERT_TRUE(client.Ask({16, {0xF1, 0x24, 0x5A, 0}}, &reply));
    std::printf("reply %x %u %u\n", reply.uiResult, reply.uiStatus, reply.uiTsStatus);
    std::fflush(stdout);
    return;
  }
  ASSERT_EQ(std::string(role), "server");
  CardInProcess card(false);
  ASSERT_TRUE(card.Open());
  CMonitorChannel channel;
  ASSERT_TRUE(channel.Start(0, card.board()));
  std::printf("serving\n");
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line) && line != "stop") {
  }
  channel.Stop();
  std::printf("stopped\n");
  std::fflush(stdout);
}

}  // namespace
