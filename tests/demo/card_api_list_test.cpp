// The demo's one list of the exports (CardApiList.h) against the SDK's public header and
// the library's version script: the same names both ways, each row's parameters as the
// header declares them, and its arguments the parameters in order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "CardApiList.h"

namespace {

// Every row's export returns BOOL and takes the row's parameter types.
#define NX_CARD_EXPORT(family, name, params, args) \
  static_assert(std::is_same_v<decltype(&Corvane_##family##_##name), BOOL(NX4K_CALL*) params>, #name);
NX_CARD_EXPORTS(NX_CARD_EXPORT)
#undef NX_CARD_EXPORT

struct Row {
  std::string name;  // the export's
  std::string params, args;
};

#define NX_CARD_EXPORT(family, name, params, args) Row{"Corvane_" #family "_" #name, #params, #args},
const std::vector<Row> kRows = {NX_CARD_EXPORTS(NX_CARD_EXPORT)};
#undef NX_CARD_EXPORT

std::string FileText(const char* path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// C tokens, so that spacing and line breaks do not count.
std::vector<std::string> Tokens(const std::string& text) {
  static const std::regex token(R"(\w+|[^\s\w])");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

std::set<std::string> RowNames() {
  std::set<std::string> names;
  for (const Row& row : kRows) names.insert(row.name);
  return names;
}

// The names of a that b lacks.
std::vector<std::string> Lacking(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::vector<std::string> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
  return out;
}

TEST(CardApiList, RowsAreTheHeadersDeclarations) {
  const std::string header = FileText(NX_PUBLIC_HEADER);
  std::map<std::string, std::string> declared;  // name -> parameter list
  const std::regex declaration(R"(NX4K_API\s+BOOL\s+NX4K_CALL\s+(Corvane_\w+)\s*(\([^)]*\)))");
  for (auto it = std::sregex_iterator(header.begin(), header.end(), declaration); it != std::sregex_iterator(); ++it)
    declared[(*it)[1]] = (*it)[2];
  ASSERT_EQ(declared.size(), 77u);

  EXPECT_EQ(kRows.size(), RowNames().size()) << "a row is there twice";
  std::set<std::string> names;
  for (const auto& [name, params] : declared) names.insert(name);
  EXPECT_THAT(Lacking(names, RowNames()), ::testing::IsEmpty()) << "declared, but no row";
  EXPECT_THAT(Lacking(RowNames(), names), ::testing::IsEmpty()) << "a row, but not declared";
  for (const Row& row : kRows) {
    auto it = declared.find(row.name);
    if (it == declared.end()) continue;
    EXPECT_EQ(Tokens(row.params), Tokens(it->second)) << row.name;
  }
}

TEST(CardApiList, NamesAreTheVersionScriptsExports) {
  std::set<std::string> exported;
  std::ifstream script(NX_VERSION_SCRIPT);
  bool bGlobal = false;
  for (std::string line; std::getline(script, line);) {
    const std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty()) continue;
    if (tokens[0] == "global" || tokens[0] == "local") bGlobal = tokens[0] == "global";
    else if (bGlobal && tokens.size() == 2 && tokens[1] == ";") exported.insert(tokens[0]);
  }
  ASSERT_FALSE(exported.empty());
  EXPECT_THAT(Lacking(exported, RowNames()), ::testing::IsEmpty()) << "exported, but no row";
  EXPECT_THAT(Lacking(RowNames(), exported), ::testing::IsEmpty()) << "a row, but not exported";
}

TEST(CardApiList, ArgumentsAreTheParametersInOrder) {
  for (const Row& row : kRows) {
    // A parameter's name is the word before each ',' and the closing ')'.
    const std::vector<std::string> params = Tokens(row.params);
    std::vector<std::string> names = {"("};
    for (size_t i = 1; i < params.size(); ++i)
      if (params[i] == "," || params[i] == ")") names.insert(names.end(), {params[i - 1], params[i]});
    EXPECT_EQ(Tokens(row.args), names) << row.name;
  }
}

}  // namespace
