// Programs started in namespaces of their own (util-linux's /usr/bin/unshare), for tests of what a
// process sees of the others from there: no /proc, another time, another pid namespace.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace nxtest {

enum class Namespace {
  EmptyProc,     // a mount namespace with an empty tmpfs over /proc
  ShiftedClock,  // a time namespace whose boot time runs 100000 s ahead (so do the
                 // start times /proc shows)
  OwnPid,        // a pid namespace of its own, the program its process 1
};

inline const char* NamespaceName(Namespace kind) {
  switch (kind) {
    case Namespace::EmptyProc: return "an empty /proc";
    case Namespace::ShiftedClock: return "another time namespace";
    case Namespace::OwnPid: return "a pid namespace of its own";
  }
  return "?";
}

// The command line that runs a program (the words that follow) in such a namespace, as
// root, or else as root of a user namespace of its own; empty when neither can be made
// here (the test then says so and skips).
inline std::vector<std::string> InNamespace(Namespace kind) {
  std::vector<std::string> words;
  switch (kind) {
    case Namespace::EmptyProc:  // (without_proc.h: what the sanitizers need there)
      // clang-format off
      words = {"--mount", "--propagation", "private",
               "/bin/sh", "-c", "mount -t tmpfs nx-no-proc /proc && exec \"$0\" \"$@\""};
      // clang-format on
      break;
    case Namespace::ShiftedClock: words = {"--time", "--boottime", "100000"}; break;
    case Namespace::OwnPid: words = {"--pid", "--fork", "--kill-child"}; break;
  }
  for (const bool asUser : {false, true}) {
    std::vector<std::string> command{"/usr/bin/unshare"};
    if (asUser) command.insert(command.end(), {"--user", "--map-root-user"});
    command.insert(command.end(), words.begin(), words.end());
    std::vector<std::string> probe = command;
    probe.push_back("/bin/true");
    ChildProcess tried(probe, {}, 0);
    if (tried.started() && tried.Wait() == 0) return command;
  }
  return {};
}

// `program` run through `prefix` (as InNamespace gave it).
inline std::vector<std::string> Prefixed(std::vector<std::string> prefix, const std::vector<std::string>& program) {
  prefix.insert(prefix.end(), program.begin(), program.end());
  return prefix;
}

}  // namespace nxtest
