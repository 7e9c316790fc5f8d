// `tolp check`: reads each file once, tells a presentation from a script and from anything else
// by its signature, and judges it level by level: the structure (well-formed), the script and
// what it uses (valid), and the metadata of --expect (consistent).
#include "tools/tolp/check.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "engine/kernel/file_read.h"
#include "engine/runtime/loader.h"
#include "engine/runtime/playback.h"
#include "engine/runtime/work_area.h"
#include "tools/tolp/atomic_file.h"
#include "tools/tolp/check_script.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/flash_check.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/pack_build.h"
#include "tools/tolp/pack_text.h"
#include "tools/tolp/presentation_input.h"
#include "tools/tolp/render.h"
#include "tools/tolp/run_deadline.h"
#include "tools/tolp/sha256.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::size_t kMaxScriptFileBytes = 1u << 20;
constexpr std::size_t kMaxExpectBytes = 1u << 20;
constexpr std::size_t kMaxPresentationJsonBytes = 16u << 20;  // as pack takes it
// The real time a run may take to find the duration --expect asks about.
constexpr double kDurationRealSeconds = 30;

// ---------------------------------------------------------------------------------------------
// The passes over a loaded presentation.

// The structure: what the load accepted but the file does not hold whole.
void StructurePass(const WorkArea& wa, std::vector<CheckFinding>& findings) {
  const std::uint64_t size = wa.file.script_length;
  const std::uint64_t text_end = 10 + static_cast<std::uint64_t>(wa.file.text_length);
  if (text_end > size) {
    findings.push_back({CheckLevel::kWellFormed, true, 8, 0, 0,
                        "the header's text length (" + std::to_string(wa.file.text_length) +
                            ") runs past the end of the file: the text would end at offset " +
                            std::to_string(text_end) + ", the file has " + std::to_string(size) +
                            " bytes"});
  }
  for (LoadProblem& p : LoadProblems(wa)) {
    findings.push_back({CheckLevel::kWellFormed, true, p.offset, 0, 0, std::move(p.text)});
  }
}

// The script, read as the engine's reader reads it (no execution).
void ScriptPass(const WorkArea& wa, std::vector<CheckFinding>& findings) {
  const ScriptView view = ScriptViewOf(wa);
  const FileContents contents = ContentsOf(wa);
  std::vector<Finding> found = CheckScript(view, contents);
  if (found.empty()) return;  // the lines are indexed only for a finding to place
  const LineIndex lines(view.data, view.size, view.script_start);
  for (Finding& f : found) {
    const LineIndex::Position at = lines.At(f.offset);
    std::string text = std::move(f.text);
    if (f.offset >= view.text_end) {
      text += " (in the chunk data, offset " + std::to_string(f.offset) + ")";
    }
    findings.push_back({CheckLevel::kValid, f.error, f.offset, at.line, at.column, text});
  }
}

struct PassRow {
  const char* name;
  CheckPass pass;
};

// Every check of a loaded presentation, in the order its findings are listed.
constexpr PassRow kPasses[] = {
    {"structure", StructurePass},
    {"script", ScriptPass},
};

// ---------------------------------------------------------------------------------------------
// One file's answer.

enum class Kind { kPresentation, kScript, kNone };

// How far a file is from the goal: the worst file decides the exit code.
enum class Verdict {
  kOk,
  kWarnings,
  kInconsistent,
  kNotValid,
  kDamaged,
  kNoSignature,
  kUnreadable,
};

struct Answer {
  std::string file;
  Kind kind = Kind::kNone;
  std::uint64_t size = 0;
  bool readable = true;
  std::string read_error;
  std::optional<bool> well_formed, valid, consistent;
  std::vector<CheckFinding> findings;
  Verdict verdict = Verdict::kOk;
};

int CodeOf(Verdict v) {
  switch (v) {
    case Verdict::kOk:
      return kExitOk;
    case Verdict::kWarnings:
      return kExitFindings;
    case Verdict::kInconsistent:
      return kExitInconsistent;
    case Verdict::kNotValid:
      return kExitFindings;
    case Verdict::kDamaged:
      return kExitBadPresentation;
    case Verdict::kNoSignature:
      return kExitNotPresentation;
    case Verdict::kUnreadable:
      return kExitIo;
  }
  return kExitBadPresentation;
}

