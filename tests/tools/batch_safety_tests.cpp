// `tolp batch` on collections that try to make it write outside its output folder, on inputs
// that are not files, on names that are not UTF-8 or that collide with the report, on edited
// reports, and when it is stopped: the victims are checked byte for byte afterwards.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/batch.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;
using tolp::testing::Bytes;
using tolp::testing::FileBytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::TempDir;
using tolp::testing::WriteFile;

// Not valid JSON, WAV or a presentation, so an output written over a victim cannot leave the same
// bytes by chance.
const Bytes kPrecious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};

// `code` stays apart from any real exit code: -1 means the command did not exit normally.
struct BatchRun {
  int code = -1;
  std::string err;
};

// The built tool as a process (batch starts children of itself), bounded by `timeout`.
BatchRun Batch(const TempDir& dir, const std::string& args) {
  // Lies beside in/, out/ and victims/, not inside them, so neither a snapshot of the victims nor
  // the search for leftovers sees it.
  const std::string err = dir.File("stderr.txt");
  // `args` goes to the shell unquoted so that one string can carry several arguments; paths in it
  // must therefore hold no blanks or shell characters. When the 60 seconds run out, `timeout`
  // exits with 124, so a batch that hangs fails the test's exit code check instead of blocking the
  // suite.
  const std::string command =
      "timeout 60 " + std::string(TOLP_BUILD_DIR) + "/tolp batch " + args + " 2>'" + err + "'";
  const int status = std::system(command.c_str());
  BatchRun run;
  // std::system returns a wait status, not an exit code; the code has to be taken out of it, and
  // is there only after a normal exit.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const Bytes text = FileBytes(err);
  run.err.assign(text.begin(), text.end());
  return run;
}

// Parsing throws when the file is absent or is not JSON, so a test that reads a report also fails
// if the batch wrote none.
nlohmann::json Report(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in);
}

// Keyed by the input's name as the report spells it. Two entries of one name would fold into one,
// so the tests that compare the map's size also notice duplicates.
std::map<std::string, nlohmann::json> ByInput(const nlohmann::json& report) {
  std::map<std::string, nlohmann::json> by_input;
  for (const auto& e : report["inputs"]) by_input[e["input"].get<std::string>()] = e;
  return by_input;
}

/// Every file under `dir` with its bytes, links by their targets.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = e.path().lexically_relative(dir).string();
    // Has to come first: is_regular_file follows links, so a link to a file would otherwise be
    // recorded as the bytes of its target, and replacing a link by a copy would go unnoticed.
    if (e.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(e.path()).string();
    } else if (e.is_regular_file()) {
      const Bytes b = FileBytes(e.path().string());
      files[name] = std::string(b.begin(), b.end());
    } else {
      // Directories land here too, so a folder created or removed under `dir` also changes the
      // snapshot.
      files[name] = "(other)";
    }
  }
  return files;
}

