// Reading and writing the player's kept settings.
#include "engine/window/player_settings.h"

#include <QFileInfo>
#include <QSettings>
#include <algorithm>
#include <cstdint>
#include <memory>

namespace tolp::window {
namespace {

// Loads and saves the player's settings in a per-user INI file and turns a volume step into a
// gain. Read and Write each open their own store for the length of the call, so no settings object
// is shared between them. Read bounds the volume and rebuilds the recent list through
// AddRecentFile, so a file edited by hand still gives a list within its limit.
std::unique_ptr<QSettings> Store() {
  return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                     QStringLiteral("Tolp"), QStringLiteral("player"));
}

}  // namespace

PlayerSettings PlayerSettings::Read() {
  const std::unique_ptr<QSettings> owned = Store();
  QSettings& store = *owned;
  PlayerSettings s;
  s.scaling = ScalingModeFromNumber(store.value(QStringLiteral("view/scaling"), 1).toInt());
  s.volume =
      std::clamp(store.value(QStringLiteral("sound/volume"), kVolumeMax).toInt(), 0, kVolumeMax);
  s.muted = store.value(QStringLiteral("sound/muted"), false).toBool();
  s.last_directory = store.value(QStringLiteral("files/last_directory")).toString();
  const QStringList recent = store.value(QStringLiteral("files/recent")).toStringList();
  // AddRecentFile puts each path in front, so going from the oldest to the newest restores the
  // order; a stored A, B, A becomes A, B.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (!it->isEmpty()) AddRecentFile(s.recent_files, *it);
  }
  return s;
}

void PlayerSettings::Write() const {
  const std::unique_ptr<QSettings> owned = Store();
  QSettings& store = *owned;
  store.setValue(QStringLiteral("view/scaling"), static_cast<int>(scaling));
  store.setValue(QStringLiteral("sound/volume"), volume);
  store.setValue(QStringLiteral("sound/muted"), muted);
  store.setValue(QStringLiteral("files/last_directory"), last_directory);
  store.setValue(QStringLiteral("files/recent"), recent_files);
  store.sync();
}

QString SettingsFolder() { return QFileInfo(Store()->fileName()).absolutePath(); }

void AddRecentFile(QStringList& list, const QString& path) {
  // Removing first moves a known path to the front instead of listing it twice.
  list.removeAll(path);
  list.prepend(path);
  while (list.size() > kRecentFileCount) list.removeLast();
}

int GainOfVolume(int volume, bool muted) {
  if (muted) return 0;
  const std::int64_t v = std::clamp(volume, 0, kVolumeMax);
  // Step 5 of 10 gives 25 * 65536 / 100 = 16384, a quarter of full gain; step 10 gives 65536.
  return int(v * v * 65536 / (std::int64_t(kVolumeMax) * kVolumeMax));
}

}  // namespace tolp::window
