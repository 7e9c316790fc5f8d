// Where the host and the tool find the engine library: "TOLP" beside the running program.
#pragma once

#include <QString>
#include <filesystem>
#include <system_error>

namespace tolp::window {

/// The engine library "TOLP" beside this program (libTOLP.so here); QLibrary adds the
/// platform's prefix and suffix. Plain "TOLP" (the library search path) when the program's own
/// path cannot be read.
inline QString EngineLibraryName() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return QStringLiteral("TOLP");
  return QString::fromStdString((self.parent_path() / "TOLP").string());
}

}  // namespace tolp::window
