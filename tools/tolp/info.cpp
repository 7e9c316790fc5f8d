// `tolp info`.
#include "tools/tolp/info.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/tolp/exit_codes.h"
#include "tools/tolp/flash_check.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

// Loads a presentation, gathers what it holds into one ordered JSON object, and prints that object
// as text or as JSON. RunInfo drives the steps: LoadForTool fills the work area,
// DescribePresentation turns it into the object, and PrintText or DumpJson writes it out. Both
// forms come from the same object, so a key renamed in DescribePresentation must be renamed in
// PrintText as well. Warnings travel in the object too, but go out through Warn in both forms.
std::string ChunkTypeName(std::uint8_t type) {
  // These are the printable ASCII characters without the space: 0x41 gives "A", while a space
  // gives "0x20" and a newline "0x0A".
  if (type >= 0x21 && type < 0x7F) return std::string(1, static_cast<char>(type));
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", type);
  return text;
}

// Indexing a const JSON object with a key it lacks is undefined, so d must hold all the keys that
// DescribePresentation sets.
void PrintText(const nlohmann::ordered_json& d) {
  const auto& h = d["header"];
  std::printf("file: %s (%llu bytes)\n", d["file"].get<std::string>().c_str(),
              static_cast<unsigned long long>(d["size"].get<std::uint64_t>()));
  // The number may be stored as an integer or as a double, and get<double> takes both. %g keeps
  // six significant digits, so 1234567 shows as 1.23457e+06 here but in full in the JSON.
  std::printf("first_number: %g\n", h["first_number"].get<double>());
  std::printf("time_scale: %g\n", h["time_scale"].get<double>());
  std::printf("mark_number: %d\n", h["mark_number"].get<int>());
  std::printf("text_length: %u\n", h["text_length"].get<unsigned>());
  std::printf("script_start: offset %llu\n",
              static_cast<unsigned long long>(h["script_start"].get<std::uint64_t>()));
  std::printf("chunk_start: offset %llu\n",
              static_cast<unsigned long long>(h["chunk_start"].get<std::uint64_t>()));

  std::printf("chunks: %zu\n", d["chunks"].size());
  for (const auto& c : d["chunks"]) {
    // A chunk cut short by the end of the file shows both figures: length 100 with 40 available
    // prints "length 100 (only 40 in the file)". The temporary string behind c_str() lives until
    // the printf call is done.
    std::printf("  offset %llu  type %s  length %u%s\n",
                static_cast<unsigned long long>(c["offset"].get<std::uint64_t>()),
                c["type"].get<std::string>().c_str(), c["length"].get<unsigned>(),
                c["available"] != c["length"]
                    ? (" (only " + c["available"].dump() + " in the file)").c_str()
                    : "");
  }
  std::printf("images: %zu\n", d["images"].size());
  for (const auto& i : d["images"]) {
    std::printf("  %4d  kind %d  left %d  top %d  right %d  bottom %d\n", i["index"].get<int>(),
                i["kind"].get<int>(), i["left"].get<int>(), i["top"].get<int>(),
                i["right"].get<int>(), i["bottom"].get<int>());
  }
  std::printf("palettes: %u\n", d["palettes"].get<unsigned>());
  std::printf("sounds: %zu\n", d["sounds"].size());
  for (const auto& s : d["sounds"]) {
    std::printf("  %3d  %-5s  %u samples\n", s["index"].get<int>(),
                s["kind"].get<std::string>().c_str(), s["samples"].get<unsigned>());
  }
  std::printf("labels: %zu\n", d["labels"].size());
  for (const auto& l : d["labels"]) {
    std::printf("  #%d  offset %llu\n", l["label"].get<int>(),
                static_cast<unsigned long long>(l["offset"].get<std::uint64_t>()));
  }
}

}  // namespace

