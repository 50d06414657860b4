#include "common/file_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.h"

namespace coinwick {

namespace {

// Enough of the last bytes taken to notice a file written anew in place.
constexpr std::size_t SEEN_END = 64;

}  // namespace

void FileTail::forget() {
  dev_ = ino_ = offset_ = 0;
  seen_end_.clear();
}

FileTail::Read FileTail::read(const std::filesystem::path& path, std::string& out) {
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
  bool same = static_cast<std::uint64_t>(st.st_dev) == dev_ && static_cast<std::uint64_t>(st.st_ino) == ino_ &&
              size >= offset_;
  if (same && !seen_end_.empty()) {
    std::string end(seen_end_.size(), '\0');
    same = ::pread(fd.get(), end.data(), end.size(), static_cast<off_t>(offset_ - end.size())) ==
               static_cast<ssize_t>(end.size()) &&
           end == seen_end_;
  }
  if (!same) {
    forget();
    dev_ = static_cast<std::uint64_t>(st.st_dev);
    ino_ = static_cast<std::uint64_t>(st.st_ino);
  }
  if (size > offset_) out.reserve(static_cast<std::size_t>(size - offset_));
  char buffer[1 << 16];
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
  }
  return same ? Read::Appended : Read::Afresh;
}

void FileTail::take(std::string_view taken) {
  offset_ += taken.size();
  if (taken.size() >= SEEN_END) {
    seen_end_.assign(taken.substr(taken.size() - SEEN_END));
  } else {
    seen_end_.append(taken);
    if (seen_end_.size() > SEEN_END) seen_end_.erase(0, seen_end_.size() - SEEN_END);
  }
}

}  // namespace coinwick
