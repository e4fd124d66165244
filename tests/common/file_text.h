// A file's whole text, for tests that read what the library logged ("" when the file
// cannot be read).
#pragma once

#include <cstdio>
#include <string>

namespace nxtest {

inline std::string FileText(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

}  // namespace nxtest
