#include "main/trace.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/errors.h"
#include "common/throw_trace.h"

namespace coinwick {

namespace {

std::string demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

std::string describe_exception(const std::exception_ptr& error) {
  if (!error) return "no error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return demangle(typeid(e).name()) + ": " + e.what();
  } catch (const SessionSignal& e) {
    std::string text = demangle(typeid(e).name());
    if (!e.message().empty()) text += ": " + e.message();
    return text;
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type != nullptr ? demangle(type->name()) : std::string("unknown error");
  }
}

std::string exception_trace(const std::exception_ptr& error, std::string_view where) {
  std::string text = "Traceback (most recent call last):\n  ";
  text += where;
  text += "\n";
  for (const std::string& call : calls_at_throw(error)) text += "  " + call + "\n";
  text += describe_exception(error);
  return text;
}

}  // namespace coinwick
