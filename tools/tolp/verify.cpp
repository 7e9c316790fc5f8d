// `tolp verify`: a render manifest's input rendered again with its options, and every output
// compared with what the manifest and the recorded files hold.
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/kernel/file_read.h"
#include "tools/tolp/exit_codes.h"
#include "tools/tolp/manifest.h"
#include "tools/tolp/temp_folder.h"
#include "tools/tolp/tool_messages.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

// 64 MiB, 67,108,864 bytes. The manifest is held whole in memory before it is parsed, so this
// bounds what one verify may load.
constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{64} << 20;

// A folder of our own for the new render, removed with everything in it when done.
class ScratchFolder : public TempFolder {
 public:
  // Pattern is static because it runs before the base class is constructed, when no member of this
  // object may be used yet.
  ScratchFolder() : TempFolder(Pattern()) {}

 private:
  static std::string Pattern() {
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    // The error_code overload reports failure instead of throwing; /tmp is then used.
    return ec ? std::string("/tmp/tolp-verify-XXXXXX") : (dir / "tolp-verify-XXXXXX").string();
  }
};

// The first byte at which two files differ (their common length when one is a prefix of the
// other), or -1 when they are the same. -2 when one cannot be read.
std::int64_t FirstDifference(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return -2;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  std::int64_t at = 0;
  while (true) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    const std::streamsize na = fa.gcount(), nb = fb.gcount();
    // Only the bytes both reads gave can be compared; a length difference is judged after the
    // loop.
    const std::streamsize n = std::min(na, nb);
    for (std::streamsize i = 0; i < n; ++i) {
      if (ba[static_cast<std::size_t>(i)] != bb[static_cast<std::size_t>(i)]) return at + i;
    }
    // One file ended first, so the difference begins where the shorter one stops. With 70000 and
    // 65536 bytes and a common start, the first round matches 65536, the second reads 4464 and 0,
    // and the result is 65536.
    if (na != nb) return at + n;
    // Both files ended together. Files of exactly 65536 bytes need a second, empty round to get
    // here.
    if (na == 0) return -1;
    at += na;
  }
}

