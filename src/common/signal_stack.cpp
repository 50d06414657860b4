#include "common/signal_stack.h"

#include <signal.h>

#include <cstdlib>

namespace coinwick {

namespace {

constexpr std::size_t STACK_BYTES = 64 * 1024;

struct ThreadSignalStack {
  void* memory = nullptr;
  ~ThreadSignalStack() {
    if (!memory) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    std::free(memory);
  }
};

}  // namespace

void give_thread_signal_stack() {
  thread_local ThreadSignalStack stack;
  if (stack.memory) return;
  stack.memory = std::malloc(STACK_BYTES);
  if (!stack.memory) return;
  stack_t alt{};
  alt.ss_sp = stack.memory;
  alt.ss_size = STACK_BYTES;
  if (::sigaltstack(&alt, nullptr) != 0) {
    std::free(stack.memory);
    stack.memory = nullptr;
  }
}

}  // namespace coinwick
