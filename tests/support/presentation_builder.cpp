// The test presentation builder.
#include "tests/support/presentation_builder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tolp::testing {

// Collects the parts of a presentation file and joins them only in Build, which changes nothing
// and can be called again. Header, TimeScale and Script replace what was set before, while Chunk,
// ChunkWithLength and Trailer add to it, so only the order among chunks and among trailers
// matters. The free functions below supply the little-endian fields, the smallest archives and the
// file access that tests need around it.
PresentationBuilder::PresentationBuilder() : header_("1 1.0\n.\n.\n.\n") {}

PresentationBuilder& PresentationBuilder::Header(std::string_view header_text) {
  header_ = std::string(header_text);
  return *this;
}

// This overwrites the whole header, as Header does, so the later of the two calls wins.
PresentationBuilder& PresentationBuilder::TimeScale(std::string_view scale) {
  header_ = "1 " + std::string(scale) + "\n.\n.\n.\n";
  return *this;
}

PresentationBuilder& PresentationBuilder::Script(std::string_view script_text) {
  script_ = std::string(script_text);
  return *this;
}

PresentationBuilder& PresentationBuilder::Chunk(const Bytes& archive) {
  chunks_.push_back({archive, static_cast<std::uint32_t>(archive.size())});
  return *this;
}

// Only the length field changes; the archive's bytes are still written in full. A reader that
// trusts the field will look for the next chunk at a different place than where it starts.
PresentationBuilder& PresentationBuilder::ChunkWithLength(const Bytes& archive,
                                                          std::uint32_t declared_length) {
  chunks_.push_back({archive, declared_length});
  return *this;
}

PresentationBuilder& PresentationBuilder::Trailer(const Bytes& bytes) {
  trailer_.insert(trailer_.end(), bytes.begin(), bytes.end());
  return *this;
}

Bytes PresentationBuilder::Build() const {
  Bytes out;
  AppendString(out, "TLP");
  out.insert(out.end(), 5, 0);
  // The 4 is for "TOLP". The default header has 12 characters, so an empty script gives 16 and the
  // chunks start at offset 26.
  const std::size_t text_length = 4 + header_.size() + script_.size();
  // The field holds 16 bits: header and script together may have at most 65,531 characters before
  // it wraps.
  AppendU16(out, static_cast<std::uint16_t>(text_length));
  AppendString(out, "TOLP");
  AppendString(out, header_);
  AppendString(out, script_);
  for (const ChunkData& chunk : chunks_) {
    AppendU32(out, chunk.length);
    out.insert(out.end(), chunk.archive.begin(), chunk.archive.end());
  }
  out.insert(out.end(), trailer_.begin(), trailer_.end());
  return out;
}

Bytes EmptyGraphicsArchive() {
  Bytes out;
  AppendString(out, "AK5");
  out.insert(out.end(), 37, 0);
  return out;
}

Bytes EmptySoundArchive() {
  Bytes out;
  AppendString(out, "PKN");
  out.insert(out.end(), 37, 0);
  out.push_back(0x80);
  return out;
}

void AppendU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void AppendU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void AppendString(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

bool WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

Bytes FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

std::string FileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolp-test-XXXXXX").string();
  // mkdtemp fills in the X characters within pattern itself and returns a pointer into it, so the
  // name is copied before pattern goes away. On failure the path stays empty and the destructor
  // removes nothing.
  if (char* made = mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  // With an error code, a failed removal is ignored instead of throwing out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace tolp::testing