const char* AnswerText(const Answer& a) {
  switch (a.verdict) {
    case Verdict::kUnreadable:
      return "cannot read";
    case Verdict::kNoSignature:
      return "not a presentation: no signature";
    case Verdict::kDamaged:
      return a.kind == Kind::kPresentation ? "a damaged presentation" : "not well-formed";
    case Verdict::kNotValid:
      return "well-formed, not valid";
    case Verdict::kInconsistent:
      return "valid, not consistent";
    case Verdict::kWarnings:
    case Verdict::kOk:
      if (a.consistent.value_or(false)) return "well-formed, valid, consistent";
      return "well-formed, valid";
  }
  return "";
}

void Decide(Answer& a) {
  const auto errors_at = [&](CheckLevel level) {
    return std::any_of(a.findings.begin(), a.findings.end(),
                       [&](const CheckFinding& f) { return f.level == level && f.error; });
  };
  if (!a.readable) {
    a.verdict = Verdict::kUnreadable;
    return;
  }
  if (a.kind == Kind::kNone) {
    a.verdict = Verdict::kNoSignature;
    return;
  }
  if (!a.well_formed) a.well_formed = !errors_at(CheckLevel::kWellFormed);
  if (!*a.well_formed) {
    a.valid = false;
    if (a.consistent) a.consistent = false;
    a.verdict = Verdict::kDamaged;
    return;
  }
  a.valid = !errors_at(CheckLevel::kValid);
  if (a.consistent) a.consistent = *a.valid && !errors_at(CheckLevel::kConsistent);
  if (!*a.valid) {
    a.verdict = Verdict::kNotValid;
  } else if (a.consistent && !*a.consistent) {
    a.verdict = Verdict::kInconsistent;
  } else if (!a.findings.empty()) {
    a.verdict = Verdict::kWarnings;
  } else {
    a.verdict = Verdict::kOk;
  }
}

// ---------------------------------------------------------------------------------------------
// What the metadata says (--expect).

struct Expectation {
  Json fields = Json::object();
};

bool ReadExpectation(const std::string& path, Expectation& out, std::string& why) {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  kernel::FileReadError error;
  if (!kernel::ReadWholeRegularFile(path, kMaxExpectBytes, data, size, &error)) {
    why = path + ": cannot read: " + error.message;
    return false;
  }
  const Json root = Json::parse(data.get(), data.get() + size, nullptr, false);
  if (!root.is_object()) {
    why = path + ": not a JSON object";
    return false;
  }
  for (const auto& [key, value] : root.items()) {
    bool ok;
    if (key == "schema") {
      ok = value == "tolp-expect/1";
    } else if (key == "sha256") {
      ok =
          value.is_string() && value.get<std::string>().size() == 64 &&
          value.get<std::string>().find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    } else if (key == "size" || key == "images" || key == "palettes" || key == "sounds") {
      ok = value.is_number_unsigned();
    } else if (key == "duration") {
      ok = value.is_number() && value.get<double>() >= 0;
    } else if (key == "first_number" || key == "time_scale") {
      ok = value.is_number();
    } else {
      why = path + ": unknown field \"" + key +
            "\" (sha256, size, duration, images, palettes, sounds, first_number, time_scale)";
      return false;
    }
    if (!ok) {
      why = path + ": \"" + key + "\" has a value of the wrong kind: " + value.dump();
      return false;
    }
    if (key != "schema") out.fields[key] = value;
  }
  return true;
}

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// The script time at which the run ends (the halt, or where the script runs off its file), or
// a negative value when it does not end by 600 s or within the real time allowed.
std::int64_t RunEnd(std::unique_ptr<WorkArea> wa, bool& timed_out) {
  Playback::Settings settings;
  settings.pictures = false;
  Playback playback(settings, std::move(wa));
  const RunDeadline deadline(playback, kDurationRealSeconds);
  const std::int64_t limit_us = static_cast<std::int64_t>(kMaxRenderSeconds * 1e6);
  for (std::int64_t t = 0; t <= limit_us && !playback.ended() && !deadline.passed(); t += 1000000) {
    playback.AdvanceTo(t);
    playback.TakeAudio();  // not kept
  }
  timed_out = deadline.passed();
  if (playback.halt_us() >= 0) return playback.halt_us();
  if (playback.ran_off_us() >= 0) return playback.ran_off_us();
  return -1;
}

