// The render manifest: the tool, the input, every option and key, each output's size and SHA-256,
// the run's times kept apart, and a PREMIS-style migration event.
#include "tools/tolp/manifest.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "tools/tolp/atomic_file.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/json_text.h"
#include "tools/tolp/sha256.h"
#include "tools/tolp/tool_messages.h"

#ifndef TOLP_VERSION
// Runs a render and then writes a JSON record of it: what went in, which options were used, what
// came out and when. RunRenderWithManifest drives this, hashing the input with HashFile and
// letting DescribeOutputs hash the outputs once the render has succeeded. Paths are stored
// relative to the manifest's folder, so the record still fits when the whole tree is moved.
// RenderOptionsToJson and RenderOptionsFromJson are a pair: a key added to one needs its
// counterpart in the other.
#define TOLP_VERSION "1.0.0"
#endif
#ifndef TOLP_COMMIT
// Like the version, this has to be a string literal, because it is pasted between other literals
// to name the agent in the event.
#define TOLP_COMMIT "unknown"
#endif

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string UtcTime(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Fractions of a second are dropped and the hours wrap at 24: 3723000000 gives 01:02:03, and 25
// hours gives 01:00:00.
std::string TimeOfDay(std::int64_t us) {
  const std::int64_t s = us / 1000000;
  char text[16];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, s / 3600 % 24,
                s / 60 % 60, s % 60);
  return text;
}

// A random UUID (version 4) for the event's identifier.
std::string NewUuid() {
  std::random_device device;
  std::uint8_t b[16];
  // Keeps the low byte of each value the device returns, 16 in all.
  for (auto& x : b) x = static_cast<std::uint8_t>(device());
  // The high half of byte 6 is the version, so 0xAB becomes 0x4B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 are the variant and must be 10, so 0xFF becomes 0xBF.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return text;
}

// `path` relative to the folder `base`, when it lies anywhere it can be reached from there.
std::string RelativeTo(const std::string& path, const std::string& base) {
  // Works on the text of the paths, without following links, so nothing has to exist. From /w, the
  // path out/a.png with the base meta gives ../out/a.png.
  const fs::path p = fs::absolute(path).lexically_normal();
  const fs::path b = fs::absolute(base.empty() ? "." : base).lexically_normal();
  const fs::path r = p.lexically_relative(b);
  // An empty result means that no relative path exists; the absolute one is used instead.
  return r.empty() ? p.string() : r.string();
}

// A bare file name has no parent path, and stands for the current folder.
std::string ManifestFolder(const std::string& manifest_path) {
  const fs::path parent = fs::path(manifest_path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

// Success is reported through ok, not through the result: on failure the returned value is a JSON
// null, and the caller has to give up its list.
Json OutputEntry(const std::string& name, const std::string& file, const std::string& base,
                 std::int64_t frames, double duration, std::string* error, bool& ok) {
  std::string hex;
  std::uint64_t size = 0;
  ok = HashFile(file, hex, size);
  if (!ok) {
    if (error) *error = file + ": cannot read the output";
    return {};
  }
  Json o;
  o["name"] = name;
  o["path"] = RelativeTo(file, base);
  o["size"] = size;
  o["sha256"] = hex;
  o["frames"] = frames;
  o["duration"] = duration;
  return o;
}

}  // namespace

Json ToolIdentity() {
  return {{"name", "tolp"}, {"version", TOLP_VERSION}, {"commit", TOLP_COMMIT}};
}

// Reads in pieces of 64 KiB, so memory use does not grow with the file. An empty file succeeds
// with size 0. On a read error hex is left as it was, but size may already have been changed.
bool HashFile(const std::string& path, std::string& hex, std::uint64_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Sha256 hash;
  std::vector<char> buffer(1 << 16);
  size = 0;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes count. They have
    // to be taken here, before the loop condition sees that state.
    const std::streamsize n = in.gcount();
    if (n > 0) {
      hash.Update(buffer.data(), static_cast<std::size_t>(n));
      size += static_cast<std::uint64_t>(n);
    }
  }
  // Reaching the end sets eof and fail but not bad, so this singles out a real read error.
  if (in.bad()) return false;
  hex = hash.Hex();
  return true;
}

