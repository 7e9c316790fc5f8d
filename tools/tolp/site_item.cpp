// One presentation of a site: one run of it for its length, its flashes, the pictures the
// thumbnail chooses among and the animated preview; a second run to the chosen moment for the
// poster; then its files and facts.json.
#include "tools/tolp/site_item.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/graphics/palette.h"
#include "engine/runtime/playback.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/flash_check.h"
#include "tools/tolp/gif_writer.h"
#include "tools/tolp/info.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/png_writer.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/thumbnail.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1000000;
// The preview: the first 10 s at their own pace, five pictures a second, 160 x 100. Five
// pictures a second can change at most five times a second: the preview itself never flashes
// more than 2.5 times a second, whatever the presentation does.
constexpr std::int64_t kPreviewUntilMicros = 10 * kSecond;
constexpr std::int64_t kPreviewStepMicros = 200000;
constexpr int kPreviewWidth = 160;
constexpr int kPreviewHeight = 100;
constexpr std::int64_t kThumbnailUntilMicros = 10 * kSecond;

GifWriter::Palette Palette16(const graphics::DisplayPalette& palette) {
  return graphics::RgbPalette(palette);
}

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i < bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

double Seconds(std::int64_t us) { return std::round(static_cast<double>(us) / 1e4) / 100; }

// The findings of `check` on a loaded file, as "LINE:COLUMN: error|warning: TEXT".
nlohmann::ordered_json Findings(const WorkArea& wa) {
  const ScriptView view = ScriptViewOf(wa);
  const FileContents contents = ContentsOf(wa);
  const LineIndex lines(view.data, view.size, view.script_start);
  auto list = nlohmann::ordered_json::array();
  for (const Finding& f : CheckScript(view, contents)) {
    const LineIndex::Position at = lines.At(f.offset);
    list.push_back(std::to_string(at.line) + ":" + std::to_string(at.column) + ": " +
                   (f.error ? "error: " : "warning: ") + f.text);
  }
  return list;
}

bool Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::string why;
  return WriteFileAtomically(path.string(), bytes, &why);
}

bool Write(const fs::path& path, const std::string& text) {
  std::string why;
  return WriteFileAtomically(path.string(), text, &why);
}

}  // namespace

