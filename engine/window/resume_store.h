// Where each presentation was left: one saved state per file (by its SHA-256), kept in the
// settings folder for the most recent files.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tolp::window {

/// A folder of state files named "<sha256 hex>.tolpstate", the most recently written the
/// newest by modification time. Writes are atomic (a temporary file renamed over the entry), so
/// an entry is the old or the new one, never half of each. Only the kMaxEntries most recent are
/// kept. A file the caller's check refuses (damaged, of an older format) is ignored with a line
/// on standard error; nothing in the folder can make the player fail.
class ResumeStore {
 public:
  static constexpr int kMaxEntries = 20;
  static constexpr char kSuffix[] = ".tolpstate";

  /// Accepts the bytes of an entry (true) or says why not.
  using Check = std::function<bool(std::span<const std::uint8_t> bytes, std::string* why)>;

  /// A store in `folder` (made when first written).
  explicit ResumeStore(QString folder);
  /// The player's: "resume" in the folder of the kept settings (player.ini).
  static ResumeStore ForPlayer();

  /// True for 64 lower-case hex digits: the only names an entry may have.
  static bool IsDigestName(const std::string& sha256_hex);

  /// Keeps `bytes` as the entry of `sha256_hex`, now the most recent, and drops the entries past
  /// kMaxEntries. False (with a line on standard error) when the name is no digest or the file
  /// cannot be written; the entry before stays then.
  bool Put(const std::string& sha256_hex, std::span<const std::uint8_t> bytes);
  /// The entry of `sha256_hex` when there is one and `check` accepts it.
  std::optional<std::vector<std::uint8_t>> Get(const std::string& sha256_hex,
                                               const Check& check) const;
  /// Removes the entry of `sha256_hex` (a presentation played to its end).
  void Forget(const std::string& sha256_hex);
  /// The digests kept, the most recent first.
  QStringList Digests() const;

  const QString& folder() const { return folder_; }

 private:
  QString PathOf(const std::string& sha256_hex) const;

  QString folder_;
};

}  // namespace tolp::window
