// Screenshots: the shown frame as an indexed PNG file, named after the time it was taken.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/window/frame.h"

namespace tolp::window {

/// The frame as a 640 x 400 PNG with a 16-entry palette of 4-bit indices (an index above 15
/// is stored as 0), zlib level 1, no row filter: byte for byte what the renderer writes for
/// the same picture. False when libpng failed.
bool EncodeFramePng(const Frame& frame, std::vector<std::uint8_t>& out);

/// Where screenshots go: $XDG_PICTURES_DIR/Tolp, or ~/Pictures/Tolp.
QString ScreenshotDirectory();

/// "tolp-YYYYMMDD-HHMMSS.png" for the given local time.
QString ScreenshotFileName(const QDateTime& when);

/// Saves the frame into ScreenshotDirectory() (made when missing) under the name for `when`.
/// Returns the file's path, or an empty string with `error` filled.
QString SaveScreenshot(const Frame& frame, const QDateTime& when, QString* error);

}  // namespace tolp::window
