// `tolp batch`: many presentations converted in one go, resumable and split into shards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tolp::tool {

/// The largest manifest batch reads (docs/limits.md).
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{64} << 20;  // 64 MiB
/// The largest report of an earlier run batch reads, and the deepest nesting of its JSON; a
/// larger or deeper one counts as no report (docs/limits.md).
inline constexpr std::uint64_t kMaxReportBytes = std::uint64_t{256} << 20;  // 256 MiB
inline constexpr std::size_t kMaxReportNesting = 16;

struct BatchOptions {
  std::string input;           // a directory (every *.tlp under it) or a manifest file
  std::string out;             // the output directory
  std::string format = "mp4";  // one of BatchFormats()
  int jobs = 1;
  int shard = 1;   // I of --shard I/N
  int shards = 1;  // N
  std::vector<std::string> script_options;
};

/// The formats batch converts to, from render's output table: each of its file outputs by its
/// extension ("mp4", "gif", ...; not "png", which holds one frame there), "png" for its
/// directory of frames, and "json" (what `tolp info --json` says).
std::vector<std::string> BatchFormats();

/// Parses "I/N" (1 <= I <= N <= 2147483647, decimal digits only, read as 64-bit numbers so
/// that nothing wraps). Returns false with `error` filled.
bool ParseShard(const std::string& text, int& shard, int& shards, std::string* error);

/// The inputs of a batch in order: paths relative to the directory (found there, links to
/// folders not followed) or to the manifest's folder, in byte order; a manifest holds one path
/// a line, "#" starting a comment. Returns false with `error` filled when the input cannot be
/// read (a manifest must be a regular file of at most kMaxManifestBytes).
bool ListBatchInputs(const std::string& input, std::string& base, std::vector<std::string>& inputs,
                     std::string* error);

/// Why a listed input cannot be converted from where it is named (an absolute path, a ".."
/// that leads out of its folder, a zero byte), or empty when it can.
std::string BatchInputProblem(const std::string& relative);

/// The output of `relative` in `format`, relative to OUTDIR: the input's name with its last
/// extension replaced by the format's (png: none, a directory of frames).
std::string BatchOutputName(const std::string& relative, const std::string& format);

/// Whether `name` (relative to OUTDIR) is, or lies under, a name batch gives its reports
/// (report.json, report-I-of-N.json), which no output may take.
bool IsBatchReportName(const std::string& name);

/// The paths a manifest's text lists, in its order: one a line, "#" starting a comment, blanks
/// around a path and a line's "\r" dropped, empty lines skipped.
std::vector<std::string> ParseManifest(std::string_view text);

/// An input that an earlier report says was converted.
struct BatchDoneEntry {
  std::string sha256;
  std::string output;
  double duration = 0;
  std::vector<std::string> warnings;
  nlohmann::ordered_json manifest;  // the render's manifest, when the entry has one
};

/// The converted inputs of a report's text, by input name as the report holds it. Text that
/// does not read right as a report this command writes (not JSON, nested deeper than
/// kMaxReportNesting, no "inputs" array) gives none; an entry that does not read right (a field
/// missing or of another type) is left out, so its input counts as not done.
std::map<std::string, BatchDoneEntry> ParseBatchReport(const std::uint8_t* data, std::size_t size);

/// Hashes a regular file of at most the largest presentation's size (SHA-256 as 64 hex digits).
/// Opened without blocking and checked on the open file, so a FIFO or device is refused at once,
/// before any read. False with `why` and the exit code an input that fails this way gets.
bool HashFile(const std::string& path, std::string& hex, std::uint64_t& size, std::string& why,
              int& exit_code);

/// Runs the batch; returns 0 when every input of the shard converted, 2 when any failed (each is
/// in the report), 1 or 3 as the other commands for the batch itself.
int RunBatch(const BatchOptions& options);

}  // namespace tolp::tool
