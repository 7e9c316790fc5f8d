// Screenshots: the frame as an indexed PNG (the tool's writer), and where the files go.
#include "engine/window/screenshot.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "engine/graphics/palette.h"
#include "tools/tolp/png_writer.h"

namespace tolp::window {

// Encodes the shown frame and stores it as a file in the user's picture folder. SaveScreenshot()
// encodes into memory first, then makes the folder, then writes the file. A failed encoding
// therefore leaves nothing on disk, and each failure returns an empty path.
bool EncodeFramePng(const Frame& frame, std::vector<std::uint8_t>& out) {
  return tool::EncodeIndexedPng(frame.indices.data(), kFrameWidth, kFrameHeight, kFrameWidth, 1,
                                tool::ShownFramePngFormat(graphics::RgbPalette(frame.palette)), out,
                                nullptr);
}

QString ScreenshotDirectory() {
  QString pictures = qEnvironmentVariable("XDG_PICTURES_DIR");
  // A variable that is set but empty counts as unset; the home folder is the last resort when Qt
  // knows no pictures location either.
  if (pictures.isEmpty()) {
    pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  }
  if (pictures.isEmpty()) pictures = QDir::homePath() + QStringLiteral("/Pictures");
  return pictures + QStringLiteral("/Tolp");
}

QString ScreenshotFileName(const QDateTime& when) {
  return QStringLiteral("tolp-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
         QStringLiteral(".png");
}

QString SaveScreenshot(const Frame& frame, const QDateTime& when, QString* error) {
  std::vector<std::uint8_t> bytes;
  if (!EncodeFramePng(frame, bytes)) {
    if (error) *error = QStringLiteral("the picture could not be encoded");
    return {};
  }
  const QString dir = ScreenshotDirectory();
  if (!QDir().mkpath(dir)) {
    if (error) *error = dir + QStringLiteral(": cannot be made");
    return {};
  }
  const QString path = dir + QLatin1Char('/') + ScreenshotFileName(when);
  QSaveFile file(path);
  // QSaveFile writes to a temporary file and puts it under the final name only in commit(), so a
  // short write never leaves half a picture there.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
          qint64(bytes.size()) ||
      !file.commit()) {
    if (error) *error = path + QStringLiteral(": ") + file.errorString();
    return {};
  }
  return path;
}

}  // namespace tolp::window
