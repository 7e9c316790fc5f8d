// Builds presentation files byte by byte for tests: prefix, header, script text and chunks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolp::testing {

using Bytes = std::vector<std::uint8_t>;

/// File layout:
///   0  "TLP"            magic
///   3  5 bytes          not examined
///   8  u16 text_length  counts from offset 10 (includes "TOLP")
///  10  "TOLP"           magic
///  14  header text, then script text
///  10 + text_length     chunks: u32 length L, then L bytes whose first is the type ("A"/"P")
class PresentationBuilder {
 public:
  /// The default header: "1 1.0", three blocks ended by "." lines, then the script.
  PresentationBuilder();

  /// Replaces the header text (everything from offset 14 up to the script).
  PresentationBuilder& Header(std::string_view header_text);
  /// A standard header with the given time scale ("1 <scale>\n.\n.\n.\n").
  PresentationBuilder& TimeScale(std::string_view scale);
  PresentationBuilder& Script(std::string_view script_text);
  /// Appends a chunk whose archive data (starting with its type byte) is `archive`.
  PresentationBuilder& Chunk(const Bytes& archive);
  /// Appends a chunk whose length field says `declared_length` instead of the archive's size.
  PresentationBuilder& ChunkWithLength(const Bytes& archive, std::uint32_t declared_length);
  /// Appends raw bytes after the chunks.
  PresentationBuilder& Trailer(const Bytes& bytes);

  Bytes Build() const;

 private:
  std::string header_;
  std::string script_;
  struct ChunkData {
    Bytes archive;
    std::uint32_t length;
  };
  std::vector<ChunkData> chunks_;
  Bytes trailer_;
};

/// A graphics archive with no records: "AK5" and its 37 unread header bytes.
Bytes EmptyGraphicsArchive();
/// A sound archive with no sounds: "PKN", its 37 header bytes and an end record (0x80).
Bytes EmptySoundArchive();

void AppendU16(Bytes& out, std::uint16_t v);
void AppendU32(Bytes& out, std::uint32_t v);
void AppendString(Bytes& out, std::string_view s);

/// Writes bytes to a file; returns false on failure.
bool WriteFile(const std::string& path, const Bytes& bytes);
/// A file's bytes, or its text; empty when it cannot be read.
Bytes FileBytes(const std::string& path);
std::string FileText(const std::string& path);

/// A unique temporary directory, removed with its content when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

}  // namespace tolp::testing
