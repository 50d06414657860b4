#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "common/errors.h"
#include "common/fd.h"
#include "common/pyval.h"

namespace coinwick {

namespace {

// The message the files' readers expect: the system's text naming the file.
IoError io_error(int err, const std::string& path) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return IoError(fmt::format("[Errno {}] {}: {}", err, text, pyval::repr(path)));
}

// Writes everything, resuming after interruptions and short writes. Returns
// 0 or the errno of the failure.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Reads the whole file; 0 or the errno of the failure.
int read_all(const std::filesystem::path& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  Fd guard(fd);
  // Room for the whole file at once: growing the text chunk by chunk copies
  // a large file over and over.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(out.size() + static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

void atomic_write(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // Each write has a temporary file of its own: with one shared name, a
  // second writer truncating it mid-write could have its torn copy renamed
  // into place by the first.
  std::string tmp = path.string() + ".tmp.XXXXXX";
  int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (raw < 0) throw io_error(errno, tmp.substr(0, tmp.size() - 7));
  Fd fd(raw);
  // A failed write leaves nothing behind: the target is untouched and a
  // partial temporary file has no use.
  auto fail = [&](int err, const std::string& name) -> IoError {
    fd.reset();
    ::unlink(tmp.c_str());
    return io_error(err, name);
  };
  // The creation mode of mkostemp is 0600 whatever the umask; the exact mode
  // is set here and the rename carries it to the target.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) throw fail(errno, tmp);
  if (int err = write_all(fd.get(), bytes)) throw fail(err, tmp);
  if (::fsync(fd.get()) != 0) throw fail(errno, tmp);
  if (fd.close() != 0) throw fail(errno, tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) throw fail(errno, path.string());

  // Make the rename itself durable. Some file systems cannot sync a folder;
  // the data is already safe, so that is not worth failing the save for.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

void append_line(const std::filesystem::path& path, std::string_view line) {
  int raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (raw < 0) throw io_error(errno, path.string());
  Fd fd(raw);
  // One write for the line and its line feed, so that records appended by
  // several writers do not interleave.
  std::string record;
  record.reserve(line.size() + 1);
  record.append(line);
  record += '\n';
  if (int err = write_all(fd.get(), record)) throw io_error(err, path.string());
  if (fd.close() != 0) throw io_error(errno, path.string());
}

void append_line_fresh(const std::filesystem::path& path, std::string_view line) {
  int raw = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (raw < 0) throw io_error(errno, path.string());
  Fd fd(raw);
  std::string record;
  record.reserve(line.size() + 2);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw io_error(errno, path.string());
  if (st.st_size > 0) {
    char last = '\n';
    ssize_t n;
    do {
      n = ::pread(fd.get(), &last, 1, st.st_size - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw io_error(errno, path.string());
    if (n == 1 && last != '\n') record += '\n';
  }
  record.append(line);
  record += '\n';
  if (int err = write_all(fd.get(), record)) throw io_error(err, path.string());
  if (fd.close() != 0) throw io_error(errno, path.string());
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  if (read_all(path, out) != 0) return std::nullopt;
  return out;
}

std::string read_file_or_throw(const std::filesystem::path& path) {
  std::string out;
  if (int err = read_all(path, out)) throw io_error(err, path.string());
  return out;
}

std::optional<std::filesystem::path> move_aside_unreadable(const std::filesystem::path& path) {
  // Past this many damaged copies something else is wrong; the caller then
  // keeps the file in place.
  constexpr int kMaxUnreadableCopies = 1000;
  // Every copy is kept: each may hold data the others do not. The first goes
  // to "<name>.unreadable", later ones to "<name>.unreadable.2", ".3", ...
  for (int n = 1; n <= kMaxUnreadableCopies; ++n) {
    std::filesystem::path target = path;
    target += n == 1 ? std::string(".unreadable") : ".unreadable." + std::to_string(n);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    // A file system without no-replace renames: a hard link never replaces.
    if (::link(path.c_str(), target.c_str()) == 0) {
      if (::unlink(path.c_str()) == 0) return target;
      ::unlink(target.c_str());
      return std::nullopt;
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace coinwick