Json RenderOptionsToJson(const RenderOptions& o) {
  Json j;
  // An unset time is written as null rather than left out, so the reader can see that it was not
  // given.
  j["seconds"] = o.seconds ? Json(*o.seconds) : Json(nullptr);
  j["at"] = o.at ? Json(*o.at) : Json(nullptr);
  j["fps"] = o.fps;
  j["scale"] = o.scale;
  j["clock"] = TimeOfDay(o.clock_us);
  Json keys = Json::array();
  for (const KeyPress& k : o.keys) {
    // Times stay in whole microseconds, which read back exactly, where seconds as decimals might
    // not.
    keys.push_back({{"at_us", k.at_us}, {"hold_us", k.hold_us}, {"key", k.name}});
  }
  j["keys"] = std::move(keys);
  j["script_options"] = o.script_options;
  j["max_time"] = o.max_time_seconds;
  j["allow_partial"] = o.allow_partial;
  return j;
}

// Fields of o are written as they are checked, so after a false return o may be partly filled and
// should not be used. Absent optional entries keep the value o came with, except for the two
// lists, which are cleared first. The caller should therefore pass a fresh RenderOptions.
bool RenderOptionsFromJson(const nlohmann::json& j, RenderOptions& o, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "the options: " + why;
    return false;
  };
  if (!j.is_object()) return fail("not an object");
  const auto optional_number = [&](const char* key, std::optional<double>& out) {
    // Missing and null both count as valid and leave out alone.
    if (!j.contains(key) || j[key].is_null()) return true;
    if (!j[key].is_number()) return false;
    out = j[key].get<double>();
    return true;
  };
  if (!optional_number("seconds", o.seconds) || !optional_number("at", o.at)) {
    return fail("\"seconds\" and \"at\" are numbers or null");
  }
  // A number with a fraction part in its notation, such as 24.0, is not an integer to the JSON
  // library and is refused.
  if (!j.contains("fps") || !j["fps"].is_number_integer() || !j.contains("scale") ||
      !j["scale"].is_number_integer()) {
    return fail("\"fps\" and \"scale\" are whole numbers");
  }
  o.fps = j["fps"].get<int>();
  o.scale = j["scale"].get<int>();
  if (o.fps < 1 || o.fps > 240 || o.scale < 1 || o.scale > 8) return fail("fps or scale");
  if (!j.contains("clock") || !j["clock"].is_string() ||
      !ParseTimeOfDay(j["clock"].get<std::string>(), o.clock_us, error)) {
    return fail("\"clock\" is HH:MM:SS");
  }
  o.keys.clear();
  if (j.contains("keys")) {
    if (!j["keys"].is_array()) return fail("\"keys\" is a list");
    // The name is checked by the command line's own parser, with a time of 0 put in front to make
    // the form complete: "f5" is parsed as "0:f5". This also fills in the key code or the
    // character, which the JSON does not hold.
    for (const auto& k : j["keys"]) {
      KeyPress key;
      if (!k.is_object() || !k.contains("key") || !k["key"].is_string() || !k.contains("at_us") ||
          !k["at_us"].is_number_integer() || !k.contains("hold_us") ||
          !k["hold_us"].is_number_integer() ||
          !ParseKeyPress("0:" + k["key"].get<std::string>(), key, error)) {
        return fail("a key is {\"at_us\", \"hold_us\", \"key\"}");
      }
      // Replaces the placeholder time and the default hold that the parser has set.
      key.at_us = k["at_us"].get<std::int64_t>();
      key.hold_us = k["hold_us"].get<std::int64_t>();
      if (key.at_us < 0 || key.hold_us < 1) return fail("a key's times");
      o.keys.push_back(key);
    }
  }
  o.script_options.clear();
  if (j.contains("script_options")) {
    if (!j["script_options"].is_array()) return fail("\"script_options\" is a list of texts");
    for (const auto& s : j["script_options"]) {
      if (!s.is_string()) return fail("\"script_options\" is a list of texts");
      o.script_options.push_back(s.get<std::string>());
    }
  }
  if (j.contains("max_time")) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!j["max_time"].is_number() || !(j["max_time"].get<double>() > 0)) {
      return fail("\"max_time\" is a number above 0");
    }
    o.max_time_seconds = j["max_time"].get<double>();
  }
  if (j.contains("allow_partial")) {
    if (!j["allow_partial"].is_boolean()) return fail("\"allow_partial\" is true or false");
    o.allow_partial = j["allow_partial"].get<bool>();
  }
  return true;
}

