#include "common/throw_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

#include <fmt/format.h>

#include "common/errors.h"

namespace coinwick {
namespace {

constexpr int MAX_CALLS = 64;
// Errors kept at once: enough for an error handled while others are in
// flight; an older one loses its calls, never gets another's.
constexpr int KEPT = 32;

struct Kept {
  const void* object;
  int depth;
  void* calls[MAX_CALLS];
};

// Zero-initialised, shared by every thread: an error may be thrown on one
// thread and described on another.
Kept kept[KEPT];
unsigned next_slot = 0;
// A spin lock: the hook may not throw, and it runs while the run time makes
// an exception object, even one for std::bad_alloc.
std::atomic_flag busy = ATOMIC_FLAG_INIT;

class Locked {
 public:
  Locked() {
    while (busy.test_and_set(std::memory_order_acquire)) {
    }
  }
  ~Locked() { busy.clear(std::memory_order_release); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

using Allocate = void* (*)(std::size_t) noexcept;

Allocate run_time_allocate() {
  static const Allocate real = reinterpret_cast<Allocate>(::dlsym(RTLD_NEXT, "__cxa_allocate_exception"));
  return real;
}

// The first stack walk loads the unwinder, which allocates: done at start,
// so that the walk for a std::bad_alloc needs no memory.
[[maybe_unused]] const int warmed_up = [] {
  void* call = nullptr;
  return ::backtrace(&call, 1);
}();

void keep(const void* object, void* const* calls, int depth) {
  const Locked locked;
  Kept* slot = nullptr;
  for (Kept& k : kept) {
    if (k.object == object) slot = &k;
  }
  if (slot == nullptr) slot = &kept[next_slot++ % KEPT];
  slot->object = object;
  slot->depth = depth;
  std::memcpy(slot->calls, calls, sizeof(void*) * static_cast<std::size_t>(depth));
}

// The object a handler of `error` sees, as the most derived object, which is
// the address the run time made it at.
const void* object_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return dynamic_cast<const void*>(&e);
  } catch (const SessionSignal& e) {
    return dynamic_cast<const void*>(&e);
  } catch (...) {
  }
  return nullptr;
}

std::string call_text(void* return_address) {
  // A return address points after its call; one byte back is inside it.
  const auto* at = static_cast<const char*>(return_address) - 1;
  Dl_info info{};
  void* entry = nullptr;
  if (::dladdr1(at, &info, &entry, RTLD_DL_SYMENT) == 0 || info.dli_fname == nullptr) {
    return fmt::format("?? ({})", static_cast<const void*>(at));
  }
  const char* slash = std::strrchr(info.dli_fname, '/');
  const std::string file = slash != nullptr ? slash + 1 : info.dli_fname;
  const auto offset = static_cast<std::uintptr_t>(at - static_cast<const char*>(info.dli_fbase));
  // The nearest exported name lies below every address of a function that
  // is not exported: a name counts only when its symbol spans the address.
  const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
  std::string name = "??";
  if (info.dli_sname != nullptr && symbol != nullptr && info.dli_saddr != nullptr &&
      static_cast<std::uintptr_t>(at - static_cast<const char*>(info.dli_saddr)) < symbol->st_size) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), std::free);
    name = status == 0 && demangled ? demangled.get() : info.dli_sname;
  }
  return fmt::format("{} ({}+{:#x})", name, file, offset);
}

}  // namespace

std::vector<std::string> calls_at_throw(const std::exception_ptr& error) {
  const void* object = error ? object_of(error) : nullptr;
  if (object == nullptr) return {};
  void* calls[MAX_CALLS];
  int depth = 0;
  {
    const Locked locked;
    for (const Kept& k : kept) {
      if (k.object != object) continue;
      depth = k.depth;
      std::memcpy(calls, k.calls, sizeof(void*) * static_cast<std::size_t>(depth));
    }
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(depth));
  for (int i = depth - 1; i >= 0; --i) out.push_back(call_text(calls[i]));
  return out;
}

}  // namespace coinwick

// Every exception object of the process is made here first: the run time's
// own allocation, then the calls of the throw that asked for it, innermost
// first, from the throw on (the stack walk's own frames, which a sanitizer's
// wrapper of the walk adds to, are left out).
extern "C" void* __cxa_allocate_exception(std::size_t size) noexcept {
  const coinwick::Allocate real = coinwick::run_time_allocate();
  if (real == nullptr) std::abort();
  void* object = real(size);
  void* calls[coinwick::MAX_CALLS + 2];
  const int depth = ::backtrace(calls, coinwick::MAX_CALLS + 2);
  const void* thrower = __builtin_return_address(0);
  int first = 0;
  while (first < depth && calls[first] != thrower) ++first;
  if (first < depth) coinwick::keep(object, calls + first, std::min(depth - first, coinwick::MAX_CALLS));
  return object;
}
