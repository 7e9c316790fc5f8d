// The resume store: a folder of state files by digest, written atomically, the newest kept.
#include "engine/window/resume_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>

#include "engine/window/player_settings.h"

namespace tolp::window {
namespace {

/// An entry larger than this is no state the player wrote.
constexpr qint64 kMaxEntryBytes = qint64{256} << 20;

void Say(const QString& text) {
  std::fprintf(stderr, "tolp: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

// Sorted by modification time, newest first; the pruning in Put and the order of Digests rely on
// this.
QFileInfoList Entries(const QString& folder) {
  QDir dir(folder);
  QFileInfoList list =
      dir.entryInfoList({QStringLiteral("*") + QLatin1String(ResumeStore::kSuffix)},
                        QDir::Files | QDir::NoSymLinks, QDir::Time);
  // Only the names the store gives.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](const QFileInfo& f) {
                              // Files with other names are neither listed nor counted, so Put
                              // never prunes them.
                              return !ResumeStore::IsDigestName(f.completeBaseName().toStdString());
                            }),
             list.end());
  return list;  // newest first
}

}  // namespace

ResumeStore::ResumeStore(QString folder) : folder_(std::move(folder)) {}

ResumeStore ResumeStore::ForPlayer() {
  return ResumeStore(SettingsFolder() + QStringLiteral("/resume"));
}

// Upper-case digits are refused, so a digest has one file name; with no slash or dot allowed, the
// path stays inside the folder.
bool ResumeStore::IsDigestName(const std::string& hex) {
  return hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

QString ResumeStore::PathOf(const std::string& hex) const {
  return folder_ + QLatin1Char('/') + QString::fromLatin1(hex.c_str()) + QLatin1String(kSuffix);
}

// Works in a fixed order: the stamp is chosen from the entries already there, the file is written
// and stamped, and only then are old entries pruned, so a failed write costs no other entry.
bool ResumeStore::Put(const std::string& hex, std::span<const std::uint8_t> bytes) {
  if (!IsDigestName(hex)) {
    Say(QStringLiteral("not kept for resuming: %1 is no SHA-256").arg(QString::fromStdString(hex)));
    return false;
  }
  if (!QDir().mkpath(folder_)) {
    Say(QStringLiteral("not kept for resuming: cannot make %1").arg(folder_));
    return false;
  }
  // The newest stamp of the folder, so that this entry is newer whatever the clock's grain.
  const QFileInfoList before = Entries(folder_);
  QDateTime stamp = QDateTime::currentDateTimeUtc();
  for (const QFileInfo& f : before) {
    const QDateTime t = f.lastModified().toUTC();
    // If the clock reads 1000 ms and an entry is stamped 1005, as after the clock was set back,
    // the new stamp becomes 1006.
    if (t >= stamp) stamp = t.addMSecs(1);
  }
  const QString path = PathOf(hex);
  QSaveFile file(path);
  // commit runs only after a complete write; otherwise the temporary file is dropped with `file`
  // and the earlier entry stays.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) !=
          qint64(bytes.size()) ||
      !file.commit()) {
    Say(QStringLiteral("not kept for resuming: %1: %2").arg(path, file.errorString()));
    return false;
  }
  {
    QFile written(path);
    // ReadWrite keeps the contents, where WriteOnly alone would empty the file. If the open fails,
    // the entry stays with the file system's own time.
    if (written.open(QIODevice::ReadWrite)) {
      written.setFileTime(stamp, QFileDevice::FileModificationTime);
    }
  }
  // The oldest beyond the bound go.
  const QFileInfoList after = Entries(folder_);
  // With 21 entries only index 20, the oldest, is removed.
  for (qsizetype i = kMaxEntries; i < after.size(); ++i) QFile::remove(after[i].absoluteFilePath());
  return true;
}

std::optional<std::vector<std::uint8_t>> ResumeStore::Get(const std::string& hex,
                                                          const Check& check) const {
  if (!IsDigestName(hex)) return std::nullopt;
  const QString path = PathOf(hex);
  const QFileInfo info(path);
  // Having no entry is an ordinary case and gives no message, unlike an entry that cannot be used.
  if (!info.exists() || !info.isFile() || info.isSymLink()) return std::nullopt;
  QFile file(path);
  if (info.size() > kMaxEntryBytes || !file.open(QIODevice::ReadOnly)) {
    Say(QStringLiteral("the place to resume %1 is ignored: it cannot be read").arg(path));
    return std::nullopt;
  }
  // Reading at most one byte past the limit reveals a file that grew after the size test, without
  // loading all of it.
  const QByteArray data = file.read(kMaxEntryBytes + 1);
  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  std::string why;
  // The size is tested first, so `check` never sees cut-off data; without a `check`, an entry
  // within the limit is accepted.
  if (data.size() > kMaxEntryBytes || (check && !check(bytes, &why))) {
    Say(QStringLiteral("the place to resume %1 is ignored: %2")
            .arg(path,
                 why.empty() ? QStringLiteral("it is too large") : QString::fromStdString(why)));
    return std::nullopt;
  }
  return bytes;
}

void ResumeStore::Forget(const std::string& hex) {
  // A missing entry is no error, and the name test limits removal to the store's own files.
  if (IsDigestName(hex)) QFile::remove(PathOf(hex));
}

QStringList ResumeStore::Digests() const {
  QStringList names;
  for (const QFileInfo& f : Entries(folder_)) names.push_back(f.completeBaseName());
  return names;
}

}  // namespace tolp::window
