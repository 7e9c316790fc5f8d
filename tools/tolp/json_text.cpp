// Text that goes into the tool's JSON.
#include "tools/tolp/json_text.h"

namespace tolp::tool {

std::string JsonText(std::string_view bytes) {
  // The library's own replacing writer decides what is not UTF-8, so that names written through
  // DumpJson and through this function come out the same; its output is read back to the text.
  const std::string quoted = DumpJson(nlohmann::json(std::string(bytes)));
  return nlohmann::json::parse(quoted).get<std::string>();
}

}  // namespace tolp::tool
