// Builds graphics archive chunks ("AK5") byte by byte for tests: palette records and image
// records with raw code streams, plus a small writer of plane codes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolp::testing {

using ArchiveBytes = std::vector<std::uint8_t>;

/// A stream of plane codes for one image, written code by code.
///   Load(mask, bytes)   0x?3: loads latch i from the next byte for each bit i of mask (mask 0
///                       loads latch 0), then one group write
///   Repeat(mask, n, b)  0x?7: n (2 to 257) times load latches by mask and write; b holds
///                       n x popcount(mask) bytes
///   Pair(mask, b)       0x?B: twice load latches by mask and write
///   Run(n)              n (0 to 63) group writes with the current latches
///   Skip(delta)         moves the position by delta groups (0 to 32767; wraps at 15 bits)
///   Interlace()         0x1F: toggles writing every other row
///   Double(b)           0x2F b: b div (4 + interlace) double-group writes
///   End()               0x0F
class PlaneCodes {
 public:
  PlaneCodes& Load(unsigned mask, std::initializer_list<std::uint8_t> bytes);
  PlaneCodes& Repeat(unsigned mask, unsigned n, const std::vector<std::uint8_t>& bytes);
  PlaneCodes& Pair(unsigned mask, std::initializer_list<std::uint8_t> bytes);
  PlaneCodes& Run(unsigned n);
  PlaneCodes& Skip(unsigned delta);
  PlaneCodes& Interlace();
  PlaneCodes& Double(std::uint8_t b);
  PlaneCodes& End();
  /// Appends raw bytes.
  PlaneCodes& Raw(std::initializer_list<std::uint8_t> bytes);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

/// Options of one image record.
struct ImageRecordOptions {
  std::uint8_t type = 1;                // 1 or 3: 16-byte name; 2 or 4: 32-byte name
  std::string name = "image.mag";       // written zero-padded into the name field (cut to fit)
  std::optional<std::uint16_t> length;  // f4; by default the size of the codes
};

/// Options with the given type, name and length field.
inline ImageRecordOptions Record(std::uint8_t type, std::string name = "image.mag",
                                 std::optional<std::uint16_t> length = std::nullopt) {
  ImageRecordOptions options;
  options.type = type;
  options.name = std::move(name);
  options.length = length;
  return options;
}

/// Archive layout: "AK5", 37 zero bytes, then the records in the order added.
///   palette record: 0, 16 zero bytes, 16 x (red, green, blue) levels           (65 bytes)
///   image record:   type, name field (16 or 32), f0 f1 f2 f3 f4 (u16 LE), codes
class GraphicsArchiveBuilder {
 public:
  GraphicsArchiveBuilder();

  /// A palette record; levels[j] = {red, green, blue} of colour j.
  GraphicsArchiveBuilder& Palette(const std::array<std::array<std::uint8_t, 3>, 16>& levels);
  /// An image record with edges f0, f2 (8-pixel columns) and f1, f3 (rows), and its codes.
  GraphicsArchiveBuilder& Image(std::uint16_t f0, std::uint16_t f1, std::uint16_t f2,
                                std::uint16_t f3, const std::vector<std::uint8_t>& codes,
                                const ImageRecordOptions& options = {});
  GraphicsArchiveBuilder& Image(std::uint16_t f0, std::uint16_t f1, std::uint16_t f2,
                                std::uint16_t f3, const PlaneCodes& codes,
                                const ImageRecordOptions& options = {}) {
    return Image(f0, f1, f2, f3, codes.bytes(), options);
  }
  /// Raw bytes (junk, a truncated record...).
  GraphicsArchiveBuilder& Raw(const std::vector<std::uint8_t>& bytes);

  /// The offset the next record will start at.
  std::size_t Offset() const { return bytes_.size(); }
  const ArchiveBytes& Build() const { return bytes_; }

 private:
  ArchiveBytes bytes_;
};

}  // namespace tolp::testing
