// `tolp batch`: a collection converted by the built tool, run as a process: order, mirrored
// outputs, the report, a bad file passed over, resuming, shards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/batch.h"

namespace tolp::tool {
namespace {

using tolp::testing::Bytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::TempDir;

// Runs the built tool as a child process over a small tree of presentations and compares its exit
// code, output files and JSON report with what is expected. BatchTest lays out the tree under in/
// before each test, and out/ takes the results. Input listing and shard parsing are called
// directly instead, without a process. A second run into the same out/ builds on what the first
// one left there.
int Tolp(const std::string& args) {
  const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp " + args + " 2>/dev/null";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, so the exit code must be unpacked from it. A child that did
  // not exit normally gives -1, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

nlohmann::json Report(const std::string& path) {
  std::ifstream in(path);
  // A missing or malformed report makes parse throw, which fails the test.
  return nlohmann::json::parse(in);
}

class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The files are written out of name order and include one that is no presentation, so both the
    // sorting and the filtering of the listing are exercised.
    Put("b/two.tlp", PresentationBuilder().Script("tc1 \\").Build());
    Put("a/one.tlp", PresentationBuilder().Script("\\").Build());
    Put("a/damaged.tlp", Bytes{'T', 'L', 'P'});
    Put("c.tlp", PresentationBuilder().Script("tc2 \\").Build());
    Put("notes.txt", Bytes{'x'});
  }
  void Put(const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(std::filesystem::path(in(name)).parent_path());
    // A failed assertion returns from Put alone; its caller goes on.
    ASSERT_TRUE(tolp::testing::WriteFile(in(name), bytes));
  }
  std::string in(const std::string& name = "") const { return dir_.File("in/" + name); }
  std::string out(const std::string& name = "") const { return dir_.File("out/" + name); }
  TempDir dir_;
};

TEST_F(BatchTest, InputsAreTakenInByteOrderFromADirectoryOrAManifest) {
  std::string base, why;
  std::vector<std::string> inputs;
  ASSERT_TRUE(ListBatchInputs(in(), base, inputs, &why)) << why;
  EXPECT_EQ(inputs, (std::vector<std::string>{"a/damaged.tlp", "a/one.tlp", "b/two.tlp", "c.tlp"}));
  const std::string manifest = dir_.File("in/list.txt");
  // The manifest names its files out of order, with comments, indentation and a blank line. The
  // result is sorted all the same, and damaged.tlp is absent because the manifest does not name
  // it.
  std::ofstream(manifest) << "# the collection\nc.tlp\n  b/two.tlp   # a comment\n\na/one.tlp\n";
  ASSERT_TRUE(ListBatchInputs(manifest, base, inputs, &why)) << why;
  // in() ends in a slash, which the base directory does not have.
  EXPECT_EQ(base, in().substr(0, in().size() - 1));
  EXPECT_EQ(inputs, (std::vector<std::string>{"a/one.tlp", "b/two.tlp", "c.tlp"}));
  int shard = 0, shards = 0;
  EXPECT_TRUE(ParseShard("2/3", shard, shards, nullptr));
  EXPECT_EQ(shard, 2);
  EXPECT_EQ(shards, 3);
  // Shards count from 1 to the total, so 0/3, 4/3 and 1/0 are out of range; the others are
  // malformed.
  for (const char* bad : {"0/3", "4/3", "3", "1/0", "a/b", "1/2x"}) {
    EXPECT_FALSE(ParseShard(bad, shard, shards, nullptr)) << bad;
  }
}

TEST_F(BatchTest, EveryInputGetsItsMirroredOutputAndTheBadOneIsPassedOver) {
  EXPECT_EQ(Tolp("batch " + in() + " -o " + out() + " --format wav -j 2"), kExitBadPresentation);
  for (const char* name : {"a/one.wav", "b/two.wav", "c.wav"}) {
    EXPECT_TRUE(tolp::testing::ReadWav(out(name)).ok) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(out("a/damaged.wav")));
  const auto report = Report(out("report.json"));
  ASSERT_EQ(report["inputs"].size(), 4u);
  // Looking entries up by name keeps the checks independent of the order in which two jobs finish.
  std::map<std::string, nlohmann::json> by_input;
  for (const auto& e : report["inputs"]) by_input[e["input"]] = e;
  EXPECT_EQ(by_input["a/damaged.tlp"]["result"], "failed");
  EXPECT_EQ(by_input["a/damaged.tlp"]["exit_code"], kExitBadPresentation);
  EXPECT_EQ(by_input["b/two.tlp"]["result"], "ok");
  EXPECT_EQ(by_input["b/two.tlp"]["output"], "b/two.wav");
  EXPECT_EQ(by_input["b/two.tlp"]["sha256"].get<std::string>().size(), 64u);

  // Run again: what converted is skipped; a changed input is converted again.
  const auto before = std::filesystem::last_write_time(out("a/one.wav"));
  Put("c.tlp", PresentationBuilder().Script("tc3 \\").Build());
  EXPECT_EQ(Tolp("batch " + in() + " -o " + out() + " --format wav"), kExitBadPresentation);
  // An unchanged write time shows that the output was left alone, although the batch again ends
  // with the damaged file's exit code.
  EXPECT_EQ(std::filesystem::last_write_time(out("a/one.wav")), before);
  // 4 * 44100 is 176,400 samples; the length shows that c.wav comes from the changed script.
  EXPECT_NEAR(static_cast<double>(tolp::testing::ReadWav(out("c.wav")).samples.size()), 4 * 44100.0,
              2);
}

TEST_F(BatchTest, ShardsSplitTheCollectionWithoutOverlap) {
  // With the damaged file gone, both shards can end in kExitOk.
  std::filesystem::remove(in("a/damaged.tlp"));
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(Tolp("batch " + in() + " -o " + out() + " --format json --shard " +
                   std::to_string(i) + "/2"),
              kExitOk);
  }
  // The shard's number and the total are part of the report's name, so two shards can share one
  // output directory.
  const auto first = Report(out("report-1-of-2.json"));
  const auto second = Report(out("report-2-of-2.json"));
  // The sorted inputs are dealt out in turn: shard 1 takes the first and third, shard 2 the
  // second.
  ASSERT_EQ(first["inputs"].size(), 2u);
  ASSERT_EQ(second["inputs"].size(), 1u);
  EXPECT_EQ(first["inputs"][0]["input"], "a/one.tlp");
  EXPECT_EQ(second["inputs"][0]["input"], "b/two.tlp");
  EXPECT_EQ(first["inputs"][1]["input"], "c.tlp");
  std::ifstream info(out("b/two.json"));
  EXPECT_TRUE(nlohmann::json::parse(info).is_object());
}

TEST_F(BatchTest, AReportThatCannotBeWrittenFailsTheBatch) {
  std::filesystem::create_directories(out("report.json"));  // a directory where the report goes
  const std::string err = dir_.File("err.txt");
  // Tolp discards standard error, so the command is run here with its messages kept in a file.
  // Only in/b is converted, which holds no damaged file to affect the exit code.
  const int status = std::system((std::string(TOLP_BUILD_DIR) + "/tolp batch " + in("b") + " -o " +
                                  out() + " --format json 2>" + err)
                                     .c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kExitIo);
  const auto bytes = tolp::testing::FileBytes(err);
  const std::string text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("tolp batch: " + out("report.json") + ": cannot write the report"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace tolp::tool