// What the batch leaves in OUT besides its outputs and report: nothing.
std::vector<std::string> Leftovers(const std::string& out) {
  std::vector<std::string> names;
  // The iterator throws if `out` does not exist, and it does not descend into linked folders, so a
  // planted link to the victims is not searched.
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    // ".tmp-" may stand anywhere in a name, while rfind with position 0 matches ".batch-logs" at
    // the start alone.
    if (name.find(".tmp-") != std::string::npos || name.rfind(".batch-logs", 0) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

// Gives each test its own folder with in/ for the collection and victims/ beside it. The folder
// out/ is not made here: a test either leaves that to the batch or creates it first to plant
// something in it.
class BatchSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.File("in"));
    fs::create_directories(dir_.File("victims"));
    // The user's files beside a presentation outside the collection.
    ASSERT_TRUE(WriteFile(dir_.File("victims/holiday.tlp"), Presentation()));
    // The names that converting holiday.tlp to json or wav would take if the output were written
    // beside the input: the most likely files to be lost.
    ASSERT_TRUE(WriteFile(dir_.File("victims/holiday.json"), kPrecious));
    ASSERT_TRUE(WriteFile(dir_.File("victims/holiday.wav"), kPrecious));
    // Has no presentation beside it; the tests aim at it through a ".." path and through a link
    // placed at an output's own path.
    ASSERT_TRUE(WriteFile(dir_.File("victims/settings.json"), kPrecious));
    // Taken last, once all victims are written; a file added to victims/ after this line would
    // count as damage.
    victims_ = Snapshot(dir_.File("victims"));
  }
  // A different script gives different bytes, which tests use where two inputs must not have equal
  // contents.
  static Bytes Presentation(const char* script = "tc1 \\") {
    return PresentationBuilder().Script(script).Build();
  }
  // Without a name this is the folder itself with a trailing slash, the form handed to the batch
  // as its collection.
  std::string in(const std::string& name = "") const { return dir_.File("in/" + name); }
  std::string out(const std::string& name = "") const { return dir_.File("out/" + name); }
  void ExpectVictimsUntouched() const { EXPECT_EQ(Snapshot(dir_.File("victims")), victims_); }

  TempDir dir_;
  std::map<std::string, std::string> victims_;
};

TEST_F(BatchSafetyTest, AManifestsAbsoluteAndDotDotPathsAreRefused) {
  const std::string manifest = in("list.txt");
  // Three ways out of in/: an absolute path, a leading "..", and a ".." behind a folder name. The
  // last one, in/sub/../../victims/settings.tlp, comes to victims/settings.tlp, so looking at the
  // start of a path would not be enough to catch it.
  std::ofstream(manifest) << dir_.File("victims/holiday.tlp") << "\n"
                          << "../victims/holiday.tlp\n"
                          << "sub/../../victims/settings.tlp\n";
  // json would hit victims/holiday.json and wav victims/holiday.wav. The second pass runs into the
  // same out/, so its report replaces the first.
  for (const char* format : {"json", "wav"}) {
    SCOPED_TRACE(format);
    const BatchRun r = Batch(dir_, manifest + " -o " + out() + " --format " + format);
    EXPECT_EQ(r.code, kExitBadPresentation) << r.err;
    ExpectVictimsUntouched();
    const auto entries = ByInput(Report(out("report.json")));
    ASSERT_EQ(entries.size(), 3u);
    for (const auto& [input, e] : entries) {
      EXPECT_EQ(e["result"], "failed") << input;
      EXPECT_TRUE(e["output"].is_null()) << input;
      // The entry carries the usage code of its own refusal, while the batch as a whole ends with
      // the code for bad presentations checked above.
      EXPECT_EQ(e["exit_code"], kExitUsage) << input;
    }
    // The report keeps a refused input under the spelling of the manifest, which is why the full
    // absolute path is the key here.
    EXPECT_NE(entries.at(dir_.File("victims/holiday.tlp"))["error"].get<std::string>().find(
                  "an absolute path"),
              std::string::npos);
    EXPECT_NE(entries.at("../victims/holiday.tlp")["error"].get<std::string>().find("\"..\""),
              std::string::npos);
    EXPECT_TRUE(Leftovers(out()).empty());
  }
}

TEST_F(BatchSafetyTest, ALinkedInputsOutputGoesWhereTheLinkLies) {
  fs::create_symlink(dir_.File("victims/holiday.tlp"), in("x.tlp"));
  for (const char* format : {"json", "wav"}) {
    SCOPED_TRACE(format);
    const BatchRun r = Batch(dir_, in() + " -o " + out() + " --format " + format);
    EXPECT_EQ(r.code, kExitOk) << r.err;
    ExpectVictimsUntouched();
    // The output takes the link's name and place, x.json or x.wav, not the name of the target;
    // named after the target it would be holiday.json, next to or over the user's file.
    EXPECT_TRUE(fs::is_regular_file(out(std::string("x.") + format)));
    EXPECT_EQ(ByInput(Report(out("report.json"))).at("x.tlp")["output"],
              std::string("x.") + format);
  }
}

