// Temporary names and renames for the tool's outputs; whole-file reads for its inputs.
#include "tools/tolp/atomic_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

namespace tolp::tool {
namespace {

namespace fs = std::filesystem;

// At most this much of the final name goes into a temporary one, so that the dot, the suffix
// and the random part still fit a name of 255 bytes.
constexpr std::size_t kNameBytesKept = 200;
constexpr int kNameAttempts = 64;

std::string RandomHex() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    std::random_device device;
    value = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// A name beside `final_path` that nobody can guess: the leading dot keeps the half-written file
// out of ordinary listings of the output directory, the random part keeps concurrent writers
// apart and a planted file or link from being met.
std::string MakeTempPath(const std::string& final_path, const char* kind) {
  const fs::path p(final_path);
  std::string name = p.filename().string();
  if (name.size() > kNameBytesKept) name.resize(kNameBytesKept);
  return (p.parent_path() / ("." + name + kind + RandomHex())).string();
}

const char* SpecialKind(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return nullptr;
}

}  // namespace

std::string OutputPathRefusal(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};  // nothing there (or nothing we can see)
  if (const char* kind = SpecialKind(st.st_mode)) {
    return std::string("it is ") + kind + " (an output replaces only a file or a link)";
  }
  if (S_ISLNK(st.st_mode)) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) {
      if (const char* kind = SpecialKind(target.st_mode)) {
        return std::string("it is a link to ") + kind +
               " (an output replaces only a file or a link)";
      }
    }
  }
  return {};
}

AtomicDirectory::AtomicDirectory(std::string final_path) : final_path_(std::move(final_path)) {
  while (final_path_.size() > 1 && final_path_.back() == '/') final_path_.pop_back();
  temp_path_ = MakeTempPath(final_path_, ".tmp-");
}

AtomicDirectory::~AtomicDirectory() {
  if (committed_) return;
  std::error_code ec;
  fs::remove_all(temp_path_, ec);
}

namespace {

// The first entry under `dir` (at any depth, `prefix` naming where `dir` lies in the output)
// that is not one of `shape`'s, or empty when all are; `ec` set when a folder cannot be read.
std::string FirstForeignEntry(const fs::path& dir, const std::string& prefix,
                              const OutputShape& shape, std::error_code& ec) {
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = prefix + entry.path().filename().string();
    const fs::file_status status = entry.symlink_status(ec);
    if (ec) return name;
    const bool directory = fs::is_directory(status);
    if (!(directory || fs::is_regular_file(status)) || !shape.is_own(name, directory)) {
      return name;
    }
    if (directory) {
      std::string inner = FirstForeignEntry(entry.path(), name + "/", shape, ec);
      if (!inner.empty() || ec) return inner;
    }
  }
  return {};
}

}  // namespace

bool AtomicDirectory::Prepare(bool force, const OutputShape& shape, std::string* error) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(final_path_, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      *error = final_path_ + ": exists and is not a directory";
      return false;
    }
    const bool empty = fs::directory_iterator(final_path_, ec) == fs::directory_iterator();
    if (ec) {
      *error = final_path_ + ": cannot read the directory: " + ec.message();
      return false;
    }
    if (!empty) {
      if (!force) {
        *error = final_path_ + ": is not empty (--force replaces an earlier output)";
        return false;
      }
      const std::string foreign = FirstForeignEntry(final_path_, "", shape, ec);
      if (ec) {
        *error = final_path_ + ": cannot read the directory: " + ec.message();
        return false;
      }
      if (!foreign.empty()) {
        *error = final_path_ + ": --force replaces only an earlier output, and " + foreign +
                 " is not part of one";
        return false;
      }
      for (const std::string& name : shape.required) {
        if (!fs::exists(fs::symlink_status(fs::path(final_path_) / name, ec))) {
          *error = final_path_ + ": --force replaces only a complete earlier output, and " + name +
                   " is missing";
          return false;
        }
      }
    }
  }
  const fs::path parent = fs::path(final_path_).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (!fs::create_directory(temp_path_, ec)) {
    *error = final_path_ +
             ": cannot create directory: " + (ec ? ec.message() : std::string("it exists"));
    return false;
  }
  return true;
}

bool AtomicDirectory::Prepare(bool force, bool (*is_own_file)(const std::string& name),
                              std::string* error) {
  OutputShape shape;
  shape.is_own = [is_own_file](const std::string& path, bool directory) {
    return !directory && path.find('/') == std::string::npos && is_own_file(path);
  };
  return Prepare(force, shape, error);
}

bool AtomicDirectory::Commit(std::string* error) {
  std::error_code ec;
  // The earlier output (already checked to be one, or empty) goes aside, then is removed.
  std::string aside;
  if (fs::exists(fs::symlink_status(final_path_, ec))) {
    aside = MakeTempPath(final_path_, ".old-");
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

AtomicFile::AtomicFile(std::string final_path) : final_path_(std::move(final_path)) {
  error_ = OutputPathRefusal(final_path_);
  if (!error_.empty()) return;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = MakeTempPath(final_path_, ".tmp-");
    // O_EXCL with O_CREAT fails on anything already there, a link included; O_NOFOLLOW says
    // the same for a link to be sure.
    fd_ = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temp_path_ = candidate;
      return;
    }
    if (errno != EEXIST) break;
  }
  error_ = std::strerror(errno);
}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
}

std::FILE* AtomicFile::OpenStream(const char* mode) {
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  std::FILE* stream = ::fdopen(fd_, mode);
  if (stream) fd_ = -1;  // the stream closes it
  return stream;
}

bool AtomicFile::Commit(std::string* error) {
  if (!ok()) {
    if (error) *error = error_;
    return false;
  }
  if (fd_ >= 0) {
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
      if (error) *error = std::strerror(errno);
      return false;
    }
  }
  // Asked again at the end: a device or FIFO that took the name meanwhile is not replaced.
  if (const std::string refusal = OutputPathRefusal(final_path_); !refusal.empty()) {
    if (error) *error = refusal;
    return false;
  }
  // The rename replaces a link at the final path, never what it points to.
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
  if (!file.ok()) {
    if (error) *error = file.error();
    return false;
  }
  const int fd = file.fd();
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return file.Commit(error);
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out, std::string* error) {
  // Non-blocking, so that a FIFO without a writer is refused below instead of waited for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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
