// What the tool's file outputs do to whatever is already at their paths: a device, FIFO or
// socket is refused and left as it was, a link is replaced and its target left alone, links
// planted at temporary names are never followed; and what `extract --force` may replace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/exit_codes.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;
using tolp::testing::Bytes;
using tolp::testing::FileBytes;
using tolp::testing::PresentationBuilder;
using tolp::testing::RunTolp;
using tolp::testing::TempDir;
using tolp::testing::WriteFile;

// Nine bytes of content for the files that must survive. Its size is also used as a floor: an
// output longer than this cannot be the victim's content written to a new place.
const Bytes kPrecious = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};

// Lists one directory level, names starting with a dot included, so a forgotten temporary file
// shows up. directory_iterator gives no fixed order, hence the sort before tests compare against a
// literal list.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

/// A folder with a presentation, its extracted sources (for pack) and a victim file outside.
class OutputSafetyTest : public ::testing::Test {
 protected:
  // Pack's input comes from a real run of extract, so a failure there is fatal here and gtest
  // skips the test body. The victim gets a folder of its own, which lets a test see whether
  // anything was created beside it, and `out` starts empty for the same reason.
  void SetUp() override {
    ASSERT_TRUE(WriteFile(dir_.File("p.tlp"), PresentationBuilder().Script("tc1 \\").Build()));
    ASSERT_EQ(RunTolp({"extract", dir_.File("p.tlp"), dir_.File("src")}).code, kExitOk);
    fs::create_directories(dir_.File("victims"));
    ASSERT_TRUE(WriteFile(victim(), kPrecious));
    fs::create_directories(dir_.File("out"));
  }
  std::string victim() const { return dir_.File("victims/settings.json"); }
  std::string out(const std::string& name) const { return dir_.File("out/" + name); }

  // Each command that writes one file, writing to `path`.
  struct Writer {
    const char* name;
    const char* file;  // the output's name
    // Builds the full command line. The fixture arrives as a parameter because Writers() is static
    // and its lambdas capture nothing.
    std::function<std::vector<std::string>(const OutputSafetyTest&, const std::string& path)> args;
  };
  static std::vector<Writer> Writers() {
    return {
        {"pack", "out.tlp",
         [](const OutputSafetyTest& t, const std::string& path) {
           return std::vector<std::string>{"pack", t.dir_.File("src"), "-o", path};
         }},
        {"render", "out.wav",
         [](const OutputSafetyTest& t, const std::string& path) {
           return std::vector<std::string>{"render", t.dir_.File("p.tlp"), "-o", path, "--quiet"};
         }},
        {"thumbnail", "out.png",
         [](const OutputSafetyTest& t, const std::string& path) {
           return std::vector<std::string>{"thumbnail", t.dir_.File("p.tlp"), path};
         }},
    };
  }

  TempDir dir_;
};

TEST_F(OutputSafetyTest, ALinkAtTheOutputIsReplacedAndItsTargetKept) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string path = out(w.file);
    // create_symlink throws when the path is taken, while remove on a missing path just returns
    // false, so the pair works whether or not something is there.
    fs::remove(path);
    fs::create_symlink(victim(), path);
    const auto r = RunTolp(w.args(*this, path));
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(FileBytes(victim()), kPrecious);
    // symlink_status does not follow links. Plain status would report a regular file even if the
    // link were still in place, since its target is one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    EXPECT_GT(fs::file_size(path), kPrecious.size());
  }
  // A temporary file created next to the link's target, rather than next to the link, would show
  // here as a second entry.
  EXPECT_EQ(Entries(dir_.File("victims")), std::vector<std::string>{"settings.json"});
}

TEST_F(OutputSafetyTest, LinksPlantedAtGuessableTemporaryNamesAreNeverFollowed) {
  // The names an output's temporary file once had: the process id and a counter.
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    // With process id 4242, pack's planted names run from ".out.tlp.tmp-4242-0" to
    // ".out.tlp.tmp-4242-15". They stay in the folder for the later commands, but each command has
    // its own output name, so create_symlink never meets an existing one.
    for (int i = 0; i < 16; ++i) {
      const std::string planted = out("." + std::string(w.file) + ".tmp-" +
                                      std::to_string(::getpid()) + "-" + std::to_string(i));
      fs::create_symlink(victim(), planted);
    }
    const auto r = RunTolp(w.args(*this, out(w.file)));
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(FileBytes(victim()), kPrecious);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out(w.file))));
  }
}

