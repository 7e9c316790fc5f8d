// `tolp check`: loads a presentation (or packs a script's sources in memory) and prints what the
// script analysis finds, with lines and columns of the script.
#include "tools/tolp/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine/runtime/loader.h"
#include "engine/runtime/work_area.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/flash_check.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/pack_text.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxScriptFileBytes = 1u << 20;

void Print(const std::string& file, const std::vector<std::uint8_t>& bytes,
           std::size_t script_start, std::size_t text_end, const std::vector<Finding>& findings) {
  const LineIndex lines(bytes.data(), bytes.size(), script_start);
  for (const Finding& f : findings) {
    const LineIndex::Position at = lines.At(f.offset);
    std::string where;
    if (f.offset >= text_end)
      where = " (in the chunk data, offset " + std::to_string(f.offset) + ")";
    std::printf("%s:%zu:%zu: %s: %s%s\n", file.c_str(), at.line, at.column,
                f.error ? "error" : "warning", f.text.c_str(), where.c_str());
  }
}

/// Checks a file that a work area has loaded.
int CheckLoaded(const std::string& shown, const WorkArea& wa, bool know_contents) {
  std::vector<std::uint8_t> bytes(wa.file.script_text.get(),
                                  wa.file.script_text.get() + wa.file.script_length);
  ScriptView view;
  view.data = bytes.data();
  view.size = bytes.size();
  view.script_start = std::min<std::size_t>(wa.file.script_start, bytes.size());
  view.text_end = std::min<std::size_t>(wa.file.chunk_start, bytes.size());
  FileContents contents;
  contents.known = know_contents;
  contents.images = wa.graphics.images.image_count;
  contents.palettes = wa.graphics.palettes.palette_count;
  contents.sounds = static_cast<std::uint32_t>(wa.sound.last_sound + 1);
  const std::vector<Finding> findings = CheckScript(view, contents);
  Print(shown, bytes, view.script_start, view.text_end, findings);
  return findings.empty() ? kExitOk : kExitFindings;
}

/// The presentation.json beside a script when it names that script.
bool NamedByPresentation(const fs::path& script) {
  const fs::path json_path = script.parent_path() / "presentation.json";
  std::error_code ec;
  if (!fs::is_regular_file(json_path, ec)) return false;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(json_path.string(), bytes, nullptr)) return false;
  const nlohmann::json root = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!root.is_object() || !root.contains("script") || !root["script"].is_string()) return false;
  const fs::path named = script.parent_path() / root["script"].get<std::string>();
  return fs::equivalent(named, script, ec);
}

int CheckScriptFile(const std::string& file) {
  const fs::path path = fs::path(file).lexically_normal();
  std::vector<std::uint8_t> built;
  if (NamedByPresentation(path)) {
    PackReport report;
    PackError error;
    const std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";
    if (!BuildPresentation(dir, built, report, error)) {
      Say("%s", error.message.c_str());
      return error.exit_code;
    }
    std::unique_ptr<WorkArea> wa = CreateWorkArea();
    auto data = std::make_unique<std::uint8_t[]>(built.size());
    std::memcpy(data.get(), built.data(), built.size());
    if (!PreparePresentationFromMemory(*wa, std::move(data), built.size())) {
      Say("%s: the packed sources do not load", file.c_str());
      return kExitBadPresentation;
    }
    return CheckLoaded(file, *wa, true);
  }
  // A script alone: its text as the engine would read it, with no pictures or sounds to check
  // the numbers against.
  std::vector<std::uint8_t> bytes;
  std::string reason;
  if (!ReadWholeFile(file, bytes, &reason)) {
    Say("%s: cannot read: %s", file.c_str(), reason.c_str());
    return kExitIo;
  }
  if (bytes.size() > kMaxScriptFileBytes) {
    Say("%s: %zu bytes is too long for a script", file.c_str(), bytes.size());
    return kExitBadPresentation;
  }
  TextError text_error;
  const std::optional<std::string> sjis = Utf8ToShiftJis(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), text_error);
  if (!sjis) {
    Say("%s: line %d: %s", file.c_str(), text_error.line, text_error.reason.c_str());
    return kExitBadPresentation;
  }
  const std::vector<std::uint8_t> text(sjis->begin(), sjis->end());
  ScriptView view;
  view.data = text.data();
  view.size = text.size();
  view.text_end = text.size();
  const std::vector<Finding> findings = CheckScript(view, FileContents{});
  Print(file, text, 0, text.size(), findings);
  return findings.empty() ? kExitOk : kExitFindings;
}

bool LooksLikePresentation(const std::string& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return false;
  char magic[3] = {};
  const bool tlp = std::fread(magic, 1, 3, f) == 3 && std::memcmp(magic, "TLP", 3) == 0;
  std::fclose(f);
  return tlp;
}

}  // namespace

int RunCheck(const std::vector<std::string>& files) {
  // A file that cannot be read or loaded outweighs findings in the others.
  auto rank = [](int code) {
    return code == kExitIo ? 3 : code == kExitBadPresentation ? 2 : code == kExitFindings ? 1 : 0;
  };
  int result = kExitOk;
  for (const std::string& file : files) {
    int code;
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
      Say("%s: cannot read: Is a directory", file.c_str());
      code = kExitIo;
    } else if (LooksLikePresentation(file) || fs::path(file).extension() == ".tlp") {
      std::unique_ptr<WorkArea> wa;
      code = LoadForTool(file, wa);
      if (code == kExitOk) code = CheckLoaded(file, *wa, true);
      if (wa && PrintFlashFindings(file, std::move(wa)) && code == kExitOk) code = kExitFindings;
    } else {
      code = CheckScriptFile(file);
    }
    if (rank(code) > rank(result)) result = code;
  }
  std::fflush(stdout);
  return result;
}

}  // namespace tolp::tool
