// Soak: two simulated cards with capture and playback on both, in four processes, for a
// set time at a set clock speed. This process opens both cards first in the system and
// watches; each child joins one card and either reads its video and audio capture rings
// or writes its video and audio playback rings, every frame different. At the end it
// prints, per card and stream, the frames moved, the frames the card could not store
// (overruns), what the library lost or delivered twice, stale frames, failed calls, and
// the protocol violations the simulated card counted.
//
//   nx_soak [seconds=600] [clock speed=1]
//
// SIGINT or SIGTERM ends a run early, without a report, and leaves nothing behind: the
// watcher tells its workers (SIGTERM), each of which leaves its loop (or its open, once
// that returns), closes its card and ends through exit; it reaps them (one not ended 10 s
// later is killed, as a last resort), closes its own cards and ends through exit too,
// with status 128 + the signal's number (130 for SIGINT, 143 for SIGTERM), as a shell
// reports a signal. Ending through exit, every process lets go of what it still holds,
// so the namespace root keeps only the guard and the stored images. A signal that comes
// while the watcher opens its cards ends it once the open in progress returns. A worker
// whose watcher is gone, even killed outright, ends the same way.
//
// Run by hand: a run at 1x takes the time it is given. The test suite only interrupts one.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>

#include "FpgaCardModel.h"
#include "SimControl.h"
#include "child_process.h"
#include "nxplatform/clock.h"
#include "nxplatform/system.h"
#include "stream_card.h"

namespace {

constexpr LONGLONG kFrame = 400000;  // PAL frame, audio frame
constexpr size_t kVideoBytes = 829440;
constexpr size_t kAudioWords = 1920;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A worker's end asked by a signal: SIGTERM (its watcher's word, or its parent-death
// signal) or SIGINT (a terminal's Ctrl-C reaches the whole process group). Its number.
volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int sig) { g_stopSignal = sig; }