// The object keeps the order in which keys are inserted, so the order of the assignments here is
// the order of the JSON output.
nlohmann::ordered_json DescribePresentation(const WorkArea& wa) {
  nlohmann::ordered_json d;
  d["file"] = wa.file.file_name;
  d["size"] = static_cast<std::uint64_t>(wa.file.script_length);
  // The header's numbers under the names presentation.json gives them; whole numbers as
  // integers.
  const auto number = [](float v) -> nlohmann::ordered_json {
    const double d = static_cast<double>(v);
    // 24.0 becomes 24 and 2.5 stays 2.5. The bound lies just under 2 to the 53rd, well inside
    // int64, so the cast cannot overflow. Infinities and NaN stay doubles, which the JSON writer
    // prints as null.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) {
      return static_cast<std::int64_t>(d);
    }
    return d;
  };
  d["header"] = {
      {"first_number", number(wa.file.header_number)},
      {"time_scale", number(wa.file.time_scale)},
      {"mark_number", wa.file.header_mark_number},
      {"text_length", wa.file.text_length},
      {"script_start", static_cast<std::uint64_t>(wa.file.script_start)},
      {"chunk_start", static_cast<std::uint64_t>(wa.file.chunk_start)},
  };
  auto chunks = nlohmann::ordered_json::array();
  for (const ChunkInfo& c : ListChunks(wa)) {
    chunks.push_back({{"offset", c.offset},
                      {"type", ChunkTypeName(c.type)},
                      {"length", c.length},
                      {"available", c.available}});
  }
  d["chunks"] = std::move(chunks);

  auto images = nlohmann::ordered_json::array();
  const auto& table = wa.graphics.images;
  // The second bound keeps a count larger than the table from reading past its end.
  for (std::uint32_t i = 0; i < table.image_count && i < graphics::kMaxImages; ++i) {
    const graphics::ImageEntry& e = table.images[i];
    images.push_back({{"index", i},
                      {"kind", e.kind},
                      {"left", e.left},
                      {"top", e.top},
                      {"right", e.right},
                      {"bottom", e.bottom}});
  }
  d["images"] = std::move(images);
  d["palettes"] = wa.graphics.palettes.palette_count;

  auto sounds = nlohmann::ordered_json::array();
  const std::vector<bool> kinds = SoundKinds(wa);
  // last_sound is an index, not a count, hence the <=; a negative value gives an empty list.
  for (std::int32_t n = 0; n <= wa.sound.last_sound && n < sound::kMaxSounds; ++n) {
    // The list of kinds may be shorter than the sounds; a sound without an entry is reported as
    // raw.
    const bool adpcm = static_cast<std::size_t>(n) < kinds.size() && kinds[n];
    sounds.push_back(
        {{"index", n}, {"kind", adpcm ? "ADPCM" : "raw"}, {"samples", wa.sound.sounds[n].length}});
  }
  d["sounds"] = std::move(sounds);

  auto labels = nlohmann::ordered_json::array();
  for (int n = 0; n < kLabelCount; ++n) {
    // Unset labels are left out, so the position in the list is not the label's number, which is
    // why each entry carries it.
    if (wa.interp.label_table[n] == kNoLabel) continue;
    labels.push_back(
        {{"label", n}, {"offset", static_cast<std::uint64_t>(wa.interp.label_table[n])}});
  }
  d["labels"] = std::move(labels);
  d["warnings"] = LoadWarnings(wa);
  return d;
}

int RunInfo(const std::string& file, bool json) {
  std::unique_ptr<WorkArea> wa;
  // Described, not played: the sounds' lengths without their samples, but for the JSON, whose
  // flash warnings need a run of the presentation (plain info stays instant).
  if (const int code = LoadForTool(file, wa, json); code != kExitOk) return code;
  // Must come before FlashWarnings, which is given ownership of the work area; after that call wa
  // is null.
  nlohmann::ordered_json d = DescribePresentation(*wa);
  if (json) {
    for (const std::string& w : FlashWarnings(std::move(wa), kFlashInfoMaxRealSeconds)) {
      d["warnings"].push_back(w);
    }
  }
  for (const auto& w : d["warnings"]) {
    Warn("%s: %s", file.c_str(), w.get<std::string>().c_str());
  }
  if (json) {
    nlohmann::ordered_json out;
    out["schema"] = "tolp-info/1";
    // The entries are copied behind "schema" so that it comes first in the output.
    for (const auto& [key, value] : d.items()) out[key] = value;
    // A file name need not be UTF-8: its bytes that are not are written as U+FFFD.
    std::printf("%s\n", DumpJson(out, 2).c_str());
  } else {
    PrintText(d);
  }
  // stdout is buffered, so a full disk may show only at the flush; ferror catches a write that
  // failed earlier.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    const int e = errno;
    Say("cannot write the output: %s", e != 0 ? std::strerror(e) : "write error");
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
