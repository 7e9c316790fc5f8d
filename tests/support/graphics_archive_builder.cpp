// The test builder of graphics archive chunks.
#include "tests/support/graphics_archive_builder.h"

namespace tolp::testing {
namespace {

// Appends archive records and plane codes to byte vectors, with 16-bit values low byte first. Each
// call adds its bytes at the end and returns the same object, so the order of a call chain is the
// order in the file. A finished PlaneCodes stream goes into the archive through Image, which
// copies its bytes behind the record's fields. Arguments are not checked against each other, so a
// stream or record can be malformed on purpose.
void PutU16(ArchiveBytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

// The mask fills the high four bits: mask 5 gives 0x53. The caller must pass as many bytes as the
// mask loads, since the count is not checked.
PlaneCodes& PlaneCodes::Load(unsigned mask, std::initializer_list<std::uint8_t> bytes) {
  bytes_.push_back(static_cast<std::uint8_t>((mask << 4) | 0x3));
  bytes_.insert(bytes_.end(), bytes);
  return *this;
}

// The count is stored less 2 to fit one byte: 2 becomes 0 and 257 becomes 255, while 258 would
// wrap to 0. The bytes cover all n rounds, not one.
PlaneCodes& PlaneCodes::Repeat(unsigned mask, unsigned n, const std::vector<std::uint8_t>& bytes) {
  bytes_.push_back(static_cast<std::uint8_t>((mask << 4) | 0x7));
  bytes_.push_back(static_cast<std::uint8_t>(n - 2));
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

PlaneCodes& PlaneCodes::Pair(unsigned mask, std::initializer_list<std::uint8_t> bytes) {
  bytes_.push_back(static_cast<std::uint8_t>((mask << 4) | 0xB));
  bytes_.insert(bytes_.end(), bytes);
  return *this;
}

// The count sits above the two low bits, so 63 gives 0xFD and 64 would wrap to 0x01, a run of 0.
PlaneCodes& PlaneCodes::Run(unsigned n) {
  bytes_.push_back(static_cast<std::uint8_t>((n << 2) | 1));
  return *this;
}

// For example, 300 is written as 2, 44, which reads back as 2 x 128 + 44. The first byte is even,
// whereas the codes of the other named methods start with an odd one.
PlaneCodes& PlaneCodes::Skip(unsigned delta) {
  // c x 128 + b with c even: c = 2 x (delta div 256), b = delta mod 256.
  bytes_.push_back(static_cast<std::uint8_t>(2 * ((delta >> 8) & 0x7F)));
  bytes_.push_back(static_cast<std::uint8_t>(delta & 0xFF));
  return *this;
}

PlaneCodes& PlaneCodes::Interlace() {
  bytes_.push_back(0x1F);
  return *this;
}

PlaneCodes& PlaneCodes::Double(std::uint8_t b) {
  bytes_.push_back(0x2F);
  bytes_.push_back(b);
  return *this;
}

PlaneCodes& PlaneCodes::End() {
  bytes_.push_back(0x0F);
  return *this;
}

PlaneCodes& PlaneCodes::Raw(std::initializer_list<std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes);
  return *this;
}

GraphicsArchiveBuilder::GraphicsArchiveBuilder() : bytes_{'A', 'K', '5'} { bytes_.resize(40, 0); }

GraphicsArchiveBuilder& GraphicsArchiveBuilder::Palette(
    const std::array<std::array<std::uint8_t, 3>, 16>& levels) {
  bytes_.push_back(0);
  bytes_.resize(bytes_.size() + 16, 0);
  for (const auto& colour : levels) bytes_.insert(bytes_.end(), colour.begin(), colour.end());
  return *this;
}

GraphicsArchiveBuilder& GraphicsArchiveBuilder::Image(std::uint16_t f0, std::uint16_t f1,
                                                      std::uint16_t f2, std::uint16_t f3,
                                                      const std::vector<std::uint8_t>& codes,
                                                      const ImageRecordOptions& options) {
  const std::size_t name_bytes = (options.type == 2 || options.type == 4) ? 32 : 16;
  bytes_.push_back(options.type);
  for (std::size_t i = 0; i < name_bytes; ++i) {
    // A name that fills the whole field is left without a closing zero.
    bytes_.push_back(i < options.name.size() ? static_cast<std::uint8_t>(options.name[i]) : 0);
  }
  PutU16(bytes_, f0);
  PutU16(bytes_, f1);
  PutU16(bytes_, f2);
  PutU16(bytes_, f3);
  // A given length is written as it stands and may disagree with the codes, which are appended in
  // full either way. The default keeps only the low 16 bits of the size.
  PutU16(bytes_, options.length ? *options.length : static_cast<std::uint16_t>(codes.size()));
  bytes_.insert(bytes_.end(), codes.begin(), codes.end());
  return *this;
}

GraphicsArchiveBuilder& GraphicsArchiveBuilder::Raw(const std::vector<std::uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace tolp::testing
