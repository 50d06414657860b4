// Time of one full-screen capture on an X display (the freeze watchdog polls
// the trading post's panel about once a second; the readers capture regions).
// Runs on a private Xvfb at 1920x1080x24. Build type Release.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/x11/x11_devices.h"
#include "platform/x11/x11_platform.h"
#include "support/xvfb_server.h"

using namespace coinwick;

int main() {
  test::XvfbServer server("1920x1080x24");
  if (!server.ok()) {
    std::fprintf(stderr, "Xvfb could not be started\n");
    return 1;
  }
  std::string why;
  auto conn = platform::x11::open_display(server.display(), &why);
  if (!conn) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  const platform::Rect full{0, 0, 1920, 1080};
  const platform::Rect panel{0, 0, 915, 690};
  for (const bool shm : {true, false}) {
    platform::x11::X11ScreenGrabber grabber(conn, shm);
    for (const auto &[name, rect] :
         {std::pair{"1920x1080", full}, std::pair{"915x690 panel", panel}}) {
      std::vector<double> ms;
      for (int i = 0; i < 40; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const platform::RgbBytes shot = grabber.grab(rect);
        const auto t1 = std::chrono::steady_clock::now();
        if (shot.data.size() !=
            static_cast<std::size_t>(rect.width()) * rect.height() * 3)
          return 1;
        ms.push_back(
            std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
      std::sort(ms.begin(), ms.end());
      std::printf("%s capture %-14s best %.2f ms  median %.2f ms  worst %.2f "
                  "ms (40 runs)\n",
                  shm ? "XShmGetImage" : "XGetImage   ", name, ms.front(),
                  ms[ms.size() / 2], ms.back());
    }
  }
  return 0;
}