TEST(AtomicFile, TheTemporaryNameIsNewEachTimeAndCreatedExclusively) {
  TempDir dir;
  const AtomicFile a(dir.File("x.bin"));
  // Both objects are alive at once and aim at the same destination, so the second has to find a
  // name that the first does not hold.
  const AtomicFile b(dir.File("x.bin"));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_NE(a.temp_path(), b.temp_path());
  // The temporary file belongs in the destination's own directory: a rename is atomic only within
  // one file system.
  EXPECT_EQ(fs::path(a.temp_path()).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(a.temp_path().find(std::to_string(::getpid())), std::string::npos);
  // The file must exist as soon as the object is constructed, and as a real file rather than a
  // link.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(a.temp_path())));
  EXPECT_GE(a.fd(), 0);
}

// What may stand at an output path and must be left exactly as it was.
struct SpecialCase {
  // Also becomes part of the gtest name, so it may hold only letters, digits and underscores.
  const char* name;
  // Makes the node at `path` in `dir`; false when this machine cannot (no right to mknod).
  std::function<bool(const std::string& path, const std::string& dir)> make;
  std::function<bool(const std::string& path)> still_there;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SpecialCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

// By default looks at the node itself, so a link counts as a link; with `follow` it looks at what
// the link leads to. A path that cannot be examined is of no kind and gives false.
bool IsKind(const std::string& path, mode_t kind, bool follow = false) {
  struct stat st {};
  return (follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) == 0 &&
         (st.st_mode & S_IFMT) == kind;
}

// Descriptor of the socket bound last, or -1 before the first. The Socket case runs once per
// command, and each run closes the descriptor of the run before.
int g_socket = -1;

const SpecialCase kSpecialCases[] = {
    {"Fifo",
     [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0644) == 0; },
     [](const std::string& p) { return IsKind(p, S_IFIFO); }},
    {"LinkToAFifo",
     [](const std::string& p, const std::string& dir) {
       // The FIFO sits outside `out`, so the check that `out` holds a single entry is not
       // disturbed. It outlives the loop's cleanup, which removes only the link, and is reused for
       // the next command.
       const std::string fifo = dir + "/the-fifo";
       if (!fs::exists(fifo) && ::mkfifo(fifo.c_str(), 0644) != 0) return false;
       fs::create_symlink(fifo, p);
       return true;
     },
     [](const std::string& p) { return IsKind(p, S_IFLNK) && IsKind(p, S_IFIFO, true); }},
    {"LinkToDevNull",
     [](const std::string& p, const std::string&) {
       fs::create_symlink("/dev/null", p);
       return true;
     },
     [](const std::string& p) {
       // Three things must hold: the path is still a link, it still names /dev/null, and /dev/null
       // is still a character device. The last would fail if the output had been renamed over the
       // link's target.
       return IsKind(p, S_IFLNK) && fs::read_symlink(p) == "/dev/null" && IsKind(p, S_IFCHR, true);
     }},
    {"CharacterDevice",
     [](const std::string& p, const std::string&) {
       // The null device's numbers; only root may make it (as the suite runs in CI).
       return ::mknod(p.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
     },
     [](const std::string& p) { return IsKind(p, S_IFCHR); }},
    {"Socket",
     [](const std::string& p, const std::string&) {
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       // The path and its terminating zero must both fit in sun_path, hence >= and not >. On Linux
       // the array has 108 bytes, so 107 characters is the longest path; a longer one makes the
       // test skip.
       if (p.size() >= sizeof address.sun_path) return false;
       std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
       if (g_socket >= 0) ::close(g_socket);
       g_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
       // bind creates the node and fails if anything is already at the path, so the path must be
       // free when this runs.
       return g_socket >= 0 &&
              ::bind(g_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
     },
     [](const std::string& p) { return IsKind(p, S_IFSOCK); }},
};

class SpecialOutputTest : public OutputSafetyTest,
                          public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialOutputTest, IsRefusedAndLeftAsItWas) {
  const SpecialCase& c = GetParam();
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.name);
    const std::string path = out(w.file);
    // GTEST_SKIP returns from the whole test, so the remaining commands are not tried either.
    if (!c.make(path, dir_.path())) GTEST_SKIP() << "cannot make a " << c.name << " here";
    const auto r = RunTolp(w.args(*this, path));
    EXPECT_EQ(r.code, kExitIo) << r.err;
    EXPECT_NE(r.err.find(path + ": "), std::string::npos) << r.err;
    // Stops before the kind of node, so one check serves every case, "a" and "an" alike.
    EXPECT_NE(r.err.find(": it is a"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(an output replaces only a file or a link)"), std::string::npos) << r.err;
    EXPECT_TRUE(c.still_there(path));
    // Nothing else was left beside it.
    EXPECT_EQ(Entries(dir_.File("out")), std::vector<std::string>{w.file});
    // The next command writes under another name, and its check expects that name alone in `out`,
    // so this node has to go first. For a link, remove takes the link and leaves its target.
    fs::remove(path);
  }
  EXPECT_EQ(FileBytes(victim()), kPrecious);
}

INSTANTIATE_TEST_SUITE_P(Outputs, SpecialOutputTest, ::testing::ValuesIn(kSpecialCases),
                         [](const auto& info) { return std::string(info.param.name); });

// extract --force: only a complete earlier extract is replaced.
struct ForeignCase {
  const char* name;
  std::function<void(const std::string& out)> add;  // what the user put into the output
  // Relative to the output folder. It is the outermost foreign entry: for PictureInImages the
  // refusal names the folder "images/vacation", not the picture inside it.
  const char* named;                                // the entry the refusal names
};

const ForeignCase kForeignCases[] = {
    {"PictureInImages",
     [](const std::string& o) {
       fs::create_directories(o + "/images/vacation");
       ASSERT_TRUE(WriteFile(o + "/images/vacation/IMG_1.jpg", kPrecious));
     },
     "images/vacation"},
    {"SongInSounds",
     [](const std::string& o) { ASSERT_TRUE(WriteFile(o + "/sounds/mysong.flac", kPrecious)); },
     "sounds/mysong.flac"},
    {"FileAtTheTop",
     [](const std::string& o) { ASSERT_TRUE(WriteFile(o + "/notes.txt", kPrecious)); },
     "notes.txt"},
    {"FolderNamedLikeAnImage",
     [](const std::string& o) {
       // The name fits an extracted image but the node is a folder, so a check by name alone would
       // accept it and lose the file inside.
       fs::create_directories(o + "/images/0007.png");
       ASSERT_TRUE(WriteFile(o + "/images/0007.png/keep", kPrecious));
     },
     "images/0007.png"},
    {"LinkNamedLikeASound",
     [](const std::string& o) { fs::create_symlink("/etc/passwd", o + "/sounds/0009.wav"); },
     "sounds/0009.wav"},
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ExtractForceTest : public ::testing::TestWithParam<ForeignCase> {};

TEST_P(ExtractForceTest, RefusesAnOutputHoldingWhatExtractDoesNotWrite) {
  const ForeignCase& c = GetParam();
  TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(WriteFile(file, PresentationBuilder().Script("tc1 \\").Build()));
  const std::string out = dir.File("out");
  ASSERT_EQ(RunTolp({"extract", file, out}).code, kExitOk);
  c.add(out);
  std::vector<std::pair<std::string, Bytes>> before;
  // Taken after the foreign entry is added, so that entry's content is compared too.
  // is_regular_file follows links, so the linked file's bytes are part of the snapshot.
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    if (e.is_regular_file()) before.emplace_back(e.path().string(), FileBytes(e.path().string()));
  }
  const auto r = RunTolp({"extract", file, out, "--force"});
  EXPECT_EQ(r.code, kExitIo);
  EXPECT_NE(r.err.find(std::string("and ") + c.named + " is not part of one"), std::string::npos)
      << r.err;
  for (const auto& [path, bytes] : before) EXPECT_EQ(FileBytes(path), bytes) << path;
  // Neither a half-written replacement nor a set-aside copy of the old output may remain beside
  // it.
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"out", "p.tlp"}));
}

