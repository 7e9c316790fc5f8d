// The player's comforts kept between runs: scaling, volume, mute, last directory, recent files.
#pragma once

#include <QString>
#include <QStringList>

#include "engine/window/viewport.h"

namespace tolp::window {

inline constexpr int kRecentFileCount = 8;
inline constexpr int kVolumeSteps = 10;  // the volume runs 0 ... kVolumeSteps
inline constexpr int kVolumeMax = kVolumeSteps;

/// What is kept, through QSettings (on Linux under $XDG_CONFIG_HOME/Tolp/player.ini).
struct PlayerSettings {
  ScalingMode scaling = kDefaultScalingMode;
  int volume = kVolumeMax;
  bool muted = false;
  QString last_directory;
  QStringList recent_files;  // the most recent first

  static PlayerSettings Read();
  void Write() const;
};

/// The folder the kept settings are in ($XDG_CONFIG_HOME/Tolp on Linux); the player keeps its
/// other files (the resume store) beside them.
QString SettingsFolder();

/// Puts `path` at the front of `list`, without a second copy, keeping kRecentFileCount.
void AddRecentFile(QStringList& list, const QString& path);

/// The output gain for a volume step and mute, in 1/65536 (the square of the step's share,
/// so that steps sound even).
int GainOfVolume(int volume, bool muted);

}  // namespace tolp::window