TEST_F(BatchSafetyTest, LinksPlantedInTheOutputFolderAreNotFollowed) {
  fs::create_directories(in("sub"));
  ASSERT_TRUE(WriteFile(in("sub/holiday.tlp"), Presentation()));
  ASSERT_TRUE(WriteFile(in("settings.tlp"), Presentation()));
  // Made before the batch runs, so that the links are already waiting when it starts to write.
  fs::create_directories(out());
  // A folder on an output's way that is a link out of OUT, and a link at an output's own path.
  fs::create_symlink(dir_.File("victims"), out("sub"));
  // Opening this path for writing would follow the link and truncate the user's settings.json.
  fs::create_symlink(dir_.File("victims/settings.json"), out("settings.json"));
  const BatchRun r = Batch(dir_, in() + " -o " + out() + " --format json");
  EXPECT_EQ(r.code, kExitBadPresentation) << r.err;
  ExpectVictimsUntouched();
  const auto entries = ByInput(Report(out("report.json")));
  // Through the linked folder, sub/holiday.json would be victims/holiday.json. A link on the way
  // fails that one input, whereas a link at the final path is replaced and its input succeeds.
  EXPECT_EQ(entries.at("sub/holiday.tlp")["result"], "failed");
  EXPECT_NE(entries.at("sub/holiday.tlp")["error"].get<std::string>().find("is a link"),
            std::string::npos);
  EXPECT_EQ(entries.at("settings.tlp")["result"], "ok");
  // The link was replaced by the output, its target left alone.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out("settings.json"))));
  EXPECT_TRUE(nlohmann::json::parse(FileBytes(out("settings.json"))).is_object());
  EXPECT_TRUE(Leftovers(out()).empty());
}

TEST_F(BatchSafetyTest, EntriesThatAreNotRegularFilesAreRefusedAtOnce) {
  // Opening a FIFO for reading blocks until a writer comes, and none does here, so the type must
  // be known before the file is opened that way.
  ASSERT_EQ(::mkfifo(in("pipe.tlp").c_str(), 0644), 0);
  ASSERT_TRUE(WriteFile(in("good.tlp"), Presentation()));
  const std::string manifest = in("list.txt");
  std::ofstream(manifest) << "pipe.tlp\ngood.tlp\n";
  // A link whose target can be read without end; the refusal must rest on what the link leads to,
  // since the link itself is neither a file nor a device.
  fs::create_symlink("/dev/zero", in("zero.tlp"));
  // Appended, so good.tlp stands between the two refused entries and shows that a refusal does not
  // stop the batch.
  std::ofstream(manifest, std::ios::app) << "zero.tlp\n";
  const BatchRun r = Batch(dir_, manifest + " -o " + out() + " --format json");
  EXPECT_EQ(r.code, kExitBadPresentation) << r.err;
  const auto entries = ByInput(Report(out("report.json")));
  EXPECT_NE(entries.at("pipe.tlp")["error"].get<std::string>().find("not a regular file (a FIFO)"),
            std::string::npos);
  EXPECT_NE(entries.at("zero.tlp")["error"].get<std::string>().find(
                "not a regular file (a character device)"),
            std::string::npos);
  EXPECT_EQ(entries.at("good.tlp")["result"], "ok");
  EXPECT_TRUE(Leftovers(out()).empty());
}

