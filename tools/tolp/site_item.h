// One presentation of a site: what is learnt from it and the files made of it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace tolp::tool {

/// What a site item's facts.json says of the format it was written in: facts of another
/// version are made again.
inline constexpr int kSiteItemVersion = 1;

/// The size of the index's thumbnails (width; the height keeps the picture's shape).
inline constexpr int kSiteThumbnailWidth = 192;

/// Looks at the presentation `path` (shown in texts as `relative`) and writes into the folder
/// `dir` (which exists): poster.png (the representative frame, 640 x 400), thumb.png,
/// preview.gif (its first seconds, small), data.js (the file's bytes for the player, as a
/// script), the file itself as `file_name`, and last facts.json (sha256 and size as given).
/// Returns the exit code (2 when the file does not load: facts.json then holds the reason).
int AnalyseSiteItem(const std::string& path, const std::string& relative, const std::string& dir,
                    const std::string& file_name, const std::string& sha256, std::uint64_t size);

}  // namespace tolp::tool
