// The manifest of a render (schema tolp-manifest/1): what identifies it (the tool, the input,
// every option and key, each output with its size and SHA-256), the time it ran, and the same
// as a PREMIS migration event; `tolp verify` renders again from it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/tolp/render.h"

namespace tolp::tool {

/// The tool's name, version and the commit it was built from.
nlohmann::ordered_json ToolIdentity();

/// The SHA-256 (64 lower-case hex digits) and size of a file, read in pieces. False when it
/// cannot be read.
bool HashFile(const std::string& path, std::string& hex, std::uint64_t& size);

/// What identifies a render: its options as the manifest records them, and back.
nlohmann::ordered_json RenderOptionsToJson(const RenderOptions& options);
bool RenderOptionsFromJson(const nlohmann::json& j, RenderOptions& options, std::string* error);

/// The outputs a finished render wrote to `out`: one entry for a file, one per file (in name
/// order) for a directory; each with "name" (inside a directory OUT, else ""), "path" (relative
/// to `base`), "size", "sha256", "frames", "duration".
bool DescribeOutputs(const RenderOptions& options, const RenderResult& result,
                     const std::string& base, nlohmann::ordered_json& outputs, std::string* error);

/// Renders as RunRender does, then writes the manifest to `manifest_path` (paths in it relative
/// to the manifest's folder). Returns the render's exit code, or 3 when the manifest cannot be
/// written.
int RunRenderWithManifest(RenderOptions options, const std::string& manifest_path);

/// `tolp verify MANIFEST`: renders the manifest's input again with its options into a temporary
/// folder and compares every output with the manifest's size and SHA-256 and, where the recorded
/// output is still there, byte for byte. 0 when all agree; 4 naming the first output that
/// differs; 5 when the input is not the one recorded; 2 for a manifest that does not read right.
int RunVerify(const std::string& manifest_path, bool quiet);

}  // namespace tolp::tool