TEST_F(BatchSafetyTest, NamesThatAreNotUtf8AreReportedAndResumed) {
  // 0xE9 opens a three-byte UTF-8 sequence, but "." cannot continue it.
  ASSERT_TRUE(WriteFile(in("caf\xE9.tlp"), Presentation()));
  ASSERT_TRUE(WriteFile(in("\xFF\xFE.tlp"), Presentation("tc2 \\")));
  ASSERT_TRUE(WriteFile(in("plain.tlp"), Presentation()));
  const BatchRun first = Batch(dir_, in() + " -o " + out() + " --format json -j 3");
  EXPECT_EQ(first.code, kExitOk) << first.err;
  auto entries = ByInput(Report(out("report.json")));
  ASSERT_EQ(entries.size(), 3u);
  // JSON text has to be UTF-8, so the report shows U+FFFD (EF BF BD) for the stray byte.
  EXPECT_EQ(entries.at("caf\xEF\xBF\xBD.tlp")["result"], "ok");
  // Each bad byte becomes its own U+FFFD: FF FE gives two, not one for the run.
  EXPECT_EQ(entries.at("\xEF\xBF\xBD\xEF\xBF\xBD.tlp")["output"], "\xEF\xBF\xBD\xEF\xBF\xBD.json");
  // The file on disk keeps the raw byte; the replacement is confined to the report.
  EXPECT_TRUE(fs::is_regular_file(out("caf\xE9.json")));
  EXPECT_TRUE(Leftovers(out()).empty());
  // Run again: every input is found done.
  const BatchRun again = Batch(dir_, in() + " -o " + out() + " --format json");
  EXPECT_EQ(again.code, kExitOk) << again.err;
  // The report holds the replaced names, so this passes only if the second run still matches them
  // to the files with the raw bytes.
  EXPECT_NE(again.err.find("0 converted, 3 unchanged"), std::string::npos) << again.err;
}

TEST_F(BatchSafetyTest, AnEditedReportEntryCountsAsNotDone) {
  ASSERT_TRUE(WriteFile(in("a.tlp"), Presentation()));
  ASSERT_TRUE(WriteFile(in("b.tlp"), Presentation("tc2 \\")));
  ASSERT_EQ(Batch(dir_, in() + " -o " + out() + " --format json").code, kExitOk);
  // Each way an entry may be edited so that it no longer reads right.
  const std::vector<std::pair<const char*, nlohmann::json>> edits = {
      {"result", 1},          {"result", nullptr}, {"sha256", 5},
      {"output", {"a.json"}}, {"duration", "x"},   {"warnings", {{"k", 1}}},
  };
  // Each pass starts from a sound report, because the batch of the pass before wrote a new one;
  // the last check in the loop confirms that.
  for (const auto& [key, value] : edits) {
    SCOPED_TRACE(key);
    nlohmann::json report = Report(out("report.json"));
    for (auto& e : report["inputs"]) {
      if (e["input"] == "a.tlp") e[key] = value;
    }
    std::ofstream(out("report.json")) << report.dump(2);
    const BatchRun r = Batch(dir_, in() + " -o " + out() + " --format json");
    EXPECT_EQ(r.code, kExitOk) << r.err;
    // Of two inputs, a.tlp is converted anew and b.tlp is left: one unreadable entry must not
    // discard the others, nor be taken as done.
    EXPECT_NE(r.err.find("1 converted, 1 unchanged"), std::string::npos) << r.err;
    EXPECT_EQ(ByInput(Report(out("report.json"))).at("a.tlp")["result"], "ok");
  }
}

