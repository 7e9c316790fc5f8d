// The test sound archive builder.
#include "tests/support/sound_archive_builder.h"

namespace tolp::testing {

// Record bytes gather in records_ through chained calls, and Build puts the magic and the
// fixed-size header in front of a copy of them. Raw, RawSigned, Adpcm and AdpcmCodes all end in
// Record, which frames the data, while End and Append add bytes without that framing. Records come
// out in call order; Magic may be called anywhere before Build.
SoundArchiveBuilder& SoundArchiveBuilder::Raw(const Bytes& samples, std::uint8_t type) {
  return Record(type, samples);
}

SoundArchiveBuilder& SoundArchiveBuilder::RawSigned(const std::vector<std::int8_t>& samples,
                                                    std::uint8_t type) {
  Bytes bytes;
  for (std::int8_t s : samples) bytes.push_back(static_cast<std::uint8_t>(s));
  return Record(type, bytes);
}

SoundArchiveBuilder& SoundArchiveBuilder::Adpcm(const Bytes& data, std::uint8_t type) {
  return Record(type, data);
}

SoundArchiveBuilder& SoundArchiveBuilder::AdpcmCodes(const std::vector<std::uint8_t>& codes,
                                                     std::uint8_t type) {
  return Record(type, PackAdpcmCodes(codes));
}

SoundArchiveBuilder& SoundArchiveBuilder::Record(std::uint8_t type, const Bytes& data,
                                                 std::optional<std::uint32_t> declared_length,
                                                 std::uint16_t unused_value) {
  records_.push_back(type);
  // Sixteen filler bytes keep the u16 at offset 17 and the length at 19.
  records_.insert(records_.end(), 16, 0xA5);
  AppendU16(records_, unused_value);
  // A declared length is written as given and the data stays whole: {1, 2} with 100 declared
  // claims 100 bytes but supplies 2.
  AppendU32(records_, declared_length.value_or(static_cast<std::uint32_t>(data.size())));
  records_.insert(records_.end(), data.begin(), data.end());
  return *this;
}

SoundArchiveBuilder& SoundArchiveBuilder::End(std::uint8_t type) {
  records_.push_back(type);
  return *this;
}

SoundArchiveBuilder& SoundArchiveBuilder::Append(const Bytes& bytes) {
  records_.insert(records_.end(), bytes.begin(), bytes.end());
  return *this;
}

SoundArchiveBuilder& SoundArchiveBuilder::Magic(const Bytes& magic) {
  magic_ = magic;
  return *this;
}

Bytes SoundArchiveBuilder::Build() const {
  Bytes out = magic_;
  // Pads or cuts to 40 bytes, so a magic of another length does not move the records.
  out.resize(40, 0x5A);  // archive header
  out.insert(out.end(), records_.begin(), records_.end());
  return out;
}

Bytes PackAdpcmCodes(const std::vector<std::uint8_t>& codes) {
  Bytes out;
  for (std::size_t i = 0; i < codes.size(); i += 2) {
    const std::uint8_t low = codes[i] & 15;
    // Codes {1, 2, 3} give 0x21 and 0x03.
    const std::uint8_t high = i + 1 < codes.size() ? (codes[i + 1] & 15) : 0;
    out.push_back(static_cast<std::uint8_t>(low | (high << 4)));
  }
  return out;
}

}  // namespace tolp::testing