// Lists one entry for a single output file, or one for each regular file directly inside an output
// folder. Each entry is read back from disk, so the render must have finished writing. On failure
// outputs may hold the entries made so far.
bool DescribeOutputs(const RenderOptions& options, const RenderResult& result,
                     const std::string& base, Json& outputs, std::string* error) {
  OutputKind kind;
  if (!ClassifyOutput(options.out, kind, error)) return false;
  const double duration = static_cast<double>(result.end_us) / 1e6;
  outputs = Json::array();
  bool ok = true;
  if (kind == OutputKind::kDirectory) {
    std::vector<std::string> names;
    std::error_code ec;
    // When the folder cannot be opened, the iterator equals the end and the loop body is skipped,
    // so the error has to be looked at after the loop.
    for (const auto& entry : fs::directory_iterator(options.out, ec)) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    if (ec) {
      if (error) *error = options.out + ": cannot read the output: " + ec.message();
      return false;
    }
    // A folder is listed in no fixed order; sorting gives equal renders equal lists.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // In a folder the sound has 0 frames and the full duration, and any other file counts as 1
      // frame with duration 0.
      const bool sound = name == "audio.wav";
      outputs.push_back(OutputEntry(name, (fs::path(options.out) / name).string(), base,
                                    sound ? 0 : 1, sound ? duration : 0.0, error, ok));
      if (!ok) return false;
    }
    return true;
  }
  const bool sound_only = kind == OutputKind::kWav;
  const bool one_frame = kind == OutputKind::kPng;
  // A WAV file has 0 frames, a PNG file has 1 frame and duration 0, and other kinds take the frame
  // count of the render. The name is empty because the output is the file itself.
  outputs.push_back(OutputEntry("", options.out, base,
                                sound_only  ? 0
                                : one_frame ? 1
                                            : result.frames,
                                one_frame ? 0.0 : duration, error, ok));
  return ok;
}