TEST_F(BatchSafetyTest, OutputsNeverTakeTheReportsNameAndKeepTheInputsName) {
  ASSERT_TRUE(WriteFile(in("report.tlp"), Presentation()));
  ASSERT_TRUE(WriteFile(in("notes.json.tlp"), Presentation()));
  // Would become report-1-of-2.json, the name of a shard's report, and is refused even though this
  // run is not split into shards.
  ASSERT_TRUE(WriteFile(in("report-1-of-2.tlp"), Presentation()));
  const BatchRun r = Batch(dir_, in() + " -o " + out() + " --format json");
  EXPECT_EQ(r.code, kExitBadPresentation) << r.err;
  auto entries = ByInput(Report(out("report.json")));
  EXPECT_EQ(entries.at("report.tlp")["result"], "failed");
  EXPECT_NE(entries.at("report.tlp")["error"].get<std::string>().find("the batch's reports"),
            std::string::npos);
  EXPECT_EQ(entries.at("report-1-of-2.tlp")["result"], "failed");
  // Only the last extension is replaced: notes.json.tlp loses ".tlp" and gains ".json".
  EXPECT_EQ(entries.at("notes.json.tlp")["output"], "notes.json.json");
  // A directory of frames keeps the input's name less its last extension.
  const BatchRun frames = Batch(dir_, in() + " -o " + dir_.File("frames") + " --format png");
  EXPECT_EQ(frames.code, kExitOk) << frames.err;
  EXPECT_TRUE(fs::exists(dir_.File("frames/notes.json/audio.wav")));
  // With png the output is the folder "report", which does not collide with report.json, so the
  // same input that failed above succeeds here.
  EXPECT_TRUE(fs::exists(dir_.File("frames/report/audio.wav")));
  EXPECT_EQ(ByInput(Report(dir_.File("frames/report.json"))).at("notes.json.tlp")["result"], "ok");
}

TEST_F(BatchSafetyTest, FormatsComeFromRendersOutputs) {
  const std::vector<std::string> formats = BatchFormats();
  for (const char* f : {"mp4", "mkv", "webm", "wav", "gif", "apng", "png", "json"}) {
    EXPECT_NE(std::find(formats.begin(), formats.end(), f), formats.end()) << f;
  }
  ASSERT_TRUE(WriteFile(in("a.tlp"), Presentation()));
  const BatchRun r = Batch(dir_, in() + " -o " + out() + " --format gif");
  EXPECT_EQ(r.code, kExitOk) << r.err;
  const Bytes gif = FileBytes(out("a.gif"));
  // Must stop the test on a short file, since the next line reads six bytes from the start.
  ASSERT_GE(gif.size(), 6u);
  EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
}

TEST_F(BatchSafetyTest, AStoppedBatchEndsItsChildrenAndCleansUp) {
  // Long renders, so that the stop comes while they are under way.
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(WriteFile(in("long" + std::to_string(i) + ".tlp"), Presentation("[ tc1 ]")));
  }
  // The whole text is later put between single quotes for bash, so it may hold none itself; the
  // quotes also leave $!, $pid and $? to bash. $! is the batch's own process, so pgrep -P counts
  // its direct children, and `wait` makes sure it has ended before its status is written.
  const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp batch " + in() + " -o " + out() +
                              " --format mp4 -j 3 2>/dev/null & pid=$!; sleep 1; " +
                              "pgrep -P $pid | wc -l >" + dir_.File("children") + "; " +
                              "kill -TERM $pid; wait $pid; echo $? >" + dir_.File("status");
  // Zero says just that the last echo worked; the batch's own result is in the status file.
  ASSERT_EQ(std::system(("bash -c '" + command + "'").c_str()), 0);
  const Bytes status = FileBytes(dir_.File("status"));
  // A shell reports death by a signal as 128 plus its number: 128 + 15 = 143.
  EXPECT_EQ(std::string(status.begin(), status.end()), "143\n");  // ended by SIGTERM
  const Bytes children = FileBytes(dir_.File("children"));
  EXPECT_EQ(std::string(children.begin(), children.end()), "3\n");  // under way when stopped
  EXPECT_TRUE(Leftovers(out()).empty());
  // No child of it is left running.
  for (const auto& p : fs::directory_iterator("/proc")) {
    // Arguments in cmdline are separated by zero bytes; building the string from iterators keeps
    // them, so the search covers all arguments and not just the first.
    const Bytes cmdline = FileBytes(p.path().string() + "/cmdline");
    const std::string text(cmdline.begin(), cmdline.end());
    EXPECT_EQ(text.find(in()), std::string::npos) << p.path();
  }
}

