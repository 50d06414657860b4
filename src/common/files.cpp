#include "common/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

IoError io_error(int err, const std::string& path) {
  char buf[256];
  const char* text = strerror_r(err, buf, sizeof buf);
  return IoError(fmt::format("[Errno {}] {}: {}", err, text, pyval::repr(path)));
}

namespace {

// Writes everything, resuming after interruptions and short writes. Returns
// 0 or the errno of the failure; `written` counts the bytes that did reach
// the file.
int write_all(int fd, std::string_view bytes, size_t* written = nullptr) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    if (written) *written += static_cast<size_t>(n);
  }
  return 0;
}

// Appends one record through a descriptor opened with O_APPEND. A write that
// fails part-way (a full disk) takes back what it wrote: a record cut after
// some of its fields can read as a whole one with other figures, and the
// caller's retry would then add the same record a second time.
void append_record(int fd, std::string_view record, const std::string& path) {
  size_t written = 0;
  const int err = write_all(fd, record, &written);
  if (err == 0) return;
  if (written > 0) {
    // The file offset of an appending descriptor ends where its own bytes
    // end; they are cut only while nothing was appended after them.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat st {};
    const auto cut = static_cast<off_t>(written);
    if (end >= cut && ::fstat(fd, &st) == 0 && st.st_size == end) {
      while (::ftruncate(fd, end - cut) != 0 && errno == EINTR) {
      }
    }
  }
  throw io_error(err, path);
}

// A file that does not end in a line end holds the start of a record whose
// write never finished (a crash, a power loss, a cut-back that failed); its
// writer adds the whole record again. The fragment goes before the next
// record: given a line end, or joined to the next record, it would read as
// a record of its own with figures cut short. Only the text after the last
// line end goes (the readers count '\r' as one too).
void cut_torn_tail(int fd, const std::string& path) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw io_error(errno, path);
  off_t end = st.st_size;
  char buf[4096];
  while (end > 0) {
    const off_t from = end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    const auto want = static_cast<size_t>(end - from);
    ssize_t n;
    do {
      n = ::pread(fd, buf, want, from);
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw io_error(errno, path);
    if (static_cast<size_t>(n) != want) throw io_error(EIO, path);
    size_t i = want;
    while (i > 0 && buf[i - 1] != '\n' && buf[i - 1] != '\r') --i;
    if (i > 0) {
      end = from + static_cast<off_t>(i);
      break;
    }
    end = from;
  }
  if (end == st.st_size) return;
  while (::ftruncate(fd, end) != 0) {
    if (errno != EINTR) throw io_error(errno, path);
  }
}

// What an atomic write puts between its target's name and the six letters
// and digits of mkostemp: a mark of the program's own, which no user puts
// on a copy of a file ("bot_state.json.tmp.backup" is a user's, and stays).
constexpr std::string_view TEMPORARY_MARK = ".tmp.coinwick-";

// A temporary file of an atomic write to `target_name` ("<name>" and
// TEMPORARY_MARK and the six letters and digits mkostemp puts in place of
// XXXXXX).
bool is_temporary_of(std::string_view name, std::string_view target_name) {
  constexpr std::string_view MARK = TEMPORARY_MARK;
  constexpr size_t RANDOM = 6;
  if (name.size() != target_name.size() + MARK.size() + RANDOM) return false;
  if (name.substr(0, target_name.size()) != target_name) return false;
  if (name.substr(target_name.size(), MARK.size()) != MARK) return false;
  for (const char c : name.substr(target_name.size() + MARK.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

// Removes the temporary files that earlier writes of `target` left behind
// when the process was killed mid-write; nothing else ever would. Only
// regular files untouched for STALE_TEMPORARY_SECONDS go: a write in
// progress (another thread's or process's) keeps writing to its own. The age
// is measured against the new temporary file `own_fd` of this write, so the
// file system's clock is compared with itself.
void remove_stale_temporaries(const std::filesystem::path& target, int own_fd) {
  constexpr time_t STALE_TEMPORARY_SECONDS = 600;
  struct stat own {};
  if (::fstat(own_fd, &own) != 0) return;
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string target_name = target.filename().string();
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  const int dir_fd = ::dirfd(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_temporary_of(entry->d_name, target_name)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (st.st_dev == own.st_dev && st.st_ino == own.st_ino) continue;
    if (st.st_mtim.tv_sec > own.st_mtim.tv_sec - STALE_TEMPORARY_SECONDS) continue;
    ::unlinkat(dir_fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

// Reads the whole file; 0 or the errno of the failure. `spare` more bytes
// are reserved with the file's size, for what the caller appends.
int read_all(const std::filesystem::path& path, std::string& out, size_t spare = 0) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  Fd guard(fd);
  // Room for the whole file at once: growing the text chunk by chunk copies
  // a large file over and over.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(out.size() + static_cast<size_t>(st.st_size) + spare);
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
  std::string tmp = path.string();
  tmp += TEMPORARY_MARK;
  tmp += "XXXXXX";
  int raw = ::mkostemp(tmp.data(), O_CLOEXEC);
  // The name it tried (or the pattern itself): the error names the file the
  // system refused, not a shorter name that no write ever uses.
  if (raw < 0) throw io_error(errno, tmp);
  Fd fd(raw);
  // Before the write: on a full disk the stale copies may hold the room it
  // needs.
  remove_stale_temporaries(path, fd.get());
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

namespace {

void append_line_to(const std::filesystem::path& path, std::string_view line, bool synced) {
  int raw = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (raw < 0) throw io_error(errno, path.string());
  Fd fd(raw);
  // Writers of the same file take turns, so that one never cuts off as torn
  // a record that another is writing just then.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) throw io_error(errno, path.string());
  }
  cut_torn_tail(fd.get(), path.string());
  // One write for the line and its line feed, so that records appended by
  // several writers do not interleave.
  std::string record;
  record.reserve(line.size() + 1);
  record.append(line);
  record += '\n';
  append_record(fd.get(), record, path.string());
  if (synced) {
    while (::fsync(fd.get()) != 0) {
      if (errno != EINTR) throw io_error(errno, path.string());
    }
  }
  if (fd.close() != 0) throw io_error(errno, path.string());
}

}  // namespace

void append_line(const std::filesystem::path& path, std::string_view line) { append_line_to(path, line, false); }

void append_line_fresh(const std::filesystem::path& path, std::string_view line) { append_line(path, line); }

void append_line_synced(const std::filesystem::path& path, std::string_view line) {
  append_line_to(path, line, true);
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::string out;
  if (read_all(path, out) != 0) return std::nullopt;
  return out;
}

std::string read_file_or_throw(const std::filesystem::path& path, size_t spare) {
  std::string out;
  if (int err = read_all(path, out, spare)) throw io_error(err, path.string());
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