// Uppercase digits are refused: digests are compared as strings later, where two spellings of one
// digest would count as different.
bool IsHex64(const nlohmann::json& v) {
  return v.is_string() && v.get<std::string>().size() == 64 &&
         v.get<std::string>().find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// Works in stages, each returning at its first failure: the manifest's shape, the input's digest,
// the new render, then each output. The costly render starts only once the manifest and input have
// passed.
int RunVerify(const std::string& manifest_path, bool quiet) {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  kernel::FileReadError error;
  if (!kernel::ReadWholeRegularFile(manifest_path, kMaxManifestBytes, data, size, &error)) {
    Say("%s: cannot read: %s", manifest_path.c_str(), error.message.c_str());
    return error.failure == kernel::FileReadFailure::kTooLarge ? kExitBadPresentation : kExitIo;
  }
  // With exceptions off, a syntax error gives a discarded value, which is no object and so fails
  // the schema check below.
  const nlohmann::json m = nlohmann::json::parse(data.get(), data.get() + size, nullptr, false);
  const auto bad = [&](const std::string& why) {
    Say("%s: not a render manifest: %s", manifest_path.c_str(), why.c_str());
    return kExitBadPresentation;
  };
  // is_object must come first, since value() throws on anything else. A missing "schema" becomes
  // null, which is unequal to the string.
  if (!m.is_object() || m.value("schema", nlohmann::json()) != "tolp-manifest/1") {
    return bad("expected \"schema\": \"tolp-manifest/1\"");
  }
  if (!m.contains("render") || !m["render"].is_object()) return bad("no \"render\"");
  const nlohmann::json& r = m["render"];
  if (!r.contains("input") || !r["input"].is_object() || !r["input"].contains("path") ||
      !r["input"]["path"].is_string() || !IsHex64(r["input"].value("sha256", nlohmann::json())) ||
      !r.contains("output") || !r["output"].is_string() || !r.contains("outputs") ||
      !r["outputs"].is_array() || r["outputs"].empty()) {
    return bad("\"render\" needs \"input\" (path, sha256), \"output\" and \"outputs\"");
  }
  for (const auto& o : r["outputs"]) {
    if (!o.is_object() || !o.contains("name") || !o["name"].is_string() || !o.contains("path") ||
        !o["path"].is_string() || !o.contains("size") || !o["size"].is_number_unsigned() ||
        !IsHex64(o.value("sha256", nlohmann::json()))) {
      return bad("each output needs \"name\", \"path\", \"size\" and \"sha256\"");
    }
    const std::string name = o["name"].get<std::string>();
    // The name is later joined to the new render's output path, so it must stay one path
    // component. An empty name passes: it stands for the output itself.
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
      return bad("an output's name is a file name inside the output: " + name);
    }
  }
  RenderOptions options;
  std::string why;
  if (!RenderOptionsFromJson(r.value("options", nlohmann::json()), options, &why)) {
    return bad(why);
  }

  // Paths in the manifest are relative to its folder.
  const fs::path base = fs::path(manifest_path).parent_path();
  const auto resolve = [&](const std::string& p) {
    const fs::path path(p);
    // For "out/m.json", "a.mp4" becomes "out/a.mp4". A manifest named without a folder has an
    // empty base, and its paths stay relative to the current directory.
    return (path.is_absolute() || base.empty() ? path : base / path).string();
  };
  options.file = resolve(r["input"]["path"].get<std::string>());
  std::string input_sha;
  std::uint64_t input_size = 0;
  if (!HashFile(options.file, input_sha, input_size)) {
    Say("%s: cannot read the input", options.file.c_str());
    return kExitIo;
  }
  // Checked before rendering, because another input would make differences that say nothing about
  // the render.
  if (input_sha != r["input"]["sha256"].get<std::string>()) {
    Say("%s: the input is not the one the manifest records (SHA-256 %s, recorded %s)",
        options.file.c_str(), input_sha.c_str(), r["input"]["sha256"].get<std::string>().c_str());
    return kExitInconsistent;
  }

  // Declared at function scope because the comparisons below still read the rendered files from
  // it.
  ScratchFolder scratch;
  if (scratch.path().empty()) {
    Say("cannot make a temporary folder for the new render");
    return kExitIo;
  }
  const std::string recorded_out = resolve(r["output"].get<std::string>());
  options.out = (fs::path(scratch.path()) / fs::path(recorded_out).filename()).string();
  options.quiet = true;
  RenderResult result;
  options.result = &result;
  // A failed render's exit code is passed on unchanged.
  if (const int code = RunRender(options); code != kExitOk) return code;
  nlohmann::ordered_json fresh;
  if (!DescribeOutputs(options, result, scratch.path(), fresh, &why)) {
    Say("%s", why.c_str());
    return kExitIo;
  }

  // Every recorded output, in order: the new render must have it with the same bytes.
  std::size_t index = 0;
  for (const auto& o : r["outputs"]) {
    const std::string name = o["name"].get<std::string>();
    const std::string shown = resolve(o["path"].get<std::string>());
    const nlohmann::ordered_json* now = nullptr;
    // Outputs are matched by name, so the order in which the new render lists them does not
    // matter.
    for (const auto& f : fresh) {
      if (f["name"] == name) now = &f;
    }
    if (!now) {
      Say("%s differs: the new render has no such output", shown.c_str());
      return kExitFindings;
    }
    if ((*now)["sha256"] != o["sha256"] || (*now)["size"] != o["size"]) {
      Say("%s differs: the new render has %s bytes, SHA-256 %s; the manifest records %s bytes, "
          "SHA-256 %s",
          shown.c_str(), (*now)["size"].dump().c_str(), (*now)["sha256"].get<std::string>().c_str(),
          o["size"].dump().c_str(), o["sha256"].get<std::string>().c_str());
      return kExitFindings;
    }
    std::error_code ec;
    // The manifest's digest has matched by now; this also catches a recorded file changed since.
    // One that is no longer there is skipped, leaving the digest as the only evidence.
    if (fs::is_regular_file(shown, ec)) {
      const std::string made = name.empty() ? options.out : (fs::path(options.out) / name).string();
      const std::int64_t at = FirstDifference(shown, made);
      if (at == -2) {
        Say("%s: cannot read", shown.c_str());
        return kExitIo;
      }
      if (at >= 0) {
        Say("%s differs from the new render from byte %lld on", shown.c_str(),
            static_cast<long long>(at));
        return kExitFindings;
      }
    }
    ++index;
  }
  // The loop proves only that recorded outputs exist in the new render; the count catches extra
  // ones, such as 4 written against 3 recorded.
  if (fresh.size() != r["outputs"].size()) {
    Say("%s differs: the new render wrote %zu outputs, the manifest records %zu",
        recorded_out.c_str(), fresh.size(), r["outputs"].size());
    return kExitFindings;
  }
  if (!quiet) {
    std::fprintf(stderr, "verified %s: %zu output%s the same byte for byte\n",
                 manifest_path.c_str(), index, index == 1 ? "" : "s");
  }
  return kExitOk;
}

}  // namespace tolp::tool
