// Screenshots: indexed PNG encoding with libpng, and where the files go.
#include "engine/window/screenshot.h"

#include <png.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <csetjmp>

namespace tolp::window {
namespace {

// Encodes a frame's palette indices as a PNG in memory with libpng, then saves the bytes under the
// pictures directory. The encoder owns the buffers and libpng structures and passes plain pointers
// to RunPng, where a libpng error jumps back and becomes a false result. The disk is touched only
// after the encoding succeeded, and QSaveFile puts the file under its final name at commit, so a
// failed write leaves no partial picture there.
constexpr int kPaletteEntries = 16;
constexpr int kCompressionLevel = 1;

// libpng calls this repeatedly with pieces of the file; the io pointer is the vector that RunPng
// registered, and each piece is appended.
void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void Flush(png_structp) {}
// libpng does not allow an error handler to return, so this jumps to the setjmp in RunPng.
void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

/// Plain data for the part that runs under setjmp: no C++ object lives in that frame.
struct PngJob {
  // All four pointers are borrowed from EncodeFramePng and must outlive the RunPng call.
  const std::uint8_t* indices;
  const png_color* colours;
  std::uint8_t* row;
  std::vector<std::uint8_t>* out;
};

bool RunPng(png_structp png, png_infop info, const PngJob* job) {
  // This must come before the libpng calls below, as their errors land here. The jump runs no
  // destructors, so cleanup is left to the caller.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, job->out, WriteBytes, Flush);
  png_set_compression_level(png, kCompressionLevel);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(png, info, kFrameWidth, kFrameHeight, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_PLTE(png, info, job->colours, kPaletteEntries);
  png_write_info(png, info);
  // Rows are handed over with one index per byte, and libpng packs two into each byte, 640 into
  // 320. It looks at the bit depth, which is set once the header is written, so this follows
  // png_write_info.
  png_set_packing(png);
  for (int y = 0; y < kFrameHeight; ++y) {
    const std::uint8_t* src = job->indices + std::ptrdiff_t(y) * kFrameWidth;
    for (int x = 0; x < kFrameWidth; ++x) {
      // The replacement is made in the scratch row, leaving the frame's own indices unchanged.
      job->row[x] = src[x] >= kPaletteEntries ? 0 : src[x];
    }
    png_write_row(png, job->row);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

bool EncodeFramePng(const Frame& frame, std::vector<std::uint8_t>& out) {
  out.clear();
  png_color colours[kPaletteEntries];
  for (int i = 0; i < kPaletteEntries; ++i) {
    const auto& e = frame.palette[std::size_t(i)];  // blue, green, red, 0
    colours[i] = {e[2], e[1], e[0]};
  }
  std::vector<std::uint8_t> row(kFrameWidth);
  const PngJob job{frame.indices.data(), colours, row.data(), &out};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // `info` is null when either structure could not be created, so this one test covers both.
  const bool ok = info && RunPng(png, info, &job);
  png_destroy_write_struct(&png, &info);
  // An error midway leaves the bytes already appended, which are not a usable picture.
  if (!ok) out.clear();
  return ok;
}

QString ScreenshotDirectory() {
  QString pictures = qEnvironmentVariable("XDG_PICTURES_DIR");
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
  // The order matters: a short write counts as a failure and skips the commit, and QSaveFile then
  // discards its temporary file.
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
