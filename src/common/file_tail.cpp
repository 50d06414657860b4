#include "common/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/fd.h"

namespace coinwick {

namespace {

// The last bytes taken, kept to notice a file written anew (a file removed
// and written again may get the same inode): a whole small file.
constexpr std::size_t SEEN = 4096;

// Whether `fd` holds `bytes` at `at`.
bool holds(int fd, const std::string& bytes, std::uint64_t at) {
  if (bytes.empty()) return true;
  std::string now(bytes.size(), '\0');
  return ::pread(fd, now.data(), now.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(now.size()) &&
         now == bytes;
}

}  // namespace

void FileTail::forget() {
  dev_ = ino_ = offset_ = 0;
  seen_end_.clear();
}

void FileTail::save(StateWriter& out) const {
  out.u64(dev_);
  out.u64(ino_);
  out.u64(offset_);
  out.text(seen_end_);
}

bool FileTail::restore(StateReader& in) {
  dev_ = in.u64();
  ino_ = in.u64();
  offset_ = in.u64();
  seen_end_ = in.text();
  if (!in.ok() || seen_end_.size() > offset_) {
    forget();
    return false;
  }
  return true;
}

FileTail::Read FileTail::read(const std::filesystem::path& path, std::string& out, std::size_t limit) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.open() || ::fstat(fd.get(), &st) != 0) {
    const int err = errno;
    forget();
    errno = err;
    return err == ENOENT ? Read::Missing : Read::Failed;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const bool same = static_cast<std::uint64_t>(st.st_dev) == dev_ &&
                    static_cast<std::uint64_t>(st.st_ino) == ino_ && size >= offset_ &&
                    holds(fd.get(), seen_end_, offset_ - seen_end_.size());
  if (!same) {
    forget();
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
  }
  char buffer[1 << 16];
  if (size > offset_) {
    const auto left = static_cast<std::size_t>(size - offset_);
    out.reserve(limit == 0 ? left : std::min(left, limit + sizeof buffer));
  }
  for (;;) {
    const ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, static_cast<off_t>(offset_ + out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      out.clear();
      forget();
      errno = err;
      return Read::Failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (limit == 0 || out.size() < limit) continue;
    std::size_t end = out.find_first_of("\r\n", limit - 1);
    if (end == std::string::npos) continue;
    // A CR's LF may come with the next bytes.
    if (out[end] == '\r' && end + 1 == out.size()) continue;
    if (out[end] == '\r' && out[end + 1] == '\n') ++end;
    out.resize(end + 1);
    break;
  }
  return same ? Read::Appended : Read::Afresh;
}

void FileTail::take(std::string_view taken) {
  offset_ += taken.size();
  if (taken.size() >= SEEN) {
    seen_end_.assign(taken.substr(taken.size() - SEEN));
  } else {
    seen_end_.append(taken);
    if (seen_end_.size() > SEEN) seen_end_.erase(0, seen_end_.size() - SEEN);
  }
}

}  // namespace coinwick
