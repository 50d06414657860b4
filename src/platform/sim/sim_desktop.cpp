#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/shared_memory_text.h"

namespace coinwick::platform::sim {

namespace {

Rect intersect(const Rect& a, const Rect& b) {
  Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

bool empty(const Rect& r) { return r.width() <= 0 || r.height() <= 0; }

Rect bounding_rect(const std::vector<Rect>& rects) {
  if (rects.empty()) return Rect{};
  Rect r = rects.front();
  for (const Rect& m : rects) {
    r.left = std::min(r.left, m.left);
    r.top = std::min(r.top, m.top);
    r.right = std::max(r.right, m.right);
    r.bottom = std::max(r.bottom, m.bottom);
  }
  return r;
}

// Fills the part `area` (screen coordinates) of the output, whose top-left
// lies at `origin` on the screen.
void fill(RgbBytes& out, const Rect& origin, const Rect& area, Rgb c) {
  for (int y = area.top; y < area.bottom; ++y) {
    std::uint8_t* row = out.data.data() + (static_cast<std::size_t>(y - origin.top) * out.width +
                                           (area.left - origin.left)) * 3;
    for (int x = area.left; x < area.right; ++x) {
      *row++ = c.r;
      *row++ = c.g;
      *row++ = c.b;
    }
  }
}

void put_u32(std::vector<std::uint8_t>& block, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) block[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void check_image(const RgbBytes& image) {
  if (image.width < 0 || image.height < 0 ||
      image.data.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
    throw std::invalid_argument("window image must hold exactly width*height*3 bytes");
  }
}

}  // namespace

std::string describe(const InputEvent& e) {
  switch (e.kind) {
    case InputKind::Key:
      return "key " + std::to_string(e.scan_code) + ((e.flags & KEY_EXTENDED) ? " ext" : "") +
             ((e.flags & KEY_UP) ? " up" : "");
    case InputKind::Move:
      return "move " + std::to_string(e.point.x) + "," + std::to_string(e.point.y);
    case InputKind::Button:
      return std::string(to_text(e.button)) + (e.down ? " down " : " up ") +
             std::to_string(e.point.x) + "," + std::to_string(e.point.y);
    case InputKind::AltTap:
      return "alt tap";
  }
  return "?";
}

SimDesktop::SimDesktop(std::shared_ptr<Clock> clock)
    : clock_(clock ? std::move(clock) : SystemClock::instance()),
      monitors_{Rect{0, 0, 1920, 1080}} {}

// --- Scripting: the desktop ------------------------------------------------

void SimDesktop::set_available(bool available) {
  std::lock_guard lock(mu_);
  available_ = available;
}

void SimDesktop::set_monitors(std::vector<Rect> monitors) {
  std::lock_guard lock(mu_);
  monitors_ = std::move(monitors);
}

std::vector<Rect> SimDesktop::monitors() const {
  std::lock_guard lock(mu_);
  return monitors_;
}

void SimDesktop::set_desktop_color(Rgb color) {
  std::lock_guard lock(mu_);
  desktop_color_ = color;
}

void SimDesktop::set_own_process_id(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  own_pid_ = pid;
}

// --- Scripting: windows and processes --------------------------------------

SimDesktop::Window* SimDesktop::find(WindowHandle w) {
  auto it = windows_.find(w);
  return it == windows_.end() ? nullptr : &it->second;
}

const SimDesktop::Window* SimDesktop::find(WindowHandle w) const {
  auto it = windows_.find(w);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowHandle SimDesktop::add_window(const WindowSpec& spec) {
  check_image(spec.image);
  std::lock_guard lock(mu_);
  WindowHandle h = next_handle_;
  next_handle_ += 0x10;
  Window win;
  win.pid = spec.pid;
  win.title = spec.title;
  win.rect = spec.rect;
  win.client = spec.client.value_or(spec.rect);
  win.visible = spec.visible;
  win.minimised = spec.minimised;
  win.color = spec.color;
  win.frame_color = spec.frame_color;
  win.image = spec.image;
  windows_[h] = std::move(win);
  if (spec.on_top) {
    z_order_.insert(z_order_.begin(), h);
  } else {
    z_order_.push_back(h);
  }
  if (spec.exe_error != ProcessLookupError::None) {
    processes_[spec.pid] = Process{"", spec.exe_error};
  } else if (!spec.executable.empty()) {
    processes_[spec.pid] = Process{spec.executable, ProcessLookupError::None};
  }
  return h;
}

void SimDesktop::remove_window(WindowHandle w) {
  std::lock_guard lock(mu_);
  windows_.erase(w);
  std::erase(z_order_, w);
  title_bar_colors_.erase(w);
  if (foreground_ == w) foreground_ = 0;
}

void SimDesktop::raise_window(WindowHandle w) {
  std::lock_guard lock(mu_);
  if (!find(w)) return;
  std::erase(z_order_, w);
  z_order_.insert(z_order_.begin(), w);
}

void SimDesktop::lower_window(WindowHandle w) {
  std::lock_guard lock(mu_);
  if (!find(w)) return;
  std::erase(z_order_, w);
  z_order_.push_back(w);
}

void SimDesktop::move_window(WindowHandle w, const Rect& rect) {
  std::lock_guard lock(mu_);
  Window* win = find(w);
  if (!win) return;
  int dx = rect.left - win->rect.left;
  int dy = rect.top - win->rect.top;
  win->client = Rect{win->client.left + dx, win->client.top + dy, win->client.right + dx,
                     win->client.bottom + dy};
  win->rect = rect;
}

void SimDesktop::set_client_rect(WindowHandle w, const Rect& client) {
  std::lock_guard lock(mu_);
  if (Window* win = find(w)) win->client = client;
}

void SimDesktop::set_title(WindowHandle w, const std::string& title) {
  std::lock_guard lock(mu_);
  if (Window* win = find(w)) win->title = title;
}

void SimDesktop::set_visible(WindowHandle w, bool visible) {
  std::lock_guard lock(mu_);
  if (Window* win = find(w)) win->visible = visible;
}

void SimDesktop::set_minimised(WindowHandle w, bool minimised) {
  std::lock_guard lock(mu_);
  if (Window* win = find(w)) win->minimised = minimised;
}

void SimDesktop::set_window_color(WindowHandle w, Rgb color) {
  std::lock_guard lock(mu_);
  if (Window* win = find(w)) win->color = color;
}

void SimDesktop::set_window_image(WindowHandle w, RgbBytes image) {
  check_image(image);
  std::lock_guard lock(mu_);
  if (Window* win = find(w)) win->image = std::move(image);
}

void SimDesktop::set_process(std::uint32_t pid, const std::string& executable) {
  std::lock_guard lock(mu_);
  processes_[pid] = Process{executable, ProcessLookupError::None};
}

void SimDesktop::set_process_error(std::uint32_t pid, ProcessLookupError error) {
  std::lock_guard lock(mu_);
  processes_[pid] = Process{"", error};
}

void SimDesktop::remove_process(std::uint32_t pid) {
  std::lock_guard lock(mu_);
  processes_.erase(pid);
}

// --- Scripting: focus ------------------------------------------------------

void SimDesktop::set_focus_policy(FocusPolicy policy) {
  std::lock_guard lock(mu_);
  focus_policy_ = policy;
  alt_grants_ = 0;
}

void SimDesktop::force_foreground(WindowHandle w) {
  std::lock_guard lock(mu_);
  if (w != 0 && !find(w)) return;
  foreground_ = w;
  if (w != 0) {
    std::erase(z_order_, w);
    z_order_.insert(z_order_.begin(), w);
  }
}

int SimDesktop::set_foreground_calls() const {
  std::lock_guard lock(mu_);
  return set_foreground_calls_;
}

int SimDesktop::alt_taps() const {
  std::lock_guard lock(mu_);
  return alt_taps_;
}

int SimDesktop::restore_calls() const {
  std::lock_guard lock(mu_);
  return restore_calls_;
}

// --- Scripting: input ------------------------------------------------------

std::vector<InputEvent> SimDesktop::input_log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<std::string> SimDesktop::input_log_text() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  out.reserve(log_.size());
  for (const auto& e : log_) out.push_back(describe(e));
  return out;
}

void SimDesktop::clear_input_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

int SimDesktop::add_input_listener(std::function<void(const InputEvent&)> listener) {
  std::lock_guard lock(mu_);
  int id = next_listener_id_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void SimDesktop::remove_input_listener(int id) {
  std::lock_guard lock(mu_);
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

std::vector<ScanKey> SimDesktop::held_keys() const {
  std::lock_guard lock(mu_);
  std::vector<ScanKey> out;
  for (const auto& [code, ext] : held_keys_) out.push_back(ScanKey{code, ext});
  return out;
}

bool SimDesktop::key_held(std::uint16_t scan_code, bool extended) const {
  std::lock_guard lock(mu_);
  return held_keys_.count({scan_code, extended}) > 0;
}

bool SimDesktop::key_held(const std::string& name) const {
  auto k = scan_key(name);
  return k && key_held(k->scan_code, k->extended);
}

std::vector<MouseButton> SimDesktop::held_buttons() const {
  std::lock_guard lock(mu_);
  return {held_buttons_.begin(), held_buttons_.end()};
}

bool SimDesktop::button_held(MouseButton button) const {
  std::lock_guard lock(mu_);
  return held_buttons_.count(button) > 0;
}

void SimDesktop::set_cursor(Point p) {
  std::lock_guard lock(mu_);
  cursor_ = p;
}

InputEvent SimDesktop::log_locked(InputEvent e) {
  e.time = clock_->monotonic();
  e.wall_time = clock_->now();
  log_.push_back(e);
  return e;
}

void SimDesktop::notify(const InputEvent& e) {
  std::vector<std::function<void(const InputEvent&)>> listeners;
  {
    std::lock_guard lock(mu_);
    for (const auto& l : listeners_) listeners.push_back(l.second);
  }
  for (const auto& l : listeners) l(e);
}

// --- Scripting: hotkeys, clipboard, title bars, process facts --------------

void SimDesktop::set_key_down(VirtualKey key, bool down) {
  std::lock_guard lock(mu_);
  if (down) {
    keys_down_.insert(key);
  } else {
    keys_down_.erase(key);
  }
}

std::optional<std::string> SimDesktop::clipboard_text() const {
  std::lock_guard lock(mu_);
  return clipboard_;
}

void SimDesktop::set_clipboard_available(bool available) {
  std::lock_guard lock(mu_);
  clipboard_available_ = available;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> SimDesktop::title_bar_colors(
    WindowHandle w) const {
  std::lock_guard lock(mu_);
  auto it = title_bar_colors_.find(w);
  if (it == title_bar_colors_.end()) return std::nullopt;
  return it->second;
}

void SimDesktop::set_elevation(std::uint32_t pid, Elevation elevation) {
  std::lock_guard lock(mu_);
  elevation_[pid] = elevation;
}

void SimDesktop::set_executable_path(const std::string& path) {
  std::lock_guard lock(mu_);
  executable_path_ = path;
}

void SimDesktop::set_stdin_is_terminal(bool terminal) {
  std::lock_guard lock(mu_);
  stdin_terminal_ = terminal;
}

// --- Scripting: shared memory ----------------------------------------------

std::optional<std::vector<std::uint8_t>> SimDesktop::shared_memory_block(
    const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = shared_memory_.find(name);
  if (it == shared_memory_.end()) return std::nullopt;
  return it->second;
}

void SimDesktop::write_shared_memory(const std::string& name, std::size_t offset,
                                     const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(mu_);
  auto& block = shared_memory_[name];
  if (block.size() < offset + bytes.size()) block.resize(offset + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

void SimDesktop::remove_shared_memory(const std::string& name) {
  std::lock_guard lock(mu_);
  shared_memory_.erase(name);
}

void SimDesktop::set_shared_memory_error(const std::string& name,
                                         std::optional<std::string> error) {
  std::lock_guard lock(mu_);
  if (error) {
    shared_memory_errors_[name] = *error;
  } else {
    shared_memory_errors_.erase(name);
  }
}

void SimDesktop::write_mumble_link(const MumbleLinkData& data) {
  std::lock_guard lock(mu_);
  auto& block = shared_memory_[kMumbleLinkName];
  if (block.size() < kMumbleLinkSize) block.resize(kMumbleLinkSize, 0);
  put_u32(block, 4, data.tick);
  for (int i = 0; i < 3; ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &data.position[i], 4);
    put_u32(block, 8 + 4 * i, bits);
  }
  // 256 UTF-16 units; the last stays NUL so the text always ends.
  std::fill(block.begin() + 592, block.begin() + 592 + 512, 0);
  std::size_t units = std::min<std::size_t>(data.identity.size(), 255);
  for (std::size_t i = 0; i < units; ++i) {
    block[592 + 2 * i] = static_cast<std::uint8_t>(data.identity[i] & 0xFF);
    block[592 + 2 * i + 1] = static_cast<std::uint8_t>(data.identity[i] >> 8);
  }
  put_u32(block, 1136, data.map_id);
  put_u32(block, 1148, data.instance);
  put_u32(block, 1156, data.ui_state);
}

// --- WindowSystem ----------------------------------------------------------

bool SimDesktop::available() const {
  std::lock_guard lock(mu_);
  return available_;
}

std::vector<WindowHandle> SimDesktop::enumerate_windows() const {
  std::lock_guard lock(mu_);
  return z_order_;
}

bool SimDesktop::exists(WindowHandle w) const {
  std::lock_guard lock(mu_);
  return find(w) != nullptr;
}

bool SimDesktop::visible(WindowHandle w) const {
  std::lock_guard lock(mu_);
  const Window* win = find(w);
  return win && win->visible;
}

bool SimDesktop::minimised(WindowHandle w) const {
  std::lock_guard lock(mu_);
  const Window* win = find(w);
  return win && win->minimised;
}

std::uint32_t SimDesktop::process_id(WindowHandle w) const {
  std::lock_guard lock(mu_);
  const Window* win = find(w);
  return win ? win->pid : 0;
}

ExecutableName SimDesktop::executable_name(std::uint32_t pid) const {
  std::lock_guard lock(mu_);
  auto it = processes_.find(pid);
  // A process nobody registered has ended, as far as the system can tell.
  if (it == processes_.end()) return ExecutableName{"", ProcessLookupError::Gone};
  if (it->second.error != ProcessLookupError::None) return ExecutableName{"", it->second.error};
  return ExecutableName{it->second.executable, ProcessLookupError::None};
}

std::optional<Rect> SimDesktop::window_rect(WindowHandle w) const {
  std::lock_guard lock(mu_);
  const Window* win = find(w);
  if (!win) return std::nullopt;
  return win->minimised ? kMinimisedWindowRect : win->rect;
}

std::optional<Rect> SimDesktop::client_rect_on_screen(WindowHandle w) const {
  std::lock_guard lock(mu_);
  const Window* win = find(w);
  if (!win) return std::nullopt;
  return win->minimised ? kMinimisedClientRect : win->client;
}

WindowHandle SimDesktop::foreground_window() const {
  std::lock_guard lock(mu_);
  return foreground_;
}

void SimDesktop::set_pointer_grab(std::optional<std::uint32_t> holder) {
  std::lock_guard lock(mu_);
  pointer_grab_ = holder;
}

bool SimDesktop::pointer_grabbed_elsewhere(WindowHandle game, const Rect& /*confined_within*/) const {
  std::lock_guard lock(mu_);
  if (!pointer_grab_) return false;
  const Window* win = find(game);
  return !win || win->pid != *pointer_grab_;
}

WindowHandle SimDesktop::window_at(Point p) const {
  std::lock_guard lock(mu_);
  for (WindowHandle h : z_order_) {
    const Window& win = windows_.at(h);
    if (win.visible && !win.minimised && win.rect.contains(p.x, p.y)) return h;
  }
  return 0;
}

std::string SimDesktop::title(WindowHandle w) const {
  std::lock_guard lock(mu_);
  const Window* win = find(w);
  return win ? win->title : std::string();
}

bool SimDesktop::restore(WindowHandle w) {
  std::lock_guard lock(mu_);
  ++restore_calls_;
  Window* win = find(w);
  if (!win) return false;
  win->minimised = false;
  return true;
}

bool SimDesktop::set_foreground(WindowHandle w) {
  std::lock_guard lock(mu_);
  ++set_foreground_calls_;
  if (!find(w)) return false;
  if (foreground_ != w) {
    switch (focus_policy_) {
      case FocusPolicy::Always:
        break;
      case FocusPolicy::Never:
        return false;
      case FocusPolicy::AfterAltTap:
        if (alt_grants_ == 0) return false;
        alt_grants_ = 0;
        break;
    }
  }
  foreground_ = w;
  std::erase(z_order_, w);
  z_order_.insert(z_order_.begin(), w);
  return true;
}

void SimDesktop::alt_tap() {
  InputEvent e;
  {
    std::lock_guard lock(mu_);
    ++alt_taps_;
    // A tap lets the next foreground request through; taps do not add up.
    alt_grants_ = 1;
    e.kind = InputKind::AltTap;
    e = log_locked(e);
  }
  notify(e);
}

Size SimDesktop::primary_screen_size() const {
  std::lock_guard lock(mu_);
  if (monitors_.empty()) return Size{};
  return Size{monitors_.front().width(), monitors_.front().height()};
}

Rect SimDesktop::virtual_screen_rect() const {
  std::lock_guard lock(mu_);
  return bounding_rect(monitors_);
}

std::uint32_t SimDesktop::own_process_id() const {
  std::lock_guard lock(mu_);
  return own_pid_;
}

// --- InputSink -------------------------------------------------------------

void SimDesktop::key_event(std::uint16_t scan_code, unsigned flags) {
  InputEvent e;
  {
    std::lock_guard lock(mu_);
    e.kind = InputKind::Key;
    e.scan_code = scan_code;
    e.flags = flags;
    e.down = !(flags & KEY_UP);
    std::pair key{scan_code, (flags & KEY_EXTENDED) != 0};
    if (e.down) {
      held_keys_.insert(key);
    } else {
      held_keys_.erase(key);
    }
    e = log_locked(e);
  }
  notify(e);
}

bool SimDesktop::character_event(char32_t c, bool down) {
  const std::optional<UsCharacterKey> key = us_character_key(c);
  if (!key) return false;
  {
    std::lock_guard lock(mu_);
    if (down) {
      held_characters_.insert(c);
    } else if (held_characters_.erase(c) == 0) {
      return false;
    }
  }
  constexpr std::uint16_t kShift = 0x2A;
  if (down) {
    if (key->shift) key_event(kShift, KEY_SCANCODE);
    key_event(key->scan_code, KEY_SCANCODE);
  } else {
    key_event(key->scan_code, KEY_SCANCODE | KEY_UP);
    if (key->shift) key_event(kShift, KEY_SCANCODE | KEY_UP);
  }
  return true;
}

void SimDesktop::mouse_move(Point p) {
  InputEvent e;
  {
    std::lock_guard lock(mu_);
    e.kind = InputKind::Move;
    e.point = p;
    // The cursor cannot leave the desktop.
    if (!monitors_.empty()) {
      Rect r = bounding_rect(monitors_);
      p.x = std::clamp(p.x, r.left, std::max(r.left, r.right - 1));
      p.y = std::clamp(p.y, r.top, std::max(r.top, r.bottom - 1));
    }
    cursor_ = p;
    e = log_locked(e);
  }
  notify(e);
}

void SimDesktop::mouse_button(MouseButton button, bool down) {
  InputEvent e;
  {
    std::lock_guard lock(mu_);
    e.kind = InputKind::Button;
    e.button = button;
    e.down = down;
    e.point = cursor_;
    if (down) {
      held_buttons_.insert(button);
    } else {
      held_buttons_.erase(button);
    }
    e = log_locked(e);
  }
  notify(e);
}

Point SimDesktop::cursor_position() const {
  std::lock_guard lock(mu_);
  return cursor_;
}

// --- KeyState, Clipboard, ScreenGrabber ------------------------------------

bool SimDesktop::is_down(VirtualKey key) const {
  std::lock_guard lock(mu_);
  return keys_down_.count(key) > 0;
}

bool SimDesktop::set_text(const std::string& utf8) {
  std::lock_guard lock(mu_);
  if (!clipboard_available_) return false;
  clipboard_ = utf8;
  return true;
}

void SimDesktop::draw_window_locked(const Window& win, const Rect& clip, const Rect& out_rect,
                                    RgbBytes& out) const {
  Rect frame = intersect(win.rect, clip);
  if (empty(frame)) return;
  fill(out, out_rect, frame, win.frame_color);
  Rect client = intersect(win.client, frame);
  if (empty(client)) return;
  fill(out, out_rect, client, win.color);
  const RgbBytes& img = win.image;
  Rect img_rect{win.client.left, win.client.top, win.client.left + img.width,
                win.client.top + img.height};
  Rect area = intersect(img_rect, client);
  if (empty(area)) return;
  std::size_t row_bytes = static_cast<std::size_t>(area.width()) * 3;
  for (int y = area.top; y < area.bottom; ++y) {
    const std::uint8_t* src =
        img.data.data() + (static_cast<std::size_t>(y - img_rect.top) * img.width +
                           (area.left - img_rect.left)) * 3;
    std::uint8_t* dst = out.data.data() + (static_cast<std::size_t>(y - out_rect.top) * out.width +
                                           (area.left - out_rect.left)) * 3;
    std::memcpy(dst, src, row_bytes);
  }
}

RgbBytes SimDesktop::grab(const Rect& rect) {
  RgbBytes out;
  out.width = std::max(0, rect.width());
  out.height = std::max(0, rect.height());
  out.data.assign(static_cast<std::size_t>(out.width) * out.height * 3, 0);
  if (out.data.empty()) return out;
  std::lock_guard lock(mu_);
  // Each monitor shows its own part; between and beyond them stays black.
  for (const Rect& m : monitors_) {
    Rect clip = intersect(m, rect);
    if (empty(clip)) continue;
    fill(out, rect, clip, desktop_color_);
    for (auto it = z_order_.rbegin(); it != z_order_.rend(); ++it) {
      const Window& win = windows_.at(*it);
      if (win.visible && !win.minimised) draw_window_locked(win, clip, rect, out);
    }
  }
  return out;
}

// --- SharedMemory ----------------------------------------------------------

std::optional<std::vector<std::uint8_t>> SimDesktop::read(const std::string& name,
                                                          std::size_t size, std::string* error) {
  auto fail = [error](std::string why) -> std::optional<std::vector<std::uint8_t>> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  if (!valid_shared_memory_name(name)) return fail(invalid_shared_memory_name_text(name));
  std::lock_guard lock(mu_);
  if (auto e = shared_memory_errors_.find(name); e != shared_memory_errors_.end()) {
    return fail(e->second);
  }
  auto it = shared_memory_.find(name);
  if (it == shared_memory_.end()) return fail(shared_memory_open_failed_text(name, 2));
  if (it->second.size() < size) return fail(shared_memory_too_small_text(name, it->second.size(), size));
  return std::vector<std::uint8_t>(it->second.begin(),
                                   it->second.begin() + static_cast<std::ptrdiff_t>(size));
}

bool SimDesktop::create_if_missing(const std::string& name, std::size_t size,
                                   std::string* error) {
  if (!valid_shared_memory_name(name)) {
    if (error) *error = invalid_shared_memory_name_text(name);
    return false;
  }
  std::lock_guard lock(mu_);
  if (!shared_memory_.count(name)) shared_memory_[name].assign(size, 0);
  return true;
}

// --- TitleBar, ProcessInfo -------------------------------------------------

void SimDesktop::set_colors(WindowHandle w, std::uint32_t caption_rgb, std::uint32_t text_rgb) {
  std::lock_guard lock(mu_);
  if (find(w)) title_bar_colors_[w] = {caption_rgb, text_rgb};
}

Elevation SimDesktop::elevated(std::uint32_t pid) const {
  std::lock_guard lock(mu_);
  if (auto it = elevation_.find(pid); it != elevation_.end()) return it->second;
  if (pid == own_pid_) return Elevation::No;
  auto p = processes_.find(pid);
  if (p != processes_.end() && p->second.error == ProcessLookupError::None) return Elevation::No;
  return Elevation::Unknown;
}

std::string SimDesktop::executable_path() const {
  std::lock_guard lock(mu_);
  return executable_path_;
}

bool SimDesktop::stdin_is_terminal() const {
  std::lock_guard lock(mu_);
  return stdin_terminal_;
}

Platform make_platform(const std::shared_ptr<SimDesktop>& desktop) {
  Platform p;
  p.windows = desktop;
  p.input = desktop;
  p.keys = desktop;
  p.clipboard = desktop;
  p.screen = desktop;
  p.process = desktop;
  p.shared_memory = desktop;
  p.title_bar = desktop;
  return p;
}

}  // namespace coinwick::platform::sim
