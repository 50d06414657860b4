#pragma once
// Reading window properties (internal to src/platform/x11; its .cpp files
// include Xlib before this header).

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace coinwick::platform::x11 {

// The items of a 32-bit property (CARDINAL, WINDOW, ATOM lists) as longs,
// as Xlib hands them; none when the window lacks it or is gone.
inline std::optional<std::vector<unsigned long>> long_property(Display* d, Window w, Atom property,
                                                               Atom type) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1L << 20, False, type, &actual_type, &actual_format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> out;
  if (data && actual_format == 32 && actual_type == type) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.emplace(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

// An 8-bit property (text) of any type in `types`, else none.
inline std::optional<std::string> text_property(Display* d, Window w, Atom property) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1L << 20, False, AnyPropertyType, &actual_type, &actual_format,
                         &count, &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::string> out;
  if (data && actual_format == 8) out.emplace(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return out;
}

}  // namespace coinwick::platform::x11