int AnalyseSiteItem(const std::string& path, const std::string& relative, const std::string& dir,
                    const std::string& file_name, const std::string& sha256, std::uint64_t size) {
  const fs::path folder(dir);
  nlohmann::ordered_json facts;
  facts["version"] = kSiteItemVersion;
  facts["source"] = relative;
  facts["sha256"] = sha256;
  facts["size"] = size;
  facts["file"] = file_name;

  std::vector<std::uint8_t> bytes;
  std::string why;
  if (!ReadWholeFile(path, bytes, &why)) {
    facts["loaded"] = false;
    facts["error"] = "cannot read: " + why;
    Write(folder / "facts.json", DumpJson(facts, 1) + "\n");
    return kExitIo;
  }
  // The file for the download link, and for the player as a plain script (a page opened from
  // disk cannot fetch, but it can load a script).
  if (!Write(folder / file_name, bytes) ||
      !Write(folder / "data.js", "TolpPlayer.provideBytes(\"" + Base64(bytes) + "\");\n")) {
    return kExitIo;
  }

  std::unique_ptr<WorkArea> wa;
  const int code = LoadForTool(path, wa);
  if (code != kExitOk) {
    facts["loaded"] = false;
    return Write(folder / "facts.json", DumpJson(facts, 1) + "\n") ? code : kExitIo;
  }
  facts["loaded"] = true;
  nlohmann::ordered_json info = DescribePresentation(*wa);
  info.erase("file");
  facts["check"] = Findings(*wa);

  ThumbnailPicker picker;
  bool changed_since_look = false;
  std::int64_t last_look = -1;
  auto last_frame = std::make_unique<graphics::ShownFrame>();
  GifWriter preview(kPreviewWidth, kPreviewHeight, 1);
  std::vector<std::uint8_t> small(static_cast<std::size_t>(kPreviewWidth) * kPreviewHeight);
  const FlashScan scan = ScanForFlashes(
      std::move(wa), [&](std::int64_t t, const graphics::ShownFrame& frame, bool changed) {
        changed_since_look = changed_since_look || changed;
        if (changed) *last_frame = frame;
        if (t <= kThumbnailUntilMicros && t % kThumbnailLookMicros == 0) {
          picker.AddFrame(t, frame, changed_since_look);
          changed_since_look = false;
          last_look = t;
        }
        if (t <= kPreviewUntilMicros && t % kPreviewStepMicros == 0) {
          const int sx = graphics::kPageWidth / kPreviewWidth;
          const int sy = graphics::kShownHeight / kPreviewHeight;
          for (int y = 0; y < kPreviewHeight; ++y) {
            for (int x = 0; x < kPreviewWidth; ++x) {
              small[static_cast<std::size_t>(y) * kPreviewWidth + x] =
                  frame.indices[static_cast<std::size_t>(y * sy + sy / 2) * graphics::kPageWidth +
                                x * sx + sx / 2] &
                  (graphics::kPaletteSize - 1);
            }
          }
          preview.AddFrame(small.data(), Palette16(frame.palette), t);
        }
      });
  const std::int64_t preview_end =
      std::min(kPreviewUntilMicros,
               scan.end_us >= 0 ? std::max<std::int64_t>(scan.end_us, 1) : kPreviewUntilMicros);
  if (!Write(folder / "preview.gif", preview.Finish(preview_end + kPreviewStepMicros))) {
    return kExitIo;
  }

  // The scan ends at its first frame after the script's end; the thumbnail's search at its
  // first look after it, with the last picture: that look too, so that both choose alike.
  if (scan.end_us >= 0) {
    const std::int64_t look =
        (scan.end_us + kThumbnailLookMicros - 1) / kThumbnailLookMicros * kThumbnailLookMicros;
    if (look > last_look && look <= kThumbnailUntilMicros) {
      picker.AddFrame(look, *last_frame, changed_since_look);
    }
  }
  auto warnings = info["warnings"];
  auto flashes = nlohmann::ordered_json::array();
  for (const FlashStretch& s : scan.stretches) {
    flashes.push_back({{"from", Seconds(s.from_us)},
                       {"to", Seconds(s.to_us)},
                       {"most_per_second", s.most_per_second}});
    warnings.push_back(FlashWarning(s));
  }
  if (scan.cut_short) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "the run was cut short at %.2f s (time limit): flashing and the length are "
                  "known only up to there",
                  Seconds(scan.until_us));
    warnings.push_back(text);
  }
  info.erase("warnings");
  facts["duration"] = scan.end_us >= 0 ? nlohmann::ordered_json(Seconds(scan.end_us))
                                       : nlohmann::ordered_json(nullptr);
  facts["halted"] = scan.halted;
  facts["flashes"] = flashes;
  facts["looked_until"] = Seconds(scan.until_us);
  facts["cut_short"] = scan.cut_short;
  facts["warnings"] = warnings;

  // The poster: the run again, to the chosen moment.
  const std::int64_t chosen = std::max<std::int64_t>(0, picker.Pick());
  facts["poster_time"] = Seconds(chosen);
  if (LoadForTool(path, wa) != kExitOk) return kExitIo;
  auto frame = std::make_unique<graphics::ShownFrame>();
  {
    Playback playback(Playback::Settings{});
    playback.Adopt(std::move(wa));
    playback.AdvanceTo(chosen);
    playback.TakeFrame(*frame);
  }
  IndexedPngFormat format;
  for (const auto& e : frame->palette) format.palette.push_back(graphics::RgbOf(e));
  format.bit_depth = 4;
  format.compression_level = 9;
  std::vector<std::uint8_t> png;
  for (auto& i : frame->indices) i &= graphics::kPaletteSize - 1;
  if (!EncodeIndexedPng(frame->indices.data(), graphics::kPageWidth, graphics::kShownHeight,
                        graphics::kPageWidth, 1, format, png, &why) ||
      !Write(folder / "poster.png", png)) {
    return kExitIo;
  }
  png.clear();
  if (!EncodeThumbnail(*frame, kSiteThumbnailWidth, png) || !Write(folder / "thumb.png", png)) {
    return kExitIo;
  }
  facts["info"] = info;
  return Write(folder / "facts.json", DumpJson(facts, 1) + "\n") ? kExitOk : kExitIo;
}

}  // namespace tolp::tool
