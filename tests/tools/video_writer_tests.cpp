// Tests of the video writer: the files open with ffprobe and hold the expected streams,
// size and duration, and the same input gives the same bytes.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/support/presentation_builder.h"
#include "tests/tools/tool_test_util.h"
#include "tools/tolp/video_writer.h"

namespace tolp::tool {
namespace {

using tolp::testing::TempDir;

// Encodes the same two seconds of picture and sound into each container and checks the result in
// two ways: ffprobe's account of the streams, and a byte comparison of two runs. WriteTestVideo
// makes the input from the frame number alone, with no random or clock values, so a difference
// between two runs comes from the writer. Each VideoCase pairs a container with the names ffprobe
// is expected to report for it.
struct VideoCase {
  const char* name;
  VideoContainer container;
  const char* extension;
  const char* format_name;  // as ffprobe names the container
  const char* video_codec;
  const char* audio_codec;
};

/// Two seconds: 60 frames of a moving bar at 30 per second, shown twice as large, and a square
/// wave of 441 Hz.
bool WriteTestVideo(const std::string& path, VideoContainer container, std::string* error) {
  constexpr int kW = 80, kH = 50, kFps = 30;
  auto writer = VideoWriter::Open(path, container, kW, kH, 2, kFps, error);
  if (!writer) return false;
  VideoWriter::Palette palette{};
  for (int i = 0; i < 16; ++i)
    palette[i] = {static_cast<std::uint8_t>(i * 17), 64, static_cast<std::uint8_t>(255 - i * 17)};
  std::vector<std::uint8_t> indices(kW * kH);
  // 44100 / 30 = 1470 exactly, so one block of sound lasts as long as one frame and the two
  // streams end together.
  std::vector<std::int16_t> audio(44100 / kFps);
  for (int f = 0; f < 2 * kFps; ++f) {
    for (int y = 0; y < kH; ++y) {
      // The picture has 10 bars of 8 pixels, and the lit one moves on with each frame: frame 13
      // lights bar 3, x from 24 to 31. The rest uses entries 0 to 7 by row.
      for (int x = 0; x < kW; ++x) indices[y * kW + x] = (x / 8) == f % (kW / 8) ? 15 : y % 8;
    }
    if (!writer->WriteFrame(indices.data(), kW, palette)) return false;
    for (std::size_t i = 0; i < audio.size(); ++i) {
      // The sign flips every 50 samples, a period of 100. Counting from the start of the sound
      // keeps the wave unbroken between blocks: frame 1 begins at sample 1470, and 1470 / 50 = 29
      // is odd, so 8000.
      audio[i] = ((f * audio.size() + i) / 50) % 2 ? 8000 : -8000;
    }
    if (!writer->WriteAudio(audio.data(), audio.size())) return false;
  }
  if (!writer->Finish()) {
    // `error` may be null, as in the byte comparison test.
    if (error) *error = writer->error();
    return false;
  }
  return true;
}

class VideoWriterTest : public ::testing::TestWithParam<VideoCase> {};

TEST_P(VideoWriterTest, OpensWithFfprobeWithTheStreamsSizeAndDuration) {
  if (!tolp::testing::HaveFfprobe()) GTEST_SKIP() << "ffprobe is not installed";
  const VideoCase& c = GetParam();
  TempDir dir;
  const std::string path = dir.File(std::string("v.") + c.extension);
  std::string error;
  ASSERT_TRUE(WriteTestVideo(path, c.container, &error)) << error;

  const nlohmann::json probe = tolp::testing::Ffprobe(path);
  ASSERT_TRUE(probe.is_object()) << "ffprobe could not read " << path;
  // A search, because ffprobe gives a list of names, such as "matroska,webm", for one format.
  EXPECT_NE(probe["format"]["format_name"].get<std::string>().find(c.format_name),
            std::string::npos);
  // ffprobe gives the duration as a string. Audio codecs work in whole frames, so the length need
  // not be exactly 60 / 30 = 2 s.
  EXPECT_NEAR(std::stod(probe["format"]["duration"].get<std::string>()), 2.0, 0.05);
  ASSERT_EQ(probe["streams"].size(), 2u);
  for (const auto& s : probe["streams"]) {
    if (s["codec_type"] == "video") {
      EXPECT_EQ(s["codec_name"], c.video_codec);
      EXPECT_EQ(s["width"], 160);
      EXPECT_EQ(s["height"], 100);
      EXPECT_EQ(s["pix_fmt"], "yuv420p");
      // A string too, and present only because Ffprobe asks for -count_frames.
      EXPECT_EQ(s["nb_read_frames"], "60");
    } else {
      EXPECT_EQ(s["codec_type"], "audio");
      EXPECT_EQ(s["codec_name"], c.audio_codec);
      EXPECT_EQ(s["channels"], 1);
    }
  }
}

TEST_P(VideoWriterTest, TheSameInputGivesTheSameBytes) {
  const VideoCase& c = GetParam();
  TempDir dir;
  const std::string a = dir.File(std::string("a.") + c.extension);
  const std::string b = dir.File(std::string("b.") + c.extension);
  ASSERT_TRUE(WriteTestVideo(a, c.container, nullptr));
  ASSERT_TRUE(WriteTestVideo(b, c.container, nullptr));
  const auto bytes_a = tolp::testing::FileBytes(a);
  // Keeps two empty or nearly empty files from passing as equal.
  EXPECT_GT(bytes_a.size(), 1000u);
  // EXPECT_TRUE keeps a failure from printing both files byte by byte.
  EXPECT_TRUE(bytes_a == tolp::testing::FileBytes(b));
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoWriterTest,
    ::testing::Values(VideoCase{"Mp4", VideoContainer::kMp4, "mp4", "mp4", "h264", "aac"},
                      VideoCase{"Matroska", VideoContainer::kMatroska, "mkv", "matroska", "h264",
                                "aac"},
                      VideoCase{"Webm", VideoContainer::kWebm, "webm", "webm", "vp9", "opus"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolp::tool
