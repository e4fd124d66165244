// Another process for tests that need one: a helper program or this test program again.
// Its standard output (and, when asked, standard error) comes back line by line; it can be
// sent lines on its standard input. Killed and reaped when the object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <nxplatform/system.h>

extern char** environ;

namespace nxtest {

class ChildProcess {
 public:
  // What goes through pipes: standard output (else it is inherited), standard error too
  // (through the same pipe), standard input (Send).
  enum Pipes : unsigned { kOutput = 1, kErrors = 2, kInput = 4 };

  // args[0] is the program; env: "NAME=value" settings that replace the test's own, and
  // "NAME" alone for one the child goes without.
  explicit ChildProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        unsigned pipes = kOutput) {
    if (args.empty()) return;
    signal(SIGPIPE, SIG_IGN);
    const bool input = pipes & kInput, output = pipes & (kOutput | kErrors), errors = pipes & kErrors;
    int toChild[2] = {-1, -1}, fromChild[2] = {-1, -1};
    if (input && pipe2(toChild, O_CLOEXEC) != 0) return;
    if (output && pipe2(fromChild, O_CLOEXEC) != 0) {
      CloseBoth(toChild);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    if (output) posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    if (errors) posix_spawn_file_actions_adddup2(&actions, fromChild[1], 2);
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> vars;
    for (const std::string& x : env)
      if (x.find('=') != std::string::npos) vars.push_back(x);
    for (char** e = environ; *e; ++e) {
      const std::string v(*e);
      const std::string name = v.substr(0, v.find('='));
      bool replaced = false;
      for (const std::string& x : env) replaced |= x == name || x.compare(0, name.size() + 1, name + "=") == 0;
      if (!replaced) vars.push_back(v);
    }
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (posix_spawn(&m_pid, all[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (input) close(toChild[0]);
    if (output) close(fromChild[1]);
    m_in = toChild[1];
    m_out = fromChild[0];
  }

  // This test program again, running only the given test (where a role variable tells it
  // what to do).
  static ChildProcess ThisProgram(const std::string& test, const std::vector<std::string>& env,
                                  unsigned pipes = kOutput) {
    return ChildProcess({nxplat::HostProgramPath(), "--gtest_filter=" + test}, env, pipes);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    Kill();
    Wait();
    if (m_in >= 0) close(m_in);
    if (m_out >= 0) close(m_out);
  }

  bool started() const { return m_pid > 0; }
  // The child's process id until Wait has reaped it, then -1.
  pid_t pid() const { return m_pid; }

  // The next line, or "" when none comes within the bound.
  std::string ReadLine(int timeoutMs = 20000) { return Expect("", timeoutMs); }

  // The next line that starts with the prefix (others are skipped: the test framework's
  // own), or "" when none comes within the bound.
  std::string Expect(const std::string& prefix, int timeoutMs = 60000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t newline = m_buffer.find('\n');
      if (newline != std::string::npos) {
        std::string line = m_buffer.substr(0, newline);
        m_buffer.erase(0, newline + 1);
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
        continue;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{m_out, POLLIN, 0};
      if (m_out < 0 || left <= 0 || poll(&p, 1, int(left)) <= 0) return "";
      char chunk[512];
      const ssize_t n = read(m_out, chunk, sizeof chunk);
      if (n <= 0) return "";
      m_buffer.append(chunk, size_t(n));
    }
  }

  void Send(const std::string& line) {
    if (m_in < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = write(m_in, text.data(), text.size());
  }

  void Kill() {
    if (m_pid > 0) kill(m_pid, SIGKILL);
  }

  // Whether the child has ended; it is not reaped, so Wait still gives its status.
  bool Ended() const {
    if (m_pid <= 0) return true;
    siginfo_t info{};
    return waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == m_pid;
  }

  // The exit code, -signal when a signal ended it, -1000 when it did not run.
  int Wait() {
    if (m_pid <= 0) return -1000;
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  static void CloseBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) close(fds[i]);
  }

  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  std::string m_buffer;
};

}  // namespace nxtest
