// Builds sound archive chunks ("PKN") byte by byte for tests: raw, ADPCM and end records.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/presentation_builder.h"

namespace tolp::testing {

/// Chunk layout (offsets from the type byte "P"):
///   0   "PKN"
///   3   37 header bytes (filled with `header_fill`, not interpreted by the loader)
///   40  records
/// Record layout:
///   0   type: 0x00 raw, 0x01 ADPCM (other bits ignored), 0x80/0x81 end (type byte only)
///   1   16 bytes, not interpreted
///   17  u16, not used
///   19  u32 data length L
///   23  L data bytes
class SoundArchiveBuilder {
 public:
  /// A raw record: one sample per byte (signed 8-bit values as two's complement bytes).
  SoundArchiveBuilder& Raw(const Bytes& samples, std::uint8_t type = 0x00);
  /// A raw record from signed sample values.
  SoundArchiveBuilder& RawSigned(const std::vector<std::int8_t>& samples, std::uint8_t type = 0x00);
  /// An ADPCM record of data bytes (each two codes, low four bits first).
  SoundArchiveBuilder& Adpcm(const Bytes& data, std::uint8_t type = 0x01);
  /// An ADPCM record of codes 0 to 15, packed two to a byte (an odd count is padded with 0).
  SoundArchiveBuilder& AdpcmCodes(const std::vector<std::uint8_t>& codes, std::uint8_t type = 0x01);
  /// Any record: type, data, and a declared length that may differ from the data's size (a
  /// record that claims more data than the chunk holds).
  SoundArchiveBuilder& Record(std::uint8_t type, const Bytes& data,
                              std::optional<std::uint32_t> declared_length = std::nullopt,
                              std::uint16_t unused_value = 0);
  /// An end record (its type byte only).
  SoundArchiveBuilder& End(std::uint8_t type = 0x80);
  /// Bytes appended as they are (a cut record header, trailing garbage).
  SoundArchiveBuilder& Append(const Bytes& bytes);
  /// Replaces the magic (default "PKN").
  SoundArchiveBuilder& Magic(const Bytes& magic);

  /// The chunk's archive data, starting with the type byte "P": pass it to
  /// PresentationBuilder::Chunk or straight to LoadSoundArchive.
  Bytes Build() const;

 private:
  Bytes magic_{'P', 'K', 'N'};
  Bytes records_;
};

/// Packs codes 0 to 15 two to a byte, low four bits first (an odd count is padded with 0).
Bytes PackAdpcmCodes(const std::vector<std::uint8_t>& codes);

}  // namespace tolp::testing
