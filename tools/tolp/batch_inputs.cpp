// `tolp batch`'s inputs: the manifest, the names of inputs and outputs, the shard and the
// report of an earlier run, read without running anything (the fuzz targets call these).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kernel/file_read.h"
#include "tools/tolp/batch.h"

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

// An entry read field by field: one that does not read right (a field missing or of another
// type) counts as not done.
bool ReadDoneEntry(const nlohmann::json& e, std::string& input, BatchDoneEntry& done) {
  if (!e.is_object()) return false;
  const auto string_field = [&](const char* key, std::string& out) {
    const auto it = e.find(key);
    if (it == e.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  std::string result;
  if (!string_field("input", input) || !string_field("result", result) || result != "ok" ||
      !string_field("sha256", done.sha256) || !string_field("output", done.output)) {
    return false;
  }
  if (const auto it = e.find("duration"); it != e.end()) {
    if (!it->is_number()) return false;
    done.duration = it->get<double>();
  }
  if (const auto it = e.find("warnings"); it != e.end()) {
    if (!it->is_array()) return false;
    for (const auto& w : *it) {
      if (!w.is_string()) return false;
      done.warnings.push_back(w.get<std::string>());
    }
  }
  if (const auto it = e.find("manifest"); it != e.end() && it->is_object()) {
    done.manifest = nlohmann::ordered_json::parse(it->dump(), nullptr, false);
    if (done.manifest.is_discarded()) done.manifest = nullptr;
  }
  return true;
}

// The deepest nesting of arrays and objects in JSON text (strings skipped), stopping once past
// `limit`: checked before the text is parsed, so that a report edited into "[[[[..." costs
// nothing.
std::size_t Nesting(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size() && deepest <= limit; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

bool IsDecimal(const std::string& text, std::size_t from, std::size_t to) {
  if (from >= to) return false;
  for (std::size_t i = from; i < to; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ParseManifest(std::string_view text) {
  std::vector<std::string> inputs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.pop_back();
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    inputs.push_back(line.substr(first));
  }
  return inputs;
}

std::map<std::string, BatchDoneEntry> ParseBatchReport(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, BatchDoneEntry> done;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (Nesting(text, kMaxReportNesting) > kMaxReportNesting) return done;
  const nlohmann::json earlier = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (!earlier.is_object()) return done;
  const auto inputs = earlier.find("inputs");
  if (inputs == earlier.end() || !inputs->is_array()) return done;
  for (const auto& e : *inputs) {
    std::string input;
    BatchDoneEntry entry;
    if (ReadDoneEntry(e, input, entry)) done[input] = std::move(entry);
  }
  return done;
}

bool ParseShard(const std::string& text, int& shard, int& shards, std::string* error) {
  const auto fail = [&](const std::string& why) {
    if (error) *error = "--shard " + text + ": " + why;
    return false;
  };
  // Digits only, each number at most 19 of them: a 64-bit value cannot wrap.
  const auto number = [](const std::string& digits, std::uint64_t& value) {
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    value = 0;
    for (char c : digits) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return true;
  };
  const std::size_t slash = text.find('/');
  std::uint64_t i = 0, n = 0;
  if (slash == std::string::npos || !number(text.substr(0, slash), i) ||
      !number(text.substr(slash + 1), n) || n < 1 || i < 1 || i > n) {
    return fail("expected I/N with 1 <= I <= N");
  }
  if (n > static_cast<std::uint64_t>(INT_MAX)) {
    return fail("N may be at most " + std::to_string(INT_MAX));
  }
  shard = static_cast<int>(i);
  shards = static_cast<int>(n);
  return true;
}

bool ListBatchInputs(const std::string& input, std::string& base, std::vector<std::string>& inputs,
                     std::string* error) {
  std::error_code ec;
  inputs.clear();
  if (fs::is_directory(input, ec)) {
    base = input;
    for (auto it = fs::recursive_directory_iterator(input, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      std::error_code kind_ec;
      if (it->is_regular_file(kind_ec) && it->path().extension() == ".tlp") {
        // Relative by the names alone: a link among the inputs is read through, but its
        // output goes where the link lies, not where it points.
        inputs.push_back(it->path().lexically_relative(input).string());
      }
    }
    if (ec) {
      *error = input + ": cannot read the directory: " + ec.message();
      return false;
    }
  } else {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    kernel::FileReadError read_error;
    if (!kernel::ReadWholeRegularFile(input, kMaxManifestBytes, data, size, &read_error)) {
      *error = input + ": cannot read the manifest: " +
               (read_error.failure == kernel::FileReadFailure::kTooLarge
                    ? "it has " + std::to_string(read_error.size) +
                          " bytes; a manifest has at most " + std::to_string(kMaxManifestBytes)
                    : read_error.message);
      return false;
    }
    base = fs::path(input).parent_path().string();
    if (base.empty()) base = ".";
    inputs = ParseManifest(std::string_view(reinterpret_cast<const char*>(data.get()), size));
  }
  std::sort(inputs.begin(), inputs.end());  // byte order: the same on every machine
  inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());
  return true;
}

std::string BatchInputProblem(const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return "the path holds a zero byte";
  const fs::path p(relative);
  if (p.is_absolute()) {
    return "an absolute path (a manifest names its inputs relative to its own folder)";
  }
  for (const fs::path& part : p) {
    if (part == "..") return "a path with \"..\" (a manifest names only inputs under its folder)";
  }
  if (p.filename().empty() || p.filename() == ".") return "not the path of a file";
  return {};
}

std::string BatchOutputName(const std::string& relative, const std::string& format) {
  const fs::path p(relative);
  const std::string name = p.filename().string();
  // The last extension: from the last dot on, unless that dot begins the name.
  const std::size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  if (format == "png") {
    // A directory of frames: the name without its extension, unless that leaves a name that
    // means a folder already ("..." would become "..").
    if (stem == "." || stem == "..") stem = name;
  } else {
    stem += "." + format;
  }
  return (p.parent_path() / stem).string();
}

bool IsBatchReportName(const std::string& name) {
  const fs::path p(name);
  if (p.begin() == p.end()) return false;
  const std::string first = p.begin()->string();
  if (first == "report.json") return true;
  // report-I-of-N.json
  if (!first.starts_with("report-") || !first.ends_with(".json")) return false;
  const std::size_t of = first.find("-of-", 7);
  return of != std::string::npos && IsDecimal(first, 7, of) &&
         IsDecimal(first, of + 4, first.size() - 5);
}

}  // namespace tolp::tool