// True once a signal asked a worker to end, or the parent has written "stop" on standard
// input or closed it.
bool StopAsked() {
  if (g_stopSignal) return true;
  pollfd p{0, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return false;
  char buffer[64];
  const ssize_t n = read(0, buffer, sizeof buffer);
  return n <= 0 || std::string(buffer, size_t(n)).find("stop") != std::string::npos;
}

// ---- ending early ----------------------------------------------------------------------------

// The handler of SIGINT and SIGTERM tells the workers to end itself (SIGTERM): the signal
// may go to any of the watcher's threads (the library's too), while the main thread waits
// in a read of a worker's output (an ended worker's pipe ends that read) or through the
// set time (the wake pipe ends that). The main thread then reaps them. A worker that does
// not end within kGraceSeconds is killed (SIGALRM's handler), so that the watcher still
// ends; what that one held stays until the next first use of the root.
volatile sig_atomic_t g_endSignal = 0;
constexpr size_t kWorkers = 4;
constexpr unsigned kGraceSeconds = 10;
// 0: none, or done with (it has reported, or ended: a zombie until reaped, whose id is
// not reused meanwhile), so that the handlers never signal another process.
std::atomic<pid_t> g_workers[kWorkers];
static_assert(std::atomic<pid_t>::is_always_lock_free);
// The watcher, in the process that keeps the run's own namespace folder (0 elsewhere).
std::atomic<pid_t> g_watcher{0};
int g_wake[2] = {-1, -1};

volatile sig_atomic_t g_graceStarted = 0;

void OnEndSignal(int sig) {
  const int saved = errno;
  if (!g_endSignal) g_endSignal = sig;
  if (const pid_t watcher = g_watcher.load(); watcher > 0) kill(watcher, sig);
  bool told = false;
  for (auto& worker : g_workers)
    if (const pid_t pid = worker.load(); pid > 0) told |= kill(pid, SIGTERM) == 0;
  // Their grace starts at the first word to them.
  if (told && !g_graceStarted) {
    g_graceStarted = 1;
    alarm(kGraceSeconds);
  }
  if (g_wake[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(g_wake[1], &byte, 1);
  }
  errno = saved;
}

// The last resort: the workers that have not ended by now are killed.
void OnGraceOver(int) {
  const int saved = errno;
  for (auto& worker : g_workers)
    if (const pid_t pid = worker.load(); pid > 0) kill(pid, SIGKILL);
  errno = saved;
}

bool Catch(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(sig, &action, nullptr) == 0;
}

bool CatchEndSignals() {
  return Catch(SIGINT, &OnEndSignal) && Catch(SIGTERM, &OnEndSignal) && Catch(SIGALRM, &OnGraceOver);
}

// Waits out the run's time; false when a signal ended it first.
bool RunFor(int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!g_endSignal) {
    const long long left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return true;
    pollfd p{g_wake[0], POLLIN, 0};
    poll(&p, 1, int(std::min(left, 60000LL)));
  }
  return false;
}

nxsim::StreamRecord Record(uint32_t card) {
  uint32_t field = 0;
  nxsim::ReadBar(card, 3, 0x18, &field);  // the model catches up first
  nxsim::StreamRecord record{};
  nxsim::ReadStreamRecord(card, &record);
  return record;
}

// ---- the children ------------------------------------------------------------------------------

// Reads both capture rings of a card as frames come; counts the gaps in the frame numbers
// (video) and stamps (audio) and the frames the card could not store meanwhile.
int Capture(UINT uiCard) {
  CStreamCard card(uiCard, false);
  if (!card.ok) return 2;
  if (g_stopSignal) return 128 + g_stopSignal;  // told while it opened
  CIoCardMainFunc& main = *card.main;
  std::vector<uint8_t> video(kVideoBytes);
  std::vector<ULONG> audio(kAudioWords);
  LONGLONG ts = 0;
  // From empty rings on, so that every frame lost from here is counted from here.
  UINT status = 0;
  while (!g_stopSignal && ((main.GetVideoCaptureBufferStatus(0, &status) && status != 1) ||
                           (main.GetAudioCaptureBufferStatus(0, &status) && status != 1))) {
    main.ReadOneVideoFrame(0, &ts, video.data());
    main.ReadOneAudioFrame(0, &ts, audio.data());
  }
  const nxsim::StreamRecord before = Record(uiCard);
  Say("READY");
  uint64_t videoFrames = 0, audioFrames = 0, videoGaps = 0, audioGaps = 0, repeats = 0, failures = 0;
  int64_t lastNumber = -1, lastAudio = -1;
  while (!StopAsked()) {
    bool moved = false;
    UINT status = 1;
    // Only this process reads the ring: a read after a status that showed a frame must
    // deliver one.
    if (main.GetVideoCaptureBufferStatus(0, &status) && status != 1) {
      if (main.ReadOneVideoFrame(0, &ts, video.data())) {
        moved = true;
        ++videoFrames;
        uint32_t number = 0;
        std::memcpy(&number, video.data(), 4);
        if (lastNumber >= 0 && int64_t(number) <= lastNumber) ++repeats;
        else if (lastNumber >= 0) videoGaps += uint64_t(number - lastNumber - 1);
        lastNumber = number;
      } else {
        ++failures;
      }
    }
    if (main.GetAudioCaptureBufferStatus(0, &status) && status != 1) {
      if (main.ReadOneAudioFrame(0, &ts, audio.data())) {
        moved = true;
        ++audioFrames;
        if (lastAudio >= 0 && ts <= lastAudio) ++repeats;
        else if (lastAudio >= 0) audioGaps += uint64_t((ts - lastAudio) / kFrame - 1);
        lastAudio = ts;
      } else {
        ++failures;
      }
    }
    if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // Told by a signal: the watcher reads no report then.
  if (g_stopSignal) return 128 + g_stopSignal;
  const nxsim::StreamRecord after = Record(uiCard);
  std::ostringstream out;
  out << "STATS capture " << uiCard << " video " << videoFrames << " videoGaps " << videoGaps << " videoOverruns "
      << after.overruns[nxsim::kVideoCapture0] - before.overruns[nxsim::kVideoCapture0] << " audio " << audioFrames
      << " audioGaps " << audioGaps << " audioOverruns "
      << after.overruns[nxsim::kAudioCapture0] - before.overruns[nxsim::kAudioCapture0] << " repeats " << repeats
      << " failures " << failures;
  Say(out.str());
  return 0;
}

// Writes both playback rings of a card, one frame a frame ahead of air, every frame
// different; reports what was accepted and the sum of its checksums.
int Playback(UINT uiCard) {
  CStreamCard card(uiCard, false);
  if (!card.ok) return 2;
  if (g_stopSignal) return 128 + g_stopSignal;  // told while it opened
  CIoCardMainFunc& main = *card.main;
  std::vector<uint8_t> video(kVideoBytes);
  for (size_t i = 0; i < video.size(); ++i) video[i] = static_cast<uint8_t>(16 + (i * 7 + uiCard) % 200);
  std::vector<ULONG> audio(kAudioWords);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = ULONG(i * 2654435761u);
  // A second ahead: the first frames are on the card long before they are due.
  LONGLONG videoTime = card.FrameTimeAhead(25);
  // The card plays audio one field after its stamp: stamped a field early, it goes with
  // the video frame.
  LONGLONG audioTime = videoTime - 200000;
  Say("READY");
  uint64_t videoFrames = 0, audioFrames = 0, videoSum = 0, audioSum = 0, failures = 0, behind = 0;
  uint64_t lateSeen = Record(uiCard).air[nxsim::kVideoPlayback0].late;
  uint32_t tag = 0, anchoredAt = 0;
  while (!StopAsked()) {
    bool moved = false;
    UINT status = 2;
    // A writer the machine held up (the card played its frames late) starts a second
    // ahead again, as a client keeping to the card's clock does, once the frames it had
    // written are through; the stamps still only grow.
    if (tag >= anchoredAt + 50) {
      const uint64_t late = Record(uiCard).air[nxsim::kVideoPlayback0].late;
      if (late != lateSeen) {
        lateSeen = late;
        anchoredAt = tag;
        ++behind;
        videoTime = card.FrameTimeAhead(25);
        audioTime = videoTime - 200000;
      }
    }
    // Only this process writes the ring: a write after a status that showed room must
    // be taken.
    if (main.GetVideoPlaybackBufferStatus(0, &status) && status != 2) {
      std::memcpy(video.data() + 16, &tag, 4);
      if (main.WriteOneVideoFrame(0, videoTime, video.data())) {
        moved = true;
        ++videoFrames;
        videoSum += nxsim::FrameChecksum(video.data(), uint32_t(kVideoBytes));
        videoTime += kFrame;
        ++tag;
      } else {
        ++failures;
      }
    }
    if (main.GetAudioPlaybackBufferStatus(0, &status) && status != 2) {
      audio[0] = tag;
      if (main.WriteOneAudioFrame(0, audioTime, audio.data())) {
        moved = true;
        ++audioFrames;
        audioSum += nxsim::FrameChecksum(reinterpret_cast<const uint8_t*>(audio.data()), uint32_t(kAudioWords * 4));
        audioTime += kFrame;
      } else {
        ++failures;
      }
    }
    if (!moved) std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  if (g_stopSignal) return 128 + g_stopSignal;
  uint64_t videoStale = 0, audioStale = 0;
  main.GetVideoPlaybackStaleFrames(0, &videoStale);
  main.GetAudioPlaybackStaleFrames(0, &audioStale);
  std::ostringstream out;
  out << "STATS playback " << uiCard << " video " << videoFrames << " videoSum " << videoSum << " audio " << audioFrames
      << " audioSum " << audioSum << " stale " << videoStale + audioStale << " failures " << failures << " behind "
      << behind;
  Say(out.str());
  return 0;
}

// ---- the watcher ---------------------------------------------------------------------------------

std::map<std::string, uint64_t> Fields(const std::string& line) {
  std::map<std::string, uint64_t> out;
  std::istringstream in(line);
  std::string word, kind;
  in >> word >> kind >> word;  // STATS kind card
  std::string key;
  while (in >> key) {
    uint64_t value = 0;
    in >> value;
    out[key] = value;
  }
  return out;
}

using Workers = std::vector<std::unique_ptr<nxtest::ChildProcess>>;

// Tells the workers not yet reaped to end (SIGTERM) and reaps them; one that has not ended
// within kGraceSeconds is killed, as a last resort.
void EndWorkers(Workers& children) {
  bool any = false;
  for (auto& child : children)
    if (child->pid() > 0) any |= kill(child->pid(), SIGTERM) == 0;
  if (!any) return;
  alarm(kGraceSeconds);
  for (size_t i = 0; i < children.size(); ++i) {
    const pid_t pid = children[i]->pid();
    if (pid <= 0) continue;
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    g_workers[i] = 0;  // ended, not yet reaped
    children[i]->Wait();
  }
  alarm(0);
}

int Watch(int seconds, double speed) {
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return 2;
  // Said before the first use of the namespace root: from here on a signal finds the
  // watcher opening its cards.
  std::printf("soak: opening 2 cards at clock speed %g\n", speed);
  std::fflush(stdout);
  // A card's first open brings it up (seconds at the normal speed): a signal meanwhile
  // ends the run once that open returns.
  CStreamCard card0(0, true);
  if (g_endSignal) return 2;
  CStreamCard card1(1, true);
  if (g_endSignal) return 2;
  if (!card0.ok || !card1.ok) {
    Say("cards did not open");
    return 2;
  }
  const nxsim::StreamRecord start[2] = {Record(0), Record(1)};
  const std::string self = nxplat::HostProgramPath();
  const std::string watcher = std::to_string(getpid());
  Workers children;
  // Every way out from here ends the workers so that they let go of what they hold,
  // before the children's own destructors (which would kill them outright) and before
  // the watcher closes its cards.
  struct Ender {
    Workers& children;
    ~Ender() { EndWorkers(children); }
  } ender{children};
  for (const char* role : {"capture", "playback"})
    for (const char* c : {"0", "1"}) {
      children.push_back(std::make_unique<nxtest::ChildProcess>(
          std::vector<std::string>{self, "--role", role, c, watcher}, std::vector<std::string>{},
          nxtest::ChildProcess::kOutput | nxtest::ChildProcess::kInput));
      g_workers[children.size() - 1] = children.back()->pid();
    }
  if (g_endSignal) return 2;  // perhaps before the handler knew of every worker: Ender tells them
  for (auto& child : children) {
    if (child->Expect("READY", 60000).empty()) {
      if (!g_endSignal) Say("a child did not start");
      return 2;
    }
  }
  std::printf("soak: 2 cards, 4 processes, %d s at clock speed %g\n", seconds, speed);
  std::fflush(stdout);
  if (!RunFor(seconds)) return 2;
  for (auto& child : children) child->Send("stop");
  std::vector<std::string> stats;
  for (size_t i = 0; i < children.size(); ++i) {
    stats.push_back(children[i]->Expect("STATS", 60000));
    g_workers[i] = 0;
    children[i]->Wait();
    if (stats.back().empty()) {
      if (!g_endSignal) Say("a child did not report");
      return 2;
    }
  }
  // What was committed goes on air within eight frames.
  for (CStreamCard* card : {&card0, &card1}) {
    UINT status = 0;
    for (int i = 0; i < 2000 && !g_endSignal; ++i) {
      UINT audioStatus = 0;
      card->main->GetVideoPlaybackBufferStatus(0, &status);
      card->main->GetAudioPlaybackBufferStatus(0, &audioStatus);
      if (status == 1 && audioStatus == 1) break;
      nxplat::SleepMs(10);
    }
  }
  if (g_endSignal) return 2;
  uint64_t lost = 0, violations = 0;
  for (uint32_t c = 0; c < 2; ++c) {
    const nxsim::StreamRecord end = Record(c);
    const auto capture = Fields(stats[c]);
    const auto play = Fields(stats[2 + c]);
    const uint64_t videoLost = capture.at("videoGaps") > capture.at("videoOverruns")
                                   ? capture.at("videoGaps") - capture.at("videoOverruns")
                                   : 0;
    const uint64_t audioLost = capture.at("audioGaps") > capture.at("audioOverruns")
                                   ? capture.at("audioGaps") - capture.at("audioOverruns")
                                   : 0;
    const auto& va = end.air[nxsim::kVideoPlayback0];
    const auto& vs = start[c].air[nxsim::kVideoPlayback0];
    const auto& aa = end.air[nxsim::kAudioPlayback0];
    const auto& as = start[c].air[nxsim::kAudioPlayback0];
    const uint64_t videoAired = va.frames - vs.frames, audioAired = aa.frames - as.frames;
    const bool videoSame = va.checksumSum - vs.checksumSum == play.at("videoSum");
    const bool audioSame = aa.checksumSum - as.checksumSum == play.at("audioSum");
    const uint64_t v = end.violations.releaseWithoutLock + end.violations.releaseOnEmpty + end.violations.commitToFull +
                       end.violations.dmaIntoOnAir;
    std::printf(
        "card %u capture:  video %llu frames (%llu the card could not store, %llu lost), audio %llu frames "
        "(%llu not stored, %llu lost), %llu delivered twice, %llu failed reads\n",
        c, (unsigned long long)capture.at("video"), (unsigned long long)capture.at("videoOverruns"),
        (unsigned long long)videoLost, (unsigned long long)capture.at("audio"),
        (unsigned long long)capture.at("audioOverruns"), (unsigned long long)audioLost,
        (unsigned long long)capture.at("repeats"), (unsigned long long)capture.at("failures"));
    std::printf(
        "card %u playback: video %llu written, %llu on air (%llu late), frames %s; audio %llu written, %llu "
        "on air (%llu late), frames %s; %llu stale, %llu failed writes, %llu times behind\n",
        c, (unsigned long long)play.at("video"), (unsigned long long)videoAired,
        (unsigned long long)(va.late - vs.late), videoSame ? "the same" : "DIFFERENT",
        (unsigned long long)play.at("audio"), (unsigned long long)audioAired, (unsigned long long)(aa.late - as.late),
        audioSame ? "the same" : "DIFFERENT", (unsigned long long)play.at("stale"),
        (unsigned long long)play.at("failures"), (unsigned long long)play.at("behind"));
    std::printf("card %u violations: %llu\n", c, (unsigned long long)v);
    lost += videoLost + audioLost + capture.at("repeats") + (play.at("video") - videoAired) +
            (play.at("audio") - audioAired) + (videoSame ? 0 : 1) + (audioSame ? 0 : 1);
    violations += v;
  }
  std::printf("soak: %s, %llu violations\n", lost == 0 ? "none lost" : "FRAMES LOST", (unsigned long long)violations);
  std::fflush(stdout);
  return lost == 0 && violations == 0 ? 0 : 1;
}

// The watcher's run: its status, or 128 + the signal's number when a signal ended it early.
int RunWatcher(int seconds, double speed) {
  int rc = Watch(seconds, speed);
  alarm(0);
  if (const int sig = g_endSignal) {
    std::printf("soak: ended early by %s, its workers with it\n", strsignal(sig));
    std::fflush(stdout);
    rc = 128 + sig;
  }
  return rc;
}

// A run in a namespace folder of its own, removed once the watcher has ended: the watcher
// is a child of this process, since its end lets go of what it holds through the root (a
// walk that would make the folder again were it removed before). This process passes on
// the signals that end a run, and ends with the watcher's status.
int RunInOwnRoot(int seconds, double speed) {
  std::string pattern = (std::filesystem::temp_directory_path() / "nx4k-soak-XXXXXX").string();
  const char* dir = mkdtemp(pattern.data());
  if (!dir) {
    setenv("NX4K_NAMESPACE", "", 1);
    return RunWatcher(seconds, speed);
  }
  const std::string root = dir;
  setenv("NX4K_NAMESPACE", root.c_str(), 1);
  std::fflush(stdout);
  const pid_t watcher = fork();
  if (watcher == 0) return RunWatcher(seconds, speed);
  int status = 0;
  if (watcher > 0) {
    g_watcher = watcher;
    if (const int sig = g_endSignal) kill(watcher, sig);  // came before the handler knew it
    while (waitpid(watcher, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  if (watcher < 0) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--role") {
    // A worker ends through exit when told, so that it lets go of what it holds; a broken
    // pipe to a watcher gone fails its writes, not the worker.
    signal(SIGPIPE, SIG_IGN);
    if (!Catch(SIGTERM, &OnStopSignal) || !Catch(SIGINT, &OnStopSignal)) return 3;
    // It ends with its watcher, however the watcher goes: the kernel tells it (SIGTERM)
    // when the thread that started it ends (the watcher's main thread, which lasts as long
    // as the watcher). A watcher gone before this call has left it to another parent.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != pid_t(std::atoll(argv[4]))) return 3;
    const UINT card = UINT(std::atoi(argv[3]));
    return std::string(argv[2]) == "capture" ? Capture(card) : Playback(card);
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
  const double speed = argc > 2 ? std::atof(argv[2]) : 1.0;
  if (!CatchEndSignals()) return 2;
  // Settings every process of the run shares: the clock, two cards, a namespace of its own.
  setenv("NX4K_CLOCK_SPEED", std::to_string(speed).c_str(), 1);
  setenv("NX4K_SIM", "cards=2", 1);
  if (!std::getenv("NX4K_NAMESPACE")) return RunInOwnRoot(seconds, speed);
  return RunWatcher(seconds, speed);
}
