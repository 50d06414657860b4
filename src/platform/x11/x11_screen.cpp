// Screen capture of the root window.

#include "platform/x11/x11_devices.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>


namespace coinwick::platform::x11 {

namespace {

// The 8-bit value of a pixel's channel under a TrueColor mask.
inline std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long max = mask >> shift;
  const unsigned long value = (pixel & mask) >> shift;
  return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

}  // namespace

// A shared-memory image of one size, kept while captures keep that size, so
// that the server writes the pixels straight into our memory.
struct X11ScreenGrabber::Shm {
  XShmSegmentInfo info{};
  XImage* image = nullptr;
  Display* display = nullptr;
  ~Shm() {
    if (!image) return;
    XShmDetach(display, &info);
    XDestroyImage(image);
    shmdt(info.shmaddr);
  }
};

X11ScreenGrabber::X11ScreenGrabber(std::shared_ptr<Connection> connection, bool allow_shm)
    : conn_(std::move(connection)) {
  std::lock_guard guard(conn_->lock());
  use_shm_ = allow_shm && XShmQueryExtension(conn_->display()) == True;
}

X11ScreenGrabber::~X11ScreenGrabber() {
  std::lock_guard guard(conn_->lock());
  if (conn_->lost()) {
    // Nothing can be detached on a broken connection; free only our side.
    if (shm_ && shm_->image) {
      shmdt(shm_->info.shmaddr);
      shm_->image = nullptr;
    }
  }
  shm_.reset();
}

XImage* X11ScreenGrabber::shm_image(int width, int height) {
  Display* d = conn_->display();
  if (shm_ && shm_->image && shm_->image->width == width && shm_->image->height == height) return shm_->image;
  shm_.reset();
  auto shm = std::make_unique<Shm>();
  shm->display = d;
  const int screen = DefaultScreen(d);
  shm->image = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                               ZPixmap, nullptr, &shm->info, static_cast<unsigned>(width),
                               static_cast<unsigned>(height));
  if (!shm->image) return nullptr;
  shm->info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(shm->image->bytes_per_line) * height,
                           IPC_CREAT | 0600);
  if (shm->info.shmid < 0) {
    XDestroyImage(shm->image);
    shm->image = nullptr;
    return nullptr;
  }
  shm->info.shmaddr = shm->image->data = static_cast<char*>(shmat(shm->info.shmid, nullptr, 0));
  shm->info.readOnly = False;
  ErrorTrap trap(*conn_);
  XShmAttach(d, &shm->info);
  const bool failed = trap.failed();
  // Marked for removal now: it goes once both sides have detached.
  shmctl(shm->info.shmid, IPC_RMID, nullptr);
  if (failed) {
    // A server on another machine cannot share memory with us.
    shmdt(shm->info.shmaddr);
    XDestroyImage(shm->image);
    shm->image = nullptr;
    use_shm_ = false;
    return nullptr;
  }
  shm_ = std::move(shm);
  return shm_->image;
}

RgbBytes X11ScreenGrabber::grab(const Rect& rect) {
  RgbBytes out;
  out.width = std::max(0, rect.width());
  out.height = std::max(0, rect.height());
  out.data.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
  if (out.data.empty()) return out;

  std::lock_guard guard(conn_->lock());
  conn_->check();
  Display* d = conn_->display();
  const int screen_w = DisplayWidth(d, DefaultScreen(d));
  const int screen_h = DisplayHeight(d, DefaultScreen(d));
  // Only the part on the screen is read; the rest stays black.
  const int left = std::max(rect.left, 0), top = std::max(rect.top, 0);
  const int right = std::min(rect.right, screen_w), bottom = std::min(rect.bottom, screen_h);
  if (right <= left || bottom <= top) return out;

  XImage* image = nullptr;
  bool owned = false;
  if (use_shm_) {
    if (XImage* shared = shm_image(right - left, bottom - top)) {
      ErrorTrap trap(*conn_);
      const bool ok = XShmGetImage(d, DefaultRootWindow(d), shared, left, top, AllPlanes);
      if (!trap.failed() && ok) image = shared;
    }
  }
  if (!image) {
    ErrorTrap trap(*conn_);
    image = XGetImage(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(right - left),
                      static_cast<unsigned>(bottom - top), AllPlanes, ZPixmap);
    if (trap.failed() || !image) {
      if (image) XDestroyImage(image);
      return out;
    }
    owned = true;
  }
  const bool fast = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xff0000 &&
                    image->green_mask == 0xff00 && image->blue_mask == 0xff;
  for (int y = 0; y < image->height; ++y) {
    std::uint8_t* row = out.data.data() + (static_cast<std::size_t>(y + top - rect.top) * out.width +
                                           (left - rect.left)) * 3;
    if (fast) {
      // B, G, R, X in memory.
      const auto* src = reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::size_t>(y) * image->bytes_per_line);
      for (int x = 0; x < image->width; ++x) {
        row[x * 3 + 0] = src[x * 4 + 2];
        row[x * 3 + 1] = src[x * 4 + 1];
        row[x * 3 + 2] = src[x * 4 + 0];
      }
    } else {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        row[x * 3 + 0] = channel(pixel, image->red_mask);
        row[x * 3 + 1] = channel(pixel, image->green_mask);
        row[x * 3 + 2] = channel(pixel, image->blue_mask);
      }
    }
  }
  if (owned) XDestroyImage(image);
  return out;
}

}  // namespace coinwick::platform::x11