INSTANTIATE_TEST_SUITE_P(Extract, ExtractForceTest, ::testing::ValuesIn(kForeignCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExtractForce, ReplacesOnlyACompleteEarlierOutput) {
  TempDir dir;
  const std::string file = dir.File("p.tlp");
  ASSERT_TRUE(WriteFile(file, PresentationBuilder().Script("tc1 \\").Build()));
  const std::string out = dir.File("out");
  ASSERT_EQ(RunTolp({"extract", file, out}).code, kExitOk);
  // A folder of sources with the names extract writes, but not its whole output.
  fs::remove(out + "/palettes.json");
  const auto partial = RunTolp({"extract", file, out, "--force"});
  EXPECT_EQ(partial.code, kExitIo);
  EXPECT_NE(partial.err.find("palettes.json is missing"), std::string::npos) << partial.err;
  EXPECT_TRUE(fs::exists(out + "/presentation.json"));
  // Complete again: replaced.
  ASSERT_TRUE(WriteFile(out + "/palettes.json", Bytes{'[', ']'}));
  const auto forced = RunTolp({"extract", file, out, "--force"});
  EXPECT_EQ(forced.code, kExitOk) << forced.err;
  EXPECT_NE(FileBytes(out + "/palettes.json"), (Bytes{'[', ']'}));
}

}  // namespace
}  // namespace tolp::tool