// The options are taken by value because their result pointer is set to a local here. A failed
// render returns its own exit code, and no manifest is written.
int RunRenderWithManifest(RenderOptions options, const std::string& manifest_path) {
  // The manifest is written after the outputs: it must not take the place of one.
  {
    std::error_code ec;
    const fs::path manifest = fs::weakly_canonical(fs::absolute(manifest_path), ec);
    const fs::path out = fs::weakly_canonical(fs::absolute(options.out), ec);
    // Compares whole path components. If those of the output run out first, the manifest is the
    // output or lies inside it: /w/frames/m.json is refused for the output /w/frames, while
    // /w/frames2/m.json differs in the second component and is accepted.
    const auto [m, o] = std::mismatch(manifest.begin(), manifest.end(), out.begin(), out.end());
    if (!ec && o == out.end()) {
      Say("--manifest %s lies at the output %s", manifest_path.c_str(), options.out.c_str());
      return kExitUsage;
    }
  }
  const std::string base = ManifestFolder(manifest_path);
  const auto started = std::chrono::system_clock::now();
  // The steady clock measures the length of the run, which a change of the system time would
  // spoil; the system clock gives the two timestamps.
  const auto started_steady = std::chrono::steady_clock::now();
  RenderResult result;
  options.result = &result;
  if (const int code = RunRender(options); code != kExitOk) return code;
  // Taken before the hashing below, so the times cover the render alone.
  const auto finished = std::chrono::system_clock::now();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_steady).count();

  // The input as the render read it: it was read whole, so its bytes now are the ones used
  // unless it changed under the render.
  std::string input_sha;
  std::uint64_t input_size = 0;
  std::string why;
  if (!HashFile(options.file, input_sha, input_size)) {
    Say("%s: cannot read the input again for the manifest", options.file.c_str());
    return kExitIo;
  }
  Json outputs;
  if (!DescribeOutputs(options, result, base, outputs, &why)) {
    Say("%s", why.c_str());
    return kExitIo;
  }

  Json render;
  render["input"] = {
      {"path", RelativeTo(options.file, base)}, {"size", input_size}, {"sha256", input_sha}};
  render["output"] = RelativeTo(options.out, base);
  render["options"] = RenderOptionsToJson(options);
  render["frames"] = result.frames;
  render["duration"] = static_cast<double>(result.end_us) / 1e6;
  // Copied, not moved, because the event below goes through outputs again.
  render["outputs"] = outputs;

  const Json tool = ToolIdentity();
  const std::string agent = "tolp " TOLP_VERSION " (" TOLP_COMMIT ")";
  Json objects = Json::array();
  // The event links the input as its source and then the outputs as outcomes, in the order of the
  // list above, with the same paths and hashes.
  objects.push_back({{"linkingObjectIdentifierType", "local path"},
                     {"linkingObjectIdentifierValue", render["input"]["path"]},
                     {"sha256", input_sha},
                     {"linkingObjectRole", "source"}});
  for (const auto& o : outputs) {
    objects.push_back({{"linkingObjectIdentifierType", "local path"},
                       {"linkingObjectIdentifierValue", o["path"]},
                       {"sha256", o["sha256"]},
                       {"linkingObjectRole", "outcome"}});
  }
  // The command line that makes the same render.
  std::string detail = "tolp render " + render["input"]["path"].get<std::string>() + " -o " +
                       render["output"].get<std::string>();
  const auto seconds_text = [](double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", s);
    return std::string(text);
  };
  if (options.seconds) detail += " --seconds " + seconds_text(*options.seconds);
  if (options.at) detail += " --at " + seconds_text(*options.at);
  // Written out even when they have their default values, so the command does not depend on what
  // the defaults are.
  detail += " --fps " + std::to_string(options.fps) + " --scale " + std::to_string(options.scale) +
            " --clock " + TimeOfDay(options.clock_us);
  for (const KeyPress& k : options.keys) {
    // A press of f5 at 1500000 with the default hold of 100000 becomes "--key 1.5:f5:0.1".
    detail += " --key " + seconds_text(static_cast<double>(k.at_us) / 1e6) + ":" + k.name + ":" +
              seconds_text(static_cast<double>(k.hold_us) / 1e6);
  }
  if (!options.script_options.empty()) {
    // The script's own options follow a bare "--", so they have to stay last in the command.
    detail += " --";
    for (const std::string& o : options.script_options) detail += " " + o;
  }
  Json event;
  event["eventIdentifier"] = {{"eventIdentifierType", "UUID"}, {"eventIdentifierValue", NewUuid()}};
  event["eventType"] = "migration";
  event["eventDateTime"] = UtcTime(finished);
  event["eventDetailInformation"] = {{"eventDetail", detail}};
  event["eventOutcomeInformation"] = {{"eventOutcome", "success"}};
  // The extra braces make a list with one object in it rather than the object alone.
  event["linkingAgentIdentifier"] = Json::array({{{"linkingAgentIdentifierType", "software"},
                                                  {"linkingAgentIdentifierValue", agent},
                                                  {"linkingAgentRole", "executing program"}}});
  event["linkingObjectIdentifier"] = std::move(objects);

  Json manifest;
  manifest["schema"] = "tolp-manifest/1";
  manifest["tool"] = tool;
  // From here on render is empty, so whatever reads from it, such as the command line and the
  // linked objects, has to come earlier.
  manifest["render"] = std::move(render);
  // The times of the run stay out of "render", so that section can be compared between two runs.
  manifest["run"] = {
      {"started", UtcTime(started)}, {"finished", UtcTime(finished)}, {"seconds", seconds}};
  manifest["premis_event"] = std::move(event);
  // A file name need not be UTF-8: its bytes that are not are written as U+FFFD.
  const std::string text = DumpJson(manifest, 2) + "\n";
  // A failure here returns kExitIo although the render itself succeeded, and its outputs stay in
  // place.
  if (!WriteFileAtomically(manifest_path, text, &why)) {
    Say("%s: cannot write the manifest: %s", manifest_path.c_str(), why.c_str());
    return kExitIo;
  }
  return kExitOk;
}

}  // namespace tolp::tool
