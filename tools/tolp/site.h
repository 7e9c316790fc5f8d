// `tolp site`: a static site of a collection of presentations, browsable from disk or any server.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tolp::tool {

struct SiteOptions {
  std::string input;   // a directory (every *.tlp under it) or a manifest file, as batch takes
  std::string out;     // the site's directory
  std::string player;  // tolp-player.js to copy in; empty: found beside the tool (web/)
  int jobs = 1;
  int shard = 1;  // I of --shard I/N
  int shards = 1;
};

/// Builds or brings up to date the site in `out`: each input's page and files (analysed again
/// only when its content changed), and, without --shard, the index of all inputs. Returns 0
/// when every input loaded, 2 when any did not (its page says why), 1 or 3 as the other
/// commands do.
int RunSite(const SiteOptions& options);

// ---- Pieces of the site, for its tests.

/// Text for HTML: & < > " ' as character references, so that it is text in an element and in
/// a double-quoted attribute alike; bytes that are not UTF-8 become U+FFFD.
std::string HtmlEscape(const std::string& text);

/// The name of an input's page and folder: its relative path with every character other than
/// letters, digits, "." "_" "-" as "-", cut to 60 characters, and 8 hex digits of the path's
/// SHA-256, so that two paths never share one.
std::string SiteSlug(const std::string& relative);

/// "m:ss.d" of a time in seconds.
std::string ClockText(double seconds);

}  // namespace tolp::tool
