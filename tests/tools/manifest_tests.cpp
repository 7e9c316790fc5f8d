// Render manifests and `tolp verify`: what a manifest records, a render made again from it
// agreeing byte for byte, and the first output that differs named when it does not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/sha256.h"

namespace tolp::tool {
namespace {

using testing::Bytes;
using testing::RunTolp;
using testing::TempDir;

// Renders the demo with a manifest and hands that manifest to verify, which renders again and
// compares. The parameterised test does so for several kinds of output, then changes a byte of a
// file; the Verify tests change the recorded checksum, the input or the manifest's own fields, and
// take a manifest out of a batch report. The exit code tells the failures apart: findings for an
// output that differs, inconsistent for another input, bad presentation for a manifest that cannot
// be used. ReadJson and Sha compare what is recorded with the files on disk.
const std::string kDemo = TOLP_BUILD_DIR "/demo.tlp";

// With exceptions turned off, a missing or malformed file gives a discarded value, for which
// is_object() is false. Callers can then assert on the result instead of having the parser throw.
nlohmann::json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return nlohmann::json::parse(in, nullptr, false);
}

// Uses the tool's own Sha256Hex, so a match shows that the right bytes were hashed, not that the
// algorithm is right. The view points into b, which lives until the hash is made.
std::string Sha(const std::string& path) {
  const Bytes b = testing::FileBytes(path);
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

struct OutputCase {
  const char* name;
  const char* out;
  std::vector<std::string> options;
  std::size_t outputs;  // files the manifest lists
};

const OutputCase kOutputs[] = {
    {"Wav", "demo.wav", {"--seconds", "3"}, 1},
    {"Gif", "demo.gif", {"--seconds", "2", "--fps", "10"}, 1},
    {"OneFrame", "title.png", {"--at", "1.5", "--scale", "2"}, 1},
    {"Directory", "frames", {"--seconds", "1", "--fps", "5", "--key", "0.5:space"}, 6},
    {"Mp4", "demo.mp4", {"--seconds", "2", "--clock", "08:30:00", "--", "-a1"}, 1},
};

class ManifestOf : public ::testing::TestWithParam<OutputCase> {};

TEST_P(ManifestOf, ARenderThatVerifiesAndFailsOnAChangedByte) {
  const OutputCase& c = GetParam();
  TempDir dir;
  // The copy lies beside the manifest, so the recorded input path is the bare file name; its
  // content, and so its checksum, is still that of kDemo.
  std::filesystem::copy_file(kDemo, dir.File("demo.tlp"));
  const std::string manifest = dir.File("manifest.json");
  std::vector<std::string> args{"render",  dir.File("demo.tlp"), "-o",    dir.File(c.out),
                                "--quiet", "--manifest",         manifest};
  // These go last because a case may hold "--", as Mp4 does with "-a1" behind it: an option such
  // as --manifest placed after that would be taken for a script option.
  args.insert(args.end(), c.options.begin(), c.options.end());
  testing::ToolResult r = RunTolp(args);
  ASSERT_EQ(r.code, kExitOk) << r.err;

  const nlohmann::json m = ReadJson(manifest);
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(m["schema"], "tolp-manifest/1");
  EXPECT_EQ(m["tool"]["name"], "tolp");
  EXPECT_FALSE(m["tool"]["commit"].get<std::string>().empty());
  const nlohmann::json& render = m["render"];
  EXPECT_EQ(render["input"]["path"], "demo.tlp");  // relative to the manifest's folder
  EXPECT_EQ(render["input"]["sha256"], Sha(kDemo));
  // Fatal, since the first and the last output are read below without another check.
  ASSERT_EQ(render["outputs"].size(), c.outputs);
  for (const auto& o : render["outputs"]) {
    const std::string path = dir.File(o["path"].get<std::string>());
    EXPECT_EQ(o["sha256"], Sha(path)) << path;
    EXPECT_EQ(o["size"], std::filesystem::file_size(path));
  }
  // The event names the same objects: the source, then every outcome.
  const nlohmann::json& event = m["premis_event"];
  EXPECT_EQ(event["eventType"], "migration");
  EXPECT_EQ(event["eventOutcomeInformation"]["eventOutcome"], "success");
  // One more than the outputs, for the source: Directory has 6 files and so 7 identifiers.
  ASSERT_EQ(event["linkingObjectIdentifier"].size(), c.outputs + 1);
  EXPECT_EQ(event["linkingObjectIdentifier"][0]["linkingObjectRole"], "source");
  EXPECT_EQ(event["linkingObjectIdentifier"][1]["sha256"], render["outputs"][0]["sha256"]);
  EXPECT_NE(m["run"]["started"].get<std::string>().find('T'), std::string::npos);

  r = RunTolp({"verify", manifest});
  EXPECT_EQ(r.code, kExitOk) << r.err;
  EXPECT_NE(r.err.find("the same byte for byte"), std::string::npos) << r.err;

  // One byte of the last output changed: that output is named, with the byte.
  const std::string last = render["outputs"].back()["path"];
  Bytes bytes = testing::FileBytes(dir.File(last));
  const std::size_t at = bytes.size() / 2;
  // Flipping a bit changes the byte whatever its value was. The rest of the file still equals the
  // new render, so the first difference is exactly at this offset: in a file of 1000 bytes, byte
  // 500.
  bytes[at] ^= 0x01;
  ASSERT_TRUE(testing::WriteFile(dir.File(last), bytes));
  r = RunTolp({"verify", manifest});
  EXPECT_EQ(r.code, kExitFindings);
  EXPECT_NE(
      r.err.find(dir.File(last) + " differs from the new render from byte " + std::to_string(at)),
      std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Outputs, ManifestOf, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Verify, TheOptionsComeBackAsTheyWereGiven) {
  TempDir dir;
  const std::string manifest = dir.File("m.json");
  // The first key is given with a hold and the second without. 1.25:f3:0.5 must be recorded as
  // 1250000 and 500000 microseconds, and 2:x as 2000000 with a hold of 100000, a tenth of a
  // second.
  ASSERT_EQ(RunTolp({"render", kDemo, "-o", dir.File("a.wav"), "--quiet", "--manifest", manifest,
                     "--seconds", "2.5", "--key", "1.25:f3:0.5", "--key", "2:x", "--clock",
                     "23:59:58", "--", "-a1", "/b"})
                .code,
            kExitOk);
  const nlohmann::json o = ReadJson(manifest)["render"]["options"];
  EXPECT_EQ(o["seconds"], 2.5);
  // An option that was not given is recorded as null.
  EXPECT_TRUE(o["at"].is_null());
  EXPECT_EQ(o["clock"], "23:59:58");
  // Parsed values are compared, so the order of the fields in an object does not matter, but the
  // order of the keys in the list does.
  EXPECT_EQ(o["keys"], nlohmann::json::parse(R"([{"at_us": 1250000, "hold_us": 500000,
      "key": "f3"}, {"at_us": 2000000, "hold_us": 100000, "key": "x"}])"));
  EXPECT_EQ(o["script_options"], nlohmann::json::parse(R"(["-a1", "/b"])"));
  EXPECT_EQ(RunTolp({"verify", "--quiet", manifest}).code, kExitOk);
}

TEST(Verify, TheManifestCannotTakeTheOutputsPlace) {
  TempDir dir;
  // The three ways to collide: the manifest is the output file, is the output folder, or lies
  // inside the output folder.
  for (const auto& [out, manifest] : {std::pair{"a.wav", "a.wav"}, std::pair{"frames", "frames"},
                                      std::pair{"frames", "frames/m.json"}}) {
    const testing::ToolResult r = RunTolp({"render", kDemo, "-o", dir.File(out), "--quiet",
                                           "--seconds", "0.5", "--manifest", dir.File(manifest)});
    EXPECT_EQ(r.code, kExitUsage) << out << " " << manifest;
    // The refusal has to come before any rendering, so that not even an empty output is left.
    EXPECT_FALSE(std::filesystem::exists(dir.File(out))) << out;
  }
}

TEST(Verify, AManifestWhoseOutputWasRecordedOtherwiseFails) {
  TempDir dir;
  const std::string manifest = dir.File("m.json");
  ASSERT_EQ(RunTolp({"render", kDemo, "-o", dir.File("a.wav"), "--quiet", "--manifest", manifest,
                     "--seconds", "1"})
                .code,
            kExitOk);
  nlohmann::json m = ReadJson(manifest);
  // The recorded output is gone: the manifest's checksum still decides.
  std::filesystem::remove(dir.File("a.wav"));
  EXPECT_EQ(RunTolp({"verify", manifest}).code, kExitOk);
  // 64 hex digits are the length of a SHA-256, so the manifest still reads as a valid one and the
  // value alone is wrong. The expected code is therefore findings, not bad presentation.
  m["render"]["outputs"][0]["sha256"] = std::string(64, 'a');
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before verify reads it.
  std::ofstream(manifest) << m.dump();
  const testing::ToolResult r = RunTolp({"verify", manifest});
  EXPECT_EQ(r.code, kExitFindings);
  EXPECT_NE(r.err.find("a.wav differs: the new render has"), std::string::npos) << r.err;
}

TEST(Verify, AnInputThatChangedOrAManifestThatDoesNotReadRight) {
  TempDir dir;
  std::filesystem::copy_file(kDemo, dir.File("demo.tlp"));
  const std::string manifest = dir.File("m.json");
  ASSERT_EQ(RunTolp({"render", dir.File("demo.tlp"), "-o", dir.File("a.wav"), "--quiet",
                     "--manifest", manifest, "--seconds", "1"})
                .code,
            kExitOk);
  const nlohmann::json good = ReadJson(manifest);

  Bytes input = testing::FileBytes(dir.File("demo.tlp"));
  // One flipped bit leaves the size as it was, so the checksum has to reveal the change.
  input.back() ^= 1;
  ASSERT_TRUE(testing::WriteFile(dir.File("demo.tlp"), input));
  testing::ToolResult r = RunTolp({"verify", manifest});
  EXPECT_EQ(r.code, kExitInconsistent);
  EXPECT_NE(r.err.find("the input is not the one the manifest records"), std::string::npos);

  // Each entry spoils one place in a good manifest: an unknown schema, no outputs, a name that
  // climbs out of its folder, a frame rate of zero, and a key that does not exist.
  const std::pair<const char*, nlohmann::json> broken[] = {
      {"/schema", "tolp-manifest/9"},
      {"/render/outputs", nlohmann::json::array()},
      {"/render/outputs/0/name", "../../etc"},
      {"/render/options/fps", 0},
      {"/render/options/keys",
       nlohmann::json::parse(R"([{"at_us": 0, "hold_us": 1, "key": "?"}])")},
  };
  // The input is still the changed one from above, yet the expected code is bad presentation: the
  // manifest's form must be judged before the input is compared.
  for (const auto& [pointer, value] : broken) {
    // A new copy each time, so that the faults do not add up and each is refused by itself.
    nlohmann::json m = good;
    m[nlohmann::json::json_pointer(pointer)] = value;
    std::ofstream(manifest) << m.dump();
    r = RunTolp({"verify", manifest});
    EXPECT_EQ(r.code, kExitBadPresentation) << pointer;
    EXPECT_NE(r.err.find("not a render manifest"), std::string::npos) << pointer << r.err;
  }
}

TEST(Verify, BatchKeepsEachRendersManifestInItsReport) {
  TempDir dir;
  // The input sits one folder down, to show that batch keeps the subfolder in its output and in
  // the recorded path.
  std::filesystem::create_directories(dir.File("in/sub"));
  std::filesystem::copy_file(kDemo, dir.File("in/sub/demo.tlp"));
  // Batch starts the tool itself for each input: run as a process.
  const std::string command = std::string(TOLP_BUILD_DIR) + "/tolp batch " + dir.File("in") +
                              " -o " + dir.File("out") + " --format wav 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const nlohmann::json report = ReadJson(dir.File("out/report.json"));
  EXPECT_EQ(report["schema"], "tolp-batch/1");
  const nlohmann::json& m = report["inputs"][0]["manifest"];
  ASSERT_TRUE(m.is_object()) << report.dump(1);
  EXPECT_EQ(m["render"]["outputs"][0]["path"], "sub/demo.wav");  // relative to the report
  EXPECT_EQ(m["render"]["outputs"][0]["sha256"], Sha(dir.File("out/sub/demo.wav")));
  // Nothing of the manifests is left beside the outputs.
  for (const auto& entry : std::filesystem::directory_iterator(dir.File("out"))) {
    // A search from the end limited to position 0 matches at the start of the name alone, so npos
    // means that the name does not begin this way.
    EXPECT_EQ(entry.path().filename().string().rfind(".batch-manifest", 0), std::string::npos);
  }
  // The manifest in the report verifies, once saved beside it.
  std::ofstream(dir.File("out/demo.manifest.json")) << m.dump();
  // It has to be saved in the report's own folder, because its paths are relative to where the
  // manifest lies: from another folder, sub/demo.wav would name a different place.
  EXPECT_EQ(RunTolp({"verify", dir.File("out/demo.manifest.json")}).code, kExitOk);
}

}  // namespace
}  // namespace tolp::tool
