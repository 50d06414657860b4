#include "platform/posix.h"

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "common/fd.h"
#include "platform/shared_memory_text.h"

namespace coinwick::platform {

void return_freed_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void limit_heap_arenas(int arenas) {
#if defined(__GLIBC__)
  ::mallopt(M_ARENA_MAX, arenas);
#else
  (void)arenas;
#endif
}

// --- LinuxProcessInfo --------------------------------------------------------

LinuxProcessInfo::LinuxProcessInfo(std::string proc_root) : proc_root_(std::move(proc_root)) {}

Elevation LinuxProcessInfo::elevated(std::uint32_t pid) const {
  if (pid == static_cast<std::uint32_t>(::getpid())) {
    return ::geteuid() == 0 ? Elevation::Yes : Elevation::No;
  }
  std::ifstream in(proc_root_ + "/" + std::to_string(pid) + "/status");
  if (!in) return Elevation::Unknown;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0) continue;
    // "Uid:" real, effective, saved, filesystem.
    std::istringstream fields(line.substr(4));
    long real_uid = -1;
    long effective_uid = -1;
    if (!(fields >> real_uid >> effective_uid) || effective_uid < 0) return Elevation::Unknown;
    return effective_uid == 0 ? Elevation::Yes : Elevation::No;
  }
  return Elevation::Unknown;
}

std::string LinuxProcessInfo::executable_path() const {
  std::string link = proc_root_ + "/self/exe";
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    if (n < 0) return {};
    // A full buffer may mean a cut path: try again with more room.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    if (buf.size() >= (1u << 16)) return {};
    buf.resize(buf.size() * 2);
  }
}

bool LinuxProcessInfo::stdin_is_terminal() const { return ::isatty(0) == 1; }

// --- PosixSharedMemory -------------------------------------------------------

namespace {

struct HeldBlock {
  int fd = -1;
  void* addr = nullptr;
  std::size_t size = 0;
};

// The blocks this process created; never released, and never destroyed, so
// that no static destructor runs while another thread still reads.
std::mutex& held_mutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

std::map<std::string, HeldBlock>& held_blocks() {
  static auto* blocks = new std::map<std::string, HeldBlock>;
  return *blocks;
}

std::string errno_text(int code) { return std::strerror(code); }

}  // namespace

std::optional<std::vector<std::uint8_t>> PosixSharedMemory::read(const std::string& name,
                                                                 std::size_t size,
                                                                 std::string* error) {
  auto fail = [error](std::string why) -> std::optional<std::vector<std::uint8_t>> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (!valid_shared_memory_name(name)) return fail(invalid_shared_memory_name_text(name));
  Fd fd(::shm_open(("/" + name).c_str(), O_RDONLY, 0));
  if (fd.get() < 0) {
    int code = errno;
    if (code == EACCES || code == EPERM) return fail(shared_memory_access_refused_text(name, code));
    return fail(shared_memory_open_failed_text(name, code));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(shared_memory_read_failed_text(name, errno_text(errno)));
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) < size) {
    return fail(shared_memory_too_small_text(name, static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), size));
  }
  std::vector<std::uint8_t> out(size);
  if (size == 0) return out;
  void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (view == MAP_FAILED) return fail(shared_memory_map_failed_text(name, errno));
  std::memcpy(out.data(), view, size);
  ::munmap(view, size);
  return out;
}

bool PosixSharedMemory::create_if_missing(const std::string& name, std::size_t size,
                                          std::string* error) {
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (!valid_shared_memory_name(name)) return fail(invalid_shared_memory_name_text(name));
  std::lock_guard lock(held_mutex());
  if (held_blocks().count(name)) return true;
  std::string path = "/" + name;
  Fd fd(::shm_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
  if (fd.get() < 0) {
    // Someone else's block: it exists, which is all the caller needs.
    if (errno == EEXIST) return true;
    return fail(shared_memory_create_failed_text(name, errno_text(errno)));
  }
  // A new object is empty; growing it fills it with zeros.
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) {
    int code = errno;
    ::shm_unlink(path.c_str());
    return fail(shared_memory_create_failed_text(name, errno_text(code)));
  }
  HeldBlock held;
  held.size = size;
  if (size > 0) {
    void* addr = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (addr == MAP_FAILED) {
      int code = errno;
      ::shm_unlink(path.c_str());
      return fail(shared_memory_map_failed_text(name, code));
    }
    held.addr = addr;
  }
  held.fd = fd.release();
  held_blocks()[name] = held;
  return true;
}

}  // namespace coinwick::platform