void CompareWithExpectation(const Expectation& e, std::unique_ptr<WorkArea> wa,
                            std::vector<CheckFinding>& findings) {
  const auto differ = [&](const std::string& field, const std::string& expected,
                          const std::string& actual) {
    findings.push_back({CheckLevel::kConsistent, true, 0, 0, 0,
                        field + ": expected " + expected + ", the file has " + actual});
  };
  const Json& f = e.fields;
  if (f.contains("size") && f["size"].get<std::uint64_t>() != wa->file.script_length) {
    differ("size", f["size"].dump(), std::to_string(wa->file.script_length));
  }
  if (f.contains("sha256")) {
    std::string expected = f["sha256"].get<std::string>();
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    Sha256 hash;
    hash.Update(wa->file.script_text.get(), wa->file.script_length);
    const std::string actual = hash.Hex();
    if (actual != expected) differ("sha256", expected, actual);
  }
  const auto count = [&](const char* field, std::uint64_t actual) {
    if (f.contains(field) && f[field].get<std::uint64_t>() != actual) {
      differ(field, f[field].dump(), std::to_string(actual));
    }
  };
  count("images", wa->graphics.images.image_count);
  count("palettes", wa->graphics.palettes.palette_count);
  count("sounds", static_cast<std::uint64_t>(wa->sound.last_sound + 1));
  const auto header = [&](const char* field, float actual) {
    if (f.contains(field) &&
        static_cast<float>(f[field].get<double>()) != actual) {  // as the header holds it
      differ(field, Number(f[field].get<double>()), Number(actual));
    }
  };
  header("first_number", wa->file.header_number);
  header("time_scale", wa->file.time_scale);
  if (f.contains("duration")) {
    // The timer counts hundredths of a second: a duration agrees to within one.
    const double expected = f["duration"].get<double>();
    bool timed_out = false;
    const std::int64_t end_us = RunEnd(std::move(wa), timed_out);
    if (end_us < 0) {
      differ("duration", Number(expected) + " s",
             timed_out ? "a run that did not end within " + Number(kDurationRealSeconds) +
                             " s of real time"
                       : "a run that does not end within " + Number(kMaxRenderSeconds) + " s");
    } else if (std::fabs(static_cast<double>(end_us) / 1e6 - expected) > 0.01 + 1e-9) {
      differ("duration", Number(expected) + " s", Number(static_cast<double>(end_us) / 1e6) + " s");
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Reading and telling the kinds apart.

// "TLP" at 0 and "TOLP" at 10 make the signature; a file that has only one of them where it
// belongs, or is cut before the second, is a presentation that is damaged.
enum class Marks { kBoth, kOne, kNone };

Marks MarksOf(const std::uint8_t* data, std::size_t size) {
  const auto mark_at = [&](std::size_t at, const char* mark) {
    const std::size_t n = std::strlen(mark);
    const std::size_t have = size > at ? std::min(n, size - at) : 0;
    return std::make_pair(have == n && std::memcmp(data + at, mark, n) == 0,
                          have > 0 && std::memcmp(data + at, mark, have) == 0);
  };
  const auto [first, first_part] = mark_at(0, "TLP");
  const auto [second, second_part] = mark_at(10, "TOLP");
  if (first && second) return Marks::kBoth;
  if (first || second) return Marks::kOne;
  // A file cut inside the marks: what is there of them matches.
  if (size > 0 && size < 14 && first_part && (size <= 10 || second_part) && size >= 3) {
    return Marks::kOne;
  }
  return Marks::kNone;
}

/// The presentation.json beside a script when it names that script.
bool NamedByPresentation(const fs::path& script) {
  const fs::path json_path = script.parent_path() / "presentation.json";
  std::error_code ec;
  if (!fs::is_regular_file(json_path, ec)) return false;
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  if (!kernel::ReadWholeRegularFile(json_path.string(), kMaxScriptFileBytes, data, size, nullptr)) {
    return false;
  }
  const nlohmann::json root = nlohmann::json::parse(data.get(), data.get() + size, nullptr, false);
  if (!root.is_object() || !root.contains("script") || !root["script"].is_string()) return false;
  const fs::path named = script.parent_path() / root["script"].get<std::string>();
  return fs::equivalent(named, script, ec);
}

// Text a script could be: UTF-8 without zero bytes (whether every character has a Shift-JIS
// form is the script's own finding).
bool LooksLikeText(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return false;
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t b = data[i];
    if (b == 0) return false;
    const std::size_t n = b < 0x80           ? 1
                          : (b >> 5) == 0x6  ? 2
                          : (b >> 4) == 0xE  ? 3
                          : (b >> 3) == 0x1E ? 4
                                             : 0;
    if (n == 0 || size - i < n) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((data[i + k] & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Opens without blocking and looks at the open file: its type and size, before any read.
bool Inspect(const std::string& path, std::uint64_t& size, std::uint8_t (&head)[14],
             std::size_t& head_size, std::string& why) {
  kernel::FileReadError error;
  const int fd = kernel::OpenRegularFile(path, UINT64_MAX, size, &error);
  if (fd < 0) {
    why = error.message;
    return false;
  }
  head_size = 0;
  while (head_size < sizeof head) {
    const ssize_t n =
        ::pread(fd, head + head_size, sizeof head - head_size, static_cast<off_t>(head_size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head_size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

// The passes that run the presentation each take a work area of their own: `again` prepares
// another from the same bytes.
void CheckLoadedPresentation(Answer& a, std::unique_ptr<WorkArea> wa, const Expectation* expect,
                             const std::function<std::unique_ptr<WorkArea>()>& again) {
  for (const PassRow& row : kPasses) row.pass(*wa, a.findings);
  if (expect) {
    a.consistent = true;
    CompareWithExpectation(*expect, std::move(wa), a.findings);
    wa = again();
  }
  // Photosensitivity: where the picture flashes more than three times in a second.
  if (wa) {
    for (std::string& w : FlashWarnings(std::move(wa))) {
      a.findings.push_back({CheckLevel::kValid, false, 0, 0, 0, std::move(w)});
    }
  }
}

// A presentation: read whole once, prepared in memory, then the passes.
void CheckPresentation(Answer& a, const Expectation* expect) {
  a.kind = Kind::kPresentation;
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  kernel::FileReadError error;
  if (!kernel::ReadWholeRegularFile(a.file, kernel::kMaxPresentationBytes, data, size, &error)) {
    if (error.failure == kernel::FileReadFailure::kTooLarge) {
      a.well_formed = false;
      a.findings.push_back({CheckLevel::kWellFormed, true, 0, 0, 0, error.message});
    } else {
      a.readable = false;
      a.read_error = error.message;
    }
    return;
  }
  // With --expect the presentation is run twice (its duration, its flashes): a copy of the bytes
  // for the second run.
  std::vector<std::uint8_t> copy;
  if (expect) copy.assign(data.get(), data.get() + size);
  std::unique_ptr<WorkArea> wa = CreateWorkArea();
  wa->file.file_name = a.file;
  if (!PreparePresentationFromMemory(*wa, std::move(data), size)) {
    const kernel::LoadDiagnostic& d = wa->file.diagnostic;
    if (d.out_of_memory) {
      a.readable = false;
      a.read_error = d.reason;
      return;
    }
    a.well_formed = false;
    a.findings.push_back({CheckLevel::kWellFormed, true, d.offset, 0, 0,
                          d.reason.empty() ? "not a valid presentation" : d.reason});
    return;
  }
  const auto again = [&]() -> std::unique_ptr<WorkArea> {
    auto bytes = std::make_unique<std::uint8_t[]>(copy.size());
    std::copy(copy.begin(), copy.end(), bytes.get());
    std::unique_ptr<WorkArea> w = CreateWorkArea();
    w->file.file_name = a.file;
    if (!PreparePresentationFromMemory(*w, std::move(bytes), copy.size())) return nullptr;
    return w;
  };
  CheckLoadedPresentation(a, std::move(wa), expect, again);
}

// A script: packed in memory with its sources when presentation.json names it, else read alone
// (no pictures or sounds to check the numbers against).
void CheckScriptFile(Answer& a, bool named) {
  a.kind = Kind::kScript;
  if (named) {
    const fs::path path = fs::path(a.file).lexically_normal();
    std::vector<std::uint8_t> built;
    PackReport report;
    PackError error;
    const std::string dir = path.has_parent_path() ? path.parent_path().string() : ".";
    if (!BuildPresentation(dir, built, report, error)) {
      a.well_formed = false;
      a.findings.push_back({CheckLevel::kWellFormed, true, 0, 0, 0, error.message});
      return;
    }
    std::unique_ptr<WorkArea> wa = CreateWorkArea();
    auto data = std::make_unique<std::uint8_t[]>(built.size());
    std::memcpy(data.get(), built.data(), built.size());
    if (!PreparePresentationFromMemory(*wa, std::move(data), built.size())) {
      a.well_formed = false;
      a.findings.push_back(
          {CheckLevel::kWellFormed, true, 0, 0, 0, "the packed sources do not load"});
      return;
    }
    // The structure is pack's own: only the script's findings are the sources'.
    ScriptPass(*wa, a.findings);
    return;
  }
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  kernel::FileReadError error;
  if (!kernel::ReadWholeRegularFile(a.file, kMaxScriptFileBytes, data, size, &error)) {
    if (error.failure == kernel::FileReadFailure::kTooLarge) {
      a.well_formed = false;
      a.findings.push_back({CheckLevel::kWellFormed, true, 0, 0, 0,
                            std::to_string(error.size) + " bytes is too long for a script"});
    } else {
      a.readable = false;
      a.read_error = error.message;
    }
    return;
  }
  TextError text_error;
  const std::optional<std::string> sjis =
      Utf8ToShiftJis(std::string_view(reinterpret_cast<const char*>(data.get()), size), text_error);
  if (!sjis) {
    a.well_formed = false;
    a.findings.push_back({CheckLevel::kWellFormed, true, 0,
                          static_cast<std::size_t>(std::max(text_error.line, 0)), 0,
                          "line " + std::to_string(text_error.line) + ": " + text_error.reason});
    return;
  }
  const std::vector<std::uint8_t> text(sjis->begin(), sjis->end());
  ScriptView view;
  view.data = text.data();
  view.size = text.size();
  view.text_end = text.size();
  const LineIndex lines(text.data(), text.size(), 0);
  for (Finding& f : CheckScript(view, FileContents{})) {
    const LineIndex::Position at = lines.At(f.offset);
    a.findings.push_back({CheckLevel::kValid, f.error, f.offset, at.line, at.column, f.text});
  }
}

Answer CheckFile(const std::string& file, const Expectation* expect) {
  Answer a;
  a.file = file;
  std::uint8_t head[14];
  std::size_t head_size = 0;
  if (!Inspect(file, a.size, head, head_size, a.read_error)) {
    a.readable = false;
    Decide(a);
    return a;
  }
  const Marks marks = MarksOf(head, head_size);
  if (marks != Marks::kNone) {
    CheckPresentation(a, expect);
  } else if (NamedByPresentation(fs::path(file).lexically_normal())) {
    CheckScriptFile(a, true);
  } else if (fs::path(file).extension() != ".tlp" && a.size <= kMaxScriptFileBytes) {
    // Anything else is a script when it reads as text; otherwise it is nothing of ours.
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    kernel::FileReadError error;
    if (!kernel::ReadWholeRegularFile(file, kMaxScriptFileBytes, data, size, &error)) {
      a.readable = false;
      a.read_error = error.message;
    } else if (LooksLikeText(data.get(), size)) {
      CheckScriptFile(a, false);
    }
  }
  Decide(a);
  return a;
}

// ---------------------------------------------------------------------------------------------
// Output.

const char* LevelName(CheckLevel level) {
  switch (level) {
    case CheckLevel::kWellFormed:
      return "well-formed";
    case CheckLevel::kValid:
      return "valid";
    case CheckLevel::kConsistent:
      return "consistent";
  }
  return "";
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kPresentation:
      return "presentation";
    case Kind::kScript:
      return "script";
    case Kind::kNone:
      return "none";
  }
  return "";
}

void PrintText(const Answer& a) {
  if (!a.readable) {
    Say("%s: cannot read: %s", a.file.c_str(), a.read_error.c_str());
    return;
  }
  if (a.verdict == Verdict::kNoSignature) {
    std::printf("%s: %s\n", Printable(a.file).c_str(), AnswerText(a));
    return;
  }
  for (const CheckFinding& f : a.findings) {
    const char* severity = f.error ? "error" : "warning";
    if (f.level == CheckLevel::kValid && f.line > 0) {
      std::printf("%s:%zu:%zu: %s: %s\n", Printable(a.file).c_str(), f.line, f.column, severity,
                  Printable(f.text).c_str());
    } else if (f.level == CheckLevel::kWellFormed && a.kind == Kind::kPresentation) {
      std::printf("%s: %s: %s (offset %llu)\n", Printable(a.file).c_str(), severity,
                  Printable(f.text).c_str(), static_cast<unsigned long long>(f.offset));
    } else {
      std::printf("%s: %s: %s\n", Printable(a.file).c_str(), severity, Printable(f.text).c_str());
    }
  }
}

Json ToJson(const Answer& a) {
  Json j;
  j["file"] = a.file;
  j["kind"] = KindName(a.kind);
  j["size"] = a.size;
  const auto tri = [](const std::optional<bool>& v) { return v ? Json(*v) : Json(nullptr); };
  j["well_formed"] = tri(a.well_formed);
  j["valid"] = tri(a.valid);
  j["consistent"] = tri(a.consistent);
  j["answer"] = AnswerText(a);
  j["exit_code"] = CodeOf(a.verdict);
  if (!a.readable) j["error"] = a.read_error;
  Json findings = Json::array();
  for (const CheckFinding& f : a.findings) {
    Json o;
    o["level"] = LevelName(f.level);
    o["severity"] = f.error ? "error" : "warning";
    o["offset"] = f.offset;
    o["line"] = f.line > 0 ? Json(f.line) : Json(nullptr);
    o["column"] = f.column > 0 ? Json(f.column) : Json(nullptr);
    o["text"] = f.text;
    findings.push_back(std::move(o));
  }
  j["findings"] = std::move(findings);
  return j;
}

// Each file takes work areas, pages and a playback of a few megabytes, freed before the next
// file. Left to its defaults, the C library maps every such block afresh and gives it back, so
// each file pays for zeroed pages from the system again (most of the time of a small file);
// kept in the heap, the next file takes the same memory back.
void KeepFreedMemory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

}  // namespace

int RunCheck(const CheckOptions& options) {
  Expectation expectation;
  if (!options.expect.empty()) {
    std::string why;
    if (!ReadExpectation(options.expect, expectation, why)) {
      Say("--expect %s", why.c_str());
      return kExitUsage;
    }
  }
  const Expectation* expect = options.expect.empty() ? nullptr : &expectation;
  KeepFreedMemory();
  Verdict worst = Verdict::kOk;
  Json files = Json::array();
  for (const std::string& file : options.files) {
    const Answer a = CheckFile(file, expect);
    if (a.verdict > worst) worst = a.verdict;
    if (options.json) {
      files.push_back(ToJson(a));
    } else {
      PrintText(a);
    }
  }
  if (options.json) {
    Json root;
    root["schema"] = "tolp-check/1";
    root["files"] = std::move(files);
    // A file name need not be UTF-8: its bytes that are not are written as U+FFFD.
    std::printf("%s\n", DumpJson(root, 2).c_str());
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    Say("cannot write the output");
    return kExitIo;
  }
  return CodeOf(worst);
}

int RunCheck(const std::vector<std::string>& files) {
  CheckOptions options;
  options.files = files;
  return RunCheck(options);
}

}  // namespace tolp::tool
