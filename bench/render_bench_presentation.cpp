// Writes the presentation of the render benchmark (bench/render_bench.sh): 60 seconds that
// change the picture 30 times a second and play sounds.
//
// Script (time scale 30, one unit = 1/30 s): 1800 passes, each flipping the background colour,
// moving a box and the one image, starting a sound every second and another every 1.5 s, then
// waiting for unit n since the one timer reset, so that the picture changes 30 times a second.
// Graphics archive: one palette, one 64 x 64 image of eight columns of groups (load all four
// latches and write, then 63 more rows, then skip to the top of the next column). Sound
// archive: a raw one-second tone and an ADPCM noise burst.
#include <cmath>
#include <cstdio>
#include <random>

#include "tests/support/graphics_archive_builder.h"
#include "tests/support/presentation_builder.h"
#include "tests/support/sound_archive_builder.h"

int main(int argc, char** argv) {
  using namespace tolp::testing;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.tlp\n", argv[0]);
    return 1;
  }
  const char* script =
      "; render benchmark\n"
      "pa 0\n"
      "tc\n"
      "[1800\n"
      "+ 0,1\n"
      "= 1,@0\n"
      "% 1,72\n"
      "= 4,@0\n"
      "% 4,30\n"
      "= 6,@0\n"
      "% 6,45\n"
      "{=@5,0 box0,0,639,399,0,0,0,1 = 5,1 }else{ box0,0,639,399,0,0,1,0 = 5,0 }\n"
      "box@1*8,100,@1*8+63,300,1,1,0,0\n"
      "d0,@1,@1\n"
      "{=@4,0 pc 0 }\n"
      "{=@6,0 pc 1,7 }\n"
      "t@0\n"
      "]\n"
      "\\\n";

  std::array<std::array<std::uint8_t, 3>, 16> levels{};
  for (int i = 0; i < 16; ++i) {
    levels[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(15 - i),
                 static_cast<std::uint8_t>((i * 5) % 16)};
  }
  PlaneCodes codes;
  for (unsigned column = 0; column < 8; ++column) {
    codes.Load(0xF, {static_cast<std::uint8_t>((0x81u << (column % 2)) & 0xFF), 0x3C,
                     static_cast<std::uint8_t>(0xFF >> column), 0x18});
    codes.Run(63);
    if (column < 7) codes.Skip(32768 - 64 * 80 + 1);  // back to row 0, one column on
  }
  codes.End();
  const Bytes graphics = GraphicsArchiveBuilder()
                             .Palette(levels)
                             .Image(0, 0, 7, 63, codes, Record(1, "bench.mag"))
                             .Build();

  Bytes tone(15600);
  for (std::size_t i = 0; i < tone.size(); ++i) {
    tone[i] = static_cast<std::uint8_t>(
        static_cast<int>(std::lround(60 * std::sin(2 * M_PI * 440 * i / 15600.0))) & 0xFF);
  }
  std::mt19937 random(1);
  Bytes noise(4000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random() & 0xFF);
  const Bytes sounds = SoundArchiveBuilder().Raw(tone).Adpcm(noise).End().Build();

  const Bytes file = PresentationBuilder()
                         .Header("1 30\r\n.\r\n.\r\n.\r\n")
                         .Script(script)
                         .Chunk(graphics)
                         .Chunk(sounds)
                         .Build();
  if (!WriteFile(argv[1], file)) {
    std::perror(argv[1]);
    return 3;
  }
  return 0;
}
