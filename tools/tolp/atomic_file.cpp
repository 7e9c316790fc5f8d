// Temporary names and renames for the tool's outputs; whole-file reads for its inputs.
#include "tools/tolp/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tolp::tool {
namespace {

// Builds outputs under a temporary sibling name and renames them to the target once complete, so
// that half-written content does not appear at the final path. Both classes take their temporary
// name from MakeTempPath when constructed, and their destructors delete what is left there unless
// Commit has set committed_. A directory needs Prepare before files go into temp_path() and Commit
// after the last of them; WriteFileAtomically runs the whole sequence for a single file.
// ReadWholeFile stands apart and loads a regular file into memory.
std::string MakeTempPath(const std::string& final_path) {
  // Process id and a counter keep concurrent writers (and several files of one run) apart; the
  // leading dot keeps the half-written file out of ordinary listings of the output directory.
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path p(final_path);
  // For "out/a.mp4" in process 41 with the counter at 0 this gives "out/.a.mp4.tmp-41-0".
  std::string name = "." + p.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                     std::to_string(counter.fetch_add(1));
  return (p.parent_path() / name).string();
}

}  // namespace

// Trailing slashes go before the temporary name is made: "out/" has an empty file name and "out"
// as its parent, which would put the temporary directory inside the target. A lone "/" is kept.
AtomicDirectory::AtomicDirectory(std::string final_path) : final_path_(std::move(final_path)) {
  while (final_path_.size() > 1 && final_path_.back() == '/') final_path_.pop_back();
  temp_path_ = MakeTempPath(final_path_);
}

AtomicDirectory::~AtomicDirectory() {
  if (committed_) return;
  std::error_code ec;
  std::filesystem::remove_all(temp_path_, ec);
}

bool AtomicDirectory::Prepare(bool force, bool (*is_own)(const std::string& name),
                              std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status does not follow links, so a link to a directory is refused as no directory
  // instead of being replaced.
  const fs::file_status status = fs::symlink_status(final_path_, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      *error = final_path_ + ": exists and is not a directory";
      return false;
    }
    for (const auto& entry : fs::directory_iterator(final_path_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!force) {
        *error = final_path_ + ": is not empty (--force replaces an earlier output)";
        return false;
      }
      if (!(entry.is_regular_file() || entry.is_directory()) || !is_own(name)) {
        *error = final_path_ + ": --force replaces only an earlier output, and " + name +
                 " is not part of one";
        return false;
      }
    }
    // A directory that cannot be opened gives an end iterator, so the loop above runs zero times
    // and only ec tells this apart from an empty one.
    if (ec) {
      *error = final_path_ + ": cannot read the directory: " + ec.message();
      return false;
    }
  }
  const fs::path parent = fs::path(final_path_).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  // create_directory returns false without an error when the name is taken, hence the second text.
  // Insisting on a new directory keeps stray files out of the output.
  if (!fs::create_directory(temp_path_, ec)) {
    *error = final_path_ +
             ": cannot create directory: " + (ec ? ec.message() : std::string("it exists"));
    return false;
  }
  return true;
}

bool AtomicDirectory::Commit(std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The earlier output (already checked to be one, or empty) goes aside, then is removed.
  std::string aside;
  if (fs::exists(fs::symlink_status(final_path_, ec))) {
    aside = MakeTempPath(final_path_) + ".old";
    // rename cannot replace a directory that holds entries, so the earlier output has to move away
    // first; if the second rename fails it is moved back.
    if (::rename(final_path_.c_str(), aside.c_str()) != 0) {
      *error = final_path_ + ": cannot replace: " + std::strerror(errno);
      return false;
    }
  }
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    *error = final_path_ + ": cannot write: " + std::strerror(errno);
    if (!aside.empty()) static_cast<void>(::rename(aside.c_str(), final_path_.c_str()));
    return false;
  }
  committed_ = true;
  if (!aside.empty()) fs::remove_all(aside, ec);
  return true;
}

AtomicFile::AtomicFile(std::string final_path)
    : final_path_(std::move(final_path)), temp_path_(MakeTempPath(final_path_)) {}

AtomicFile::~AtomicFile() {
  // When the file was never created, unlink just fails and nothing is lost.
  if (!committed_) ::unlink(temp_path_.c_str());
}

bool AtomicFile::Commit(std::string* error) {
  if (::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  committed_ = true;
  return true;
}

bool WriteFileAtomically(const std::string& path, const std::uint8_t* data, std::size_t size,
                         std::string* error) {
  AtomicFile file(path);
  const int fd = ::open(file.temp_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  std::size_t done = 0;
  while (done < size) {
    // write may take fewer bytes than asked, so done advances by what was accepted and the loop
    // sends the rest.
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so this result must be known before the
  // rename.
  if (::close(fd) != 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  return file.Commit(error);
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    if (error) *error = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    if (error) *error = S_ISDIR(st.st_mode) ? "Is a directory" : "not a regular file";
    ::close(fd);
    return false;
  }
  out.clear();
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 before the size from fstat is reached means that the file ended early.
    if (n <= 0) {
      if (error) *error = n < 0 ? std::strerror(errno) : "the file shrank while it was read";
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace tolp::tool
