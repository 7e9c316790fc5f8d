// The command-line parsing shared by the host and the tool.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/runtime/options.h"

namespace tolp {
namespace {

// Keeps a parsed command line alive as a whole. `argv` points into the strings of `storage`, and
// table entries with a value point into the same characters, so `storage` must not change or go
// away while the table is read.
struct Parsed {
  std::vector<std::string> storage;
  std::vector<char*> argv;
  OptionTable table;
};

std::unique_ptr<Parsed> Parse(std::vector<std::string> args) {
  auto p = std::make_unique<Parsed>();
  p->storage = std::move(args);
  // The program name goes in before the pointers are taken, since inserting moves the strings. It
  // also shifts the arguments by one: the first is `storage[1]`.
  p->storage.insert(p->storage.begin(), "tolp2");
  for (auto& s : p->storage) p->argv.push_back(s.data());
  ParseCommandLine(static_cast<int>(p->argv.size()), p->argv.data(), p->table);
  return p;
}

// Valid only for an entry that carries text; 0 (not given) and -1 (given without text) are no
// addresses.
const char* Text(const Parsed& p, unsigned char c) {
  return reinterpret_cast<const char*>(p.table.entries[c]);
}

TEST(ParseCommandLine, NoArgumentsLeaveEverythingZero) {
  auto p = Parse({});
  for (auto e : p->table.entries) EXPECT_EQ(e, 0);
}

TEST(ParseCommandLine, LettersAndValues) {
  auto p = Parse({"-A", "/bfoo", "plain", "-c1", "-C2"});
  EXPECT_EQ(p->table.entries['a'], -1);
  EXPECT_EQ(p->table.entries['A'], 0);
  EXPECT_STREQ(Text(*p, 'b'), "foo");
  EXPECT_EQ(Text(*p, 'b'), p->storage[2].data() + 2);  // points into the argument itself
  EXPECT_STREQ(Text(*p, 'c'), "2");                    // a later argument wins
  EXPECT_EQ(p->table.entries['p'], 0);
  EXPECT_EQ(p->table.entries[0], 0);
}

TEST(ParseCommandLine, LoneSwitchAndOtherBytes) {
  auto p = Parse({"-", "-9x", "/\xe9", "-{"});
  EXPECT_EQ(p->table.entries[0], 1);
  EXPECT_STREQ(Text(*p, '9'), "x");
  EXPECT_EQ(p->table.entries[0xe9], -1);
  EXPECT_EQ(p->table.entries['{'], -1);
  EXPECT_EQ(p->table.entries['['], 0);  // no lower-casing outside A-Z
}

}  // namespace
}  // namespace tolp
