// `tolp batch`: many presentations converted in one go, resumable and split into shards.
#pragma once

#include <string>
#include <vector>

namespace tolp::tool {

struct BatchOptions {
  std::string input;           // a directory (every *.tlp under it) or a manifest file
  std::string out;             // the output directory
  std::string format = "mp4";  // mp4, webm, png (a directory of frames), wav, json (info --json)
  int jobs = 1;
  int shard = 1;   // I of --shard I/N
  int shards = 1;  // N
  std::vector<std::string> script_options;
};

/// Parses "I/N" (1 <= I <= N). Returns false with `error` filled.
bool ParseShard(const std::string& text, int& shard, int& shards, std::string* error);

/// The inputs of a batch in order: paths relative to the directory or to the manifest's folder,
/// in byte order; a manifest holds one path a line, "#" starting a comment. Returns false with
/// `error` filled when the input cannot be read.
bool ListBatchInputs(const std::string& input, std::string& base, std::vector<std::string>& inputs,
                     std::string* error);

/// The SHA-256 (64 hex digits) and size of a file, read in blocks. False when it cannot be read.
bool HashFile(const std::string& path, std::string& hex, std::uint64_t& size);

/// Runs the batch; returns 0 when every input of the shard converted, 2 when any failed (each is
/// in the report), 1 or 3 as the other commands for the batch itself.
int RunBatch(const BatchOptions& options);

}  // namespace tolp::tool
