// The site's templates, style sheet and scripts (tools/tolp/site/), built into the tool.
#pragma once

#include <string>
#include <string_view>

namespace tolp::tool {

/// The file of tools/tolp/site/ named `name` ("index.html", "site.css"...); empty when none.
std::string_view SiteAsset(std::string_view name);

}  // namespace tolp::tool