TEST(BatchNames, TheOutputIsTheInputWithItsLastExtensionReplaced) {
  struct Case {
    const char* input;
    const char* format;
    const char* output;
  };
  // For png the result is a folder, so the extension goes and none is added. Taking ".tlp" off
  // "...tlp" would leave "..", the parent folder, and off ".tlp" nothing at all, so those names
  // stay whole; with wav, ".." plus ".wav" is the harmless name "...wav".
  for (const Case& c :
       {Case{"a/b.tlp", "mp4", "a/b.mp4"}, Case{"report.json.tlp", "png", "report.json"},
        Case{"x.y.tlp", "json", "x.y.json"}, Case{"noext", "gif", "noext.gif"},
        Case{".tlp", "png", ".tlp"}, Case{"...tlp", "png", "...tlp"}, Case{"d/...", "png", "d/..."},
        Case{"...tlp", "wav", "...wav"}}) {
    EXPECT_EQ(BatchOutputName(c.input, c.format), c.output) << c.input << " " << c.format;
  }
  // "report.json/x.mp4" counts as well: it would need a folder where the report has to be written.
  for (const char* name :
       {"report.json", "report-1-of-2.json", "report.json/x.mp4", "report-12-of-345.json"}) {
    EXPECT_TRUE(IsBatchReportName(name)) << name;
  }
  // Near misses: a report's name inside a subfolder, a second extension, a missing or non-numeric
  // shard count, another format.
  for (const char* name : {"a/report.json", "report.json.json", "report-1-of-.json", "report.mp4",
                           "report-a-of-2.json"}) {
    EXPECT_FALSE(IsBatchReportName(name)) << name;
  }
}

TEST(BatchReport, ATextNestedDeeperThanAReportIsNone) {
  // 1 << 20 is 1048576 open brackets, enough to exhaust the stack of a parser that recurses once
  // per level.
  std::string deep(1 << 20, '[');
  deep = "{\"inputs\":" + deep;
  const auto* data = reinterpret_cast<const std::uint8_t*>(deep.data());
  EXPECT_TRUE(ParseBatchReport(data, deep.size()).empty());
  // Has no duration or warnings, and still counts as an entry that can be resumed.
  const std::string report =
      R"({"inputs":[{"input":"a.tlp","sha256":"x","result":"ok","output":"a.json"}]})";
  const auto done =
      ParseBatchReport(reinterpret_cast<const std::uint8_t*>(report.data()), report.size());
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done.at("a.tlp").output, "a.json");
}

TEST(BatchShard, NumbersAreReadWhole) {
  int shard = 0, shards = 0;
  // The largest 32-bit int is accepted for both numbers, and the message pointer may be null.
  EXPECT_TRUE(ParseShard("2147483647/2147483647", shard, shards, nullptr));
  EXPECT_EQ(shards, 2147483647);
  std::string why;
  // 4294967297 is 2^32 + 1 and 18446744073709551617 is 2^64 + 1: cut to 32 or 64 bits both become
  // 1, and "1/1" would pass. 2147483648 is one past the limit. The signs and blanks are ones that
  // the C number readers accept or skip.
  for (const char* bad :
       {"1/4294967297", "1/2147483648", "1/18446744073709551617", "1/99999999999999999999", "+1/2",
        " 1/2", "1/ 2", "-1/2", "1/2/3", "/2"}) {
    EXPECT_FALSE(ParseShard(bad, shard, shards, &why)) << bad;
  }
  // Asked again because `why` by now holds the message for the last text of the loop.
  EXPECT_FALSE(ParseShard("1/4294967297", shard, shards, &why));
  EXPECT_EQ(why, "--shard 1/4294967297: N may be at most 2147483647");
}

}  // namespace
}  // namespace tolp::tool
