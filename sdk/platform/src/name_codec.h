// How object names become file names under the namespace root. Internal to the
// platform library.
#pragma once

#include <string>
#include <string_view>

namespace nxplat::detail {

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view data);

// The file name of a named object: the kind word, '-', then the name with every byte
// outside [A-Za-z0-9_-] written as %XX. The result is one path component that cannot
// be "." or ".." or hold a '/', and two different names never share it. A name whose
// escaped form would not fit in one component becomes the kind word, '=' and the
// SHA-256 of the name ('=' never occurs in an escaped name).
std::string ObjectFileName(std::string_view kindWord, std::string_view name);

// The kind words of the objects' file names, one per kind of object.
inline constexpr char kMutexWord[] = "mutex";
inline constexpr char kEventWord[] = "event";
inline constexpr char kMappingWord[] = "mapping";

// Whether a file name below the root is one ObjectFileName gives with one of the kind
// words (the guard, the simulated card's stored memories and anything else are not).
bool IsObjectFileName(std::string_view fileName);

}  // namespace nxplat::detail
