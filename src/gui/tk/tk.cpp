#include "gui/tk/tk.h"

#include <cstdio>
#include <map>
#include <mutex>

#include <tcl.h>
#include <tk.h>
#include <X11/Xatom.h>

#ifndef TCL_SIZE_MAX
// Tcl 8.6 counts with int where later versions have Tcl_Size.
using Tcl_Size = int;
#endif

namespace coinwick::tk {

// ------------------------------------------------------------ Value

Value::Value() : Value(Tcl_NewObj(), true) {}
Value::Value(const char* text) : Value(std::string_view(text)) {}
Value::Value(std::string_view text)
    : Value(Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size())), true) {}
Value::Value(const std::string& text) : Value(std::string_view(text)) {}
Value::Value(int number) : Value(Tcl_NewIntObj(number), true) {}
Value::Value(long number) : Value(Tcl_NewWideIntObj(number), true) {}
Value::Value(long long number) : Value(Tcl_NewWideIntObj(number), true) {}
Value::Value(double number) : Value(Tcl_NewDoubleObj(number), true) {}
Value::Value(bool truth) : Value(Tcl_NewBooleanObj(truth ? 1 : 0), true) {}

Value::Value(Tcl_Obj* obj, bool) : obj_(obj) { Tcl_IncrRefCount(obj_); }

Value Value::adopt(Tcl_Obj* obj) { return Value(obj, true); }

Value Value::list(const std::vector<Value>& items) {
  std::vector<Tcl_Obj*> objs;
  objs.reserve(items.size());
  for (const auto& v : items) objs.push_back(v.obj_);
  return Value(Tcl_NewListObj(static_cast<Tcl_Size>(objs.size()), objs.data()), true);
}

Value::Value(const Value& other) : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Value::Value(Value&& other) noexcept : obj_(other.obj_) { Tcl_IncrRefCount(obj_); }
Value& Value::operator=(Value other) noexcept {
  std::swap(obj_, other.obj_);
  return *this;
}
Value::~Value() { Tcl_DecrRefCount(obj_); }

std::string Value::text() const {
  Tcl_Size len = 0;
  const char* s = Tcl_GetStringFromObj(obj_, &len);
  return std::string(s, static_cast<size_t>(len));
}

long long Value::to_int() const {
  Tcl_WideInt v = 0;
  if (Tcl_GetWideIntFromObj(nullptr, obj_, &v) != TCL_OK) throw TkError("expected an integer but got \"" + text() + "\"");
  return v;
}

double Value::to_double() const {
  double v = 0;
  if (Tcl_GetDoubleFromObj(nullptr, obj_, &v) != TCL_OK) throw TkError("expected a number but got \"" + text() + "\"");
  return v;
}

bool Value::to_bool() const {
  int v = 0;
  if (Tcl_GetBooleanFromObj(nullptr, obj_, &v) != TCL_OK) throw TkError("expected a boolean but got \"" + text() + "\"");
  return v != 0;
}

std::vector<Value> Value::items() const {
  Tcl_Size n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(nullptr, obj_, &n, &elems) != TCL_OK) throw TkError("not a list: \"" + text() + "\"");
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(n));
  for (Tcl_Size i = 0; i < n; ++i) out.push_back(adopt(elems[i]));
  return out;
}

// ------------------------------------------------------------ Interp internals

struct Interp::Impl {
  Interp* self = nullptr;
  Tcl_Interp* interp = nullptr;
  long counter = 0;
  std::uint64_t next_token = 1;
  bool closing = false;

  // Cleanups of one widget, run when it is destroyed.
  struct Owner {
    Impl* impl = nullptr;
    std::string path;
    Tk_Window window = nullptr;
    std::map<std::uint64_t, std::function<void()>> cleanups;
  };
  std::map<std::string, std::unique_ptr<Owner>> owners;
  std::map<std::uint64_t, std::function<void()>> interp_cleanups;

  struct CommandData {
    Impl* impl;
    std::shared_ptr<Handler> fn;
  };

  struct Timer {
    Impl* impl = nullptr;
    std::uint64_t id = 0;
    std::shared_ptr<std::function<void()>> fn;
    Tcl_TimerToken token = nullptr;
    bool idle = false;
    std::string owner;
    std::uint64_t cleanup = 0;
  };
  std::map<std::uint64_t, std::unique_ptr<Timer>> timers;

  struct Trace {
    Impl* impl = nullptr;
    std::shared_ptr<std::function<void()>> fn;
  };
  std::map<std::uint64_t, std::unique_ptr<Trace>> traces;

  std::map<std::string, std::map<std::string, std::string>> attributes;

  std::string fresh(std::string_view stem) { return std::string(stem) + std::to_string(++counter); }

  void record_error(const std::string& message) {
    self->background_errors_.push_back(message);
    std::fprintf(stderr, "Window error: %s\n", message.c_str());
  }

  static void on_structure(ClientData data, XEvent* event) {
    if (event->type != DestroyNotify) return;
    auto* owner = static_cast<Owner*>(data);
    Impl* impl = owner->impl;
    auto it = impl->owners.find(owner->path);
    if (it == impl->owners.end() || it->second.get() != owner) return;
    std::unique_ptr<Owner> keep = std::move(it->second);
    impl->owners.erase(it);
    Tk_DeleteEventHandler(keep->window, StructureNotifyMask, on_structure, keep.get());
    // Newest first, as a stack unwinds.
    for (auto c = keep->cleanups.rbegin(); c != keep->cleanups.rend(); ++c) impl->run_cleanup(c->second);
  }

  void run_cleanup(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      record_error(e.what());
    }
  }

  std::uint64_t add_cleanup(const std::string& owner, std::function<void()> fn) {
    const std::uint64_t token = next_token++;
    if (owner.empty() || owner == ".") {
      interp_cleanups.emplace(token, std::move(fn));
      return token;
    }
    auto it = owners.find(owner);
    if (it == owners.end()) {
      Tk_Window main = Tk_MainWindow(interp);
      Tk_Window win = main ? Tk_NameToWindow(interp, owner.c_str(), main) : nullptr;
      if (win == nullptr) {
        std::string msg = Tcl_GetStringResult(interp);
        Tcl_ResetResult(interp);
        throw TkError(msg.empty() ? "bad window path name \"" + owner + "\"" : msg);
      }
      auto rec = std::make_unique<Owner>();
      rec->impl = this;
      rec->path = owner;
      rec->window = win;
      Tk_CreateEventHandler(win, StructureNotifyMask, on_structure, rec.get());
      it = owners.emplace(owner, std::move(rec)).first;
    }
    it->second->cleanups.emplace(token, std::move(fn));
    return token;
  }

  void forget_cleanup(const std::string& owner, std::uint64_t token) {
    if (owner.empty() || owner == ".") {
      interp_cleanups.erase(token);
      return;
    }
    auto it = owners.find(owner);
    if (it != owners.end()) it->second->cleanups.erase(token);
  }

  static int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* cmd = static_cast<CommandData*>(data);
    // A copy keeps the handler alive if it destroys its own widget.
    std::shared_ptr<Handler> fn = cmd->fn;
    std::vector<Value> args;
    for (int i = 1; i < objc; ++i) args.push_back(Value::adopt(objv[i]));
    try {
      (*fn)(args);
      return TCL_OK;
    } catch (const std::exception& e) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj(e.what(), -1));
    } catch (...) {
      Tcl_SetObjResult(interp, Tcl_NewStringObj("unexpected error in a window callback", -1));
    }
    return TCL_ERROR;
  }

  static void delete_command(ClientData data) { delete static_cast<CommandData*>(data); }

  static void fire_timer(ClientData data) {
    auto* timer = static_cast<Timer*>(data);
    Impl* impl = timer->impl;
    auto it = impl->timers.find(timer->id);
    if (it == impl->timers.end()) return;
    std::unique_ptr<Timer> keep = std::move(it->second);
    impl->timers.erase(it);
    impl->forget_cleanup(keep->owner, keep->cleanup);
    try {
      (*keep->fn)();
    } catch (const std::exception& e) {
      impl->record_error(e.what());
    } catch (...) {
      impl->record_error("unexpected error in a window timer");
    }
  }

  void cancel_timer(std::uint64_t id) {
    auto it = timers.find(id);
    if (it == timers.end()) return;
    if (it->second->idle) {
      Tcl_CancelIdleCall(fire_timer, it->second.get());
    } else {
      Tcl_DeleteTimerHandler(it->second->token);
    }
    timers.erase(it);
  }

  void schedule(int ms, bool idle, std::function<void()> fn, const std::string& owner) {
    auto timer = std::make_unique<Timer>();
    timer->impl = this;
    timer->id = next_token++;
    timer->fn = std::make_shared<std::function<void()>>(std::move(fn));
    timer->idle = idle;
    timer->owner = owner;
    const std::uint64_t id = timer->id;
    timer->cleanup = add_cleanup(owner, [this, id] { cancel_timer(id); });
    if (idle) {
      Tcl_DoWhenIdle(fire_timer, timer.get());
    } else {
      timer->token = Tcl_CreateTimerHandler(ms, fire_timer, timer.get());
    }
    timers.emplace(id, std::move(timer));
  }

  static char* on_trace(ClientData data, Tcl_Interp*, const char*, const char*, int flags) {
    if (flags & TCL_INTERP_DESTROYED) return nullptr;
    auto* trace = static_cast<Trace*>(data);
    std::shared_ptr<std::function<void()>> fn = trace->fn;
    try {
      (*fn)();
    } catch (const std::exception& e) {
      trace->impl->record_error(e.what());
    } catch (...) {
      trace->impl->record_error("unexpected error in a variable trace");
    }
    return nullptr;
  }
};

namespace {

std::once_flag tcl_started;

int event_int(const Value& v) {
  Tcl_WideInt n = 0;
  if (Tcl_GetWideIntFromObj(nullptr, v.obj(), &n) != TCL_OK) return 0;
  return static_cast<int>(n);
}

}  // namespace

// ------------------------------------------------------------ Interp

Interp::Interp(const std::string& app_name) : impl_(std::make_unique<Impl>()) {
  std::call_once(tcl_started, [] { Tcl_FindExecutable(nullptr); });
  interp_ = Tcl_CreateInterp();
  if (interp_ == nullptr) throw TkError("the window toolkit (Tk) could not create an interpreter");
  impl_->self = this;
  impl_->interp = interp_;
  // Tk takes the application's name and class from argv0.
  Tcl_SetVar2Ex(interp_, "argv0", nullptr, Tcl_NewStringObj(app_name.c_str(), -1), TCL_GLOBAL_ONLY);
  if (Tcl_Init(interp_) != TCL_OK || Tk_Init(interp_) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_DeleteInterp(interp_);
    interp_ = nullptr;
    throw TkError(msg);
  }
  dialogs_ = std::make_shared<TkDialogs>(*this);
  call({"wm", "withdraw", "."});
  std::string handler = command("", [this](const std::vector<Value>& args) {
    impl_->record_error(args.empty() ? std::string("unknown error") : args[0].text());
  });
  call({"interp", "bgerror", "", handler});
}

Interp::~Interp() {
  if (interp_ == nullptr) return;
  impl_->closing = true;
  if (Tk_MainWindow(interp_) != nullptr) try_call({"destroy", "."});
  for (auto it = impl_->interp_cleanups.rbegin(); it != impl_->interp_cleanups.rend(); ++it) {
    impl_->run_cleanup(it->second);
  }
  impl_->interp_cleanups.clear();
  for (auto& [id, timer] : impl_->timers) {
    if (timer->idle) {
      Tcl_CancelIdleCall(Impl::fire_timer, timer.get());
    } else {
      Tcl_DeleteTimerHandler(timer->token);
    }
  }
  impl_->timers.clear();
  Tcl_DeleteInterp(interp_);
  interp_ = nullptr;
  // Traces belong to the interpreter that is gone now.
  impl_->traces.clear();
}

Value Interp::call(const std::vector<Value>& words) {
  std::vector<Tcl_Obj*> objv;
  objv.reserve(words.size());
  for (const auto& w : words) objv.push_back(w.obj());
  if (Tcl_EvalObjv(interp_, static_cast<Tcl_Size>(objv.size()), objv.data(), TCL_EVAL_GLOBAL) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_ResetResult(interp_);
    throw TkError(msg);
  }
  Value result = Value::adopt(Tcl_GetObjResult(interp_));
  Tcl_ResetResult(interp_);
  return result;
}

std::optional<Value> Interp::try_call(const std::vector<Value>& words) noexcept {
  try {
    return call(words);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool Interp::exists(const std::string& path) {
  auto r = try_call({"winfo", "exists", path});
  return r && event_int(*r) != 0;
}

std::string Interp::child_path(const std::string& parent, std::string_view stem) {
  std::string name = impl_->fresh(stem);
  return parent == "." ? "." + name : parent + "." + name;
}

void Interp::on_destroy(const std::string& owner, std::function<void()> cleanup) {
  impl_->add_cleanup(owner, std::move(cleanup));
}

void Interp::set_attribute(const std::string& widget, const std::string& key, const std::string& value) {
  auto it = impl_->attributes.find(widget);
  if (it == impl_->attributes.end()) {
    impl_->add_cleanup(widget, [impl = impl_.get(), widget] { impl->attributes.erase(widget); });
    it = impl_->attributes.emplace(widget, std::map<std::string, std::string>{}).first;
  }
  it->second[key] = value;
}

std::optional<std::string> Interp::attribute(const std::string& widget, const std::string& key) const {
  auto it = impl_->attributes.find(widget);
  if (it == impl_->attributes.end()) return std::nullopt;
  auto kv = it->second.find(key);
  if (kv == it->second.end()) return std::nullopt;
  return kv->second;
}

std::string Interp::command(const std::string& owner, Handler fn) {
  const std::string name = "::cw_cmd" + std::to_string(++impl_->counter);
  auto* data = new Impl::CommandData{impl_.get(), std::make_shared<Handler>(std::move(fn))};
  Tcl_CreateObjCommand(interp_, name.c_str(), Impl::run_command, data, Impl::delete_command);
  try {
    impl_->add_cleanup(owner, [this, name] {
      if (interp_ != nullptr) Tcl_DeleteCommand(interp_, name.c_str());
    });
  } catch (...) {
    Tcl_DeleteCommand(interp_, name.c_str());
    throw;
  }
  return name;
}

std::string Interp::command0(const std::string& owner, std::function<void()> fn) {
  return command(owner, [fn = std::move(fn)](const std::vector<Value>&) { fn(); });
}

namespace {

Value binding_script(const std::string& cmd) {
  return Value::list({cmd, "%W", "%x", "%y", "%w", "%h", "%D", "%b", "%K", "%A"});
}

Event event_of(const std::vector<Value>& a) {
  Event e;
  if (a.size() < 9) return e;
  e.widget = a[0].text();
  e.x = event_int(a[1]);
  e.y = event_int(a[2]);
  e.width = event_int(a[3]);
  e.height = event_int(a[4]);
  e.delta = event_int(a[5]);
  e.button = event_int(a[6]);
  e.keysym = a[7].text();
  e.chars = a[8].text();
  return e;
}

}  // namespace

void Interp::bind(const std::string& tag, const std::string& sequence, std::function<void(const Event&)> fn,
                  const std::string& owner) {
  std::string cmd = command(owner.empty() ? tag : owner,
                            [fn = std::move(fn)](const std::vector<Value>& a) { fn(event_of(a)); });
  call({"bind", tag, sequence, binding_script(cmd)});
}

void Interp::bind_all(const std::string& sequence, std::function<void(const Event&)> fn, const std::string& owner) {
  Value before = call({"bind", "all", sequence});
  std::string cmd =
      command(owner, [fn = std::move(fn)](const std::vector<Value>& a) { fn(event_of(a)); });
  const std::string ours = binding_script(cmd).text();
  call({"bind", "all", sequence, ours});
  impl_->add_cleanup(owner, [this, sequence, ours, before] {
    if (interp_ == nullptr || impl_->closing) return;
    auto now = try_call({"bind", "all", sequence});
    if (now && now->text() == ours) try_call({"bind", "all", sequence, before});
  });
}

// ------------------------------------------------------------ variables

Var Interp::variable(const std::string& owner, const Value& initial) {
  std::string name = "::cw_var" + std::to_string(++impl_->counter);
  Var v(this, name, owner);
  v.set(initial);
  impl_->add_cleanup(owner, [this, name] {
    if (interp_ != nullptr) Tcl_UnsetVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
  });
  return v;
}

Value Var::get() const {
  Tcl_Obj* obj = Tcl_GetVar2Ex(interp_->interp_, name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
  return obj ? Value::adopt(obj) : Value();
}

std::string Var::text() const { return get().text(); }

bool Var::truth() const {
  Tcl_Obj* obj = Tcl_GetVar2Ex(interp_->interp_, name_.c_str(), nullptr, TCL_GLOBAL_ONLY);
  int b = 0;
  if (obj == nullptr || Tcl_GetBooleanFromObj(nullptr, obj, &b) != TCL_OK) return false;
  return b != 0;
}

void Var::set(const Value& value) const {
  if (Tcl_SetVar2Ex(interp_->interp_, name_.c_str(), nullptr, value.obj(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG) ==
      nullptr) {
    std::string msg = Tcl_GetStringResult(interp_->interp_);
    Tcl_ResetResult(interp_->interp_);
    throw TkError(msg);
  }
}

void Var::on_write(std::function<void()> fn) const {
  Interp::Impl* impl = interp_->impl_.get();
  auto trace = std::make_unique<Interp::Impl::Trace>();
  trace->impl = impl;
  trace->fn = std::make_shared<std::function<void()>>(std::move(fn));
  Interp::Impl::Trace* raw = trace.get();
  const std::uint64_t id = impl->next_token++;
  impl->traces.emplace(id, std::move(trace));
  Tcl_TraceVar2(interp_->interp_, name_.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY, Interp::Impl::on_trace,
                raw);
  // Registered after the variable's own cleanup, so it runs before the unset.
  Interp* in = interp_;
  std::string name = name_;
  impl->add_cleanup(owner_, [in, impl, id, name, raw] {
    if (in->interp_ != nullptr) {
      Tcl_UntraceVar2(in->interp_, name.c_str(), nullptr, TCL_TRACE_WRITES | TCL_GLOBAL_ONLY,
                      Interp::Impl::on_trace, raw);
    }
    impl->traces.erase(id);
  });
}

// ------------------------------------------------------------ timers

void Interp::after(int ms, std::function<void()> fn, const std::string& owner) {
  impl_->schedule(ms, false, std::move(fn), owner);
}

void Interp::after_idle(std::function<void()> fn, const std::string& owner) {
  impl_->schedule(0, true, std::move(fn), owner);
}

// ------------------------------------------------------------ images and fonts

std::string Interp::photo(const std::string& owner, int width, int height, const std::vector<std::uint8_t>& rgba) {
  if (width <= 0 || height <= 0 || rgba.size() < static_cast<size_t>(width) * height * 4) {
    throw TkError("an image needs width x height x 4 bytes");
  }
  std::string name = "cw_img" + std::to_string(++impl_->counter);
  call({"image", "create", "photo", name});
  impl_->add_cleanup(owner, [this, name] {
    if (interp_ != nullptr) try_call({"image", "delete", name});
  });
  Tk_PhotoHandle handle = Tk_FindPhoto(interp_, name.c_str());
  if (handle == nullptr) throw TkError("no photo image " + name);
  Tk_PhotoImageBlock block{};
  block.pixelPtr = const_cast<unsigned char*>(rgba.data());
  block.width = width;
  block.height = height;
  block.pitch = width * 4;
  block.pixelSize = 4;
  block.offset[0] = 0;
  block.offset[1] = 1;
  block.offset[2] = 2;
  block.offset[3] = 3;
  if (Tk_PhotoPutBlock(interp_, handle, &block, 0, 0, width, height, TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
    std::string msg = Tcl_GetStringResult(interp_);
    Tcl_ResetResult(interp_);
    throw TkError(msg);
  }
  return name;
}

std::string Interp::font(const std::string& owner, const std::optional<std::string>& family, int size, bool bold,
                         bool underline) {
  std::string name = "cw_font" + std::to_string(++impl_->counter);
  std::vector<Value> words{"font", "create", name, "-size", size, "-weight", bold ? "bold" : "normal",
                           "-underline", underline};
  if (family) {
    words.push_back("-family");
    words.push_back(*family);
  }
  call(words);
  impl_->add_cleanup(owner, [this, name] {
    if (interp_ != nullptr && !impl_->closing) try_call({"font", "delete", name});
  });
  return name;
}

std::vector<std::string> Interp::font_families() {
  std::vector<std::string> out;
  for (const auto& v : call({"font", "families"}).items()) out.push_back(v.text());
  return out;
}

// ------------------------------------------------------------ the screen

Interp::Area Interp::work_area(const std::string& window) {
  Tk_Window main = Tk_MainWindow(interp_);
  Tk_Window win = main ? Tk_NameToWindow(interp_, window.c_str(), main) : nullptr;
  if (win == nullptr) throw TkError("bad window path name \"" + window + "\"");
  Screen* screen = Tk_Screen(win);
  const Area whole{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
  Display* display = Tk_Display(win);
  const Atom workarea = XInternAtom(display, "_NET_WORKAREA", True);
  if (workarea == 0) return whole;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, RootWindowOfScreen(screen), workarea, 0, 4, False, XA_CARDINAL, &type,
                                    &format, &count, &after, &data);
  Area area = whole;
  if (rc == Success && data != nullptr && format == 32 && count >= 4) {
    // Format 32 comes as longs, whatever their size.
    const long* v = reinterpret_cast<const long*>(data);
    const int x = static_cast<int>(v[0]), y = static_cast<int>(v[1]);
    const int w = static_cast<int>(v[2]), h = static_cast<int>(v[3]);
    // A work area outside the screen or empty is not one to go by.
    if (x >= 0 && y >= 0 && w > 0 && h > 0 && x + w <= whole.width && y + h <= whole.height) area = {x, y, w, h};
  }
  if (data != nullptr) XFree(data);
  return area;
}

// ------------------------------------------------------------ event loop

void Interp::update() { call({"update"}); }
void Interp::update_idletasks() { call({"update", "idletasks"}); }

void Interp::wait_window(const std::string& path) {
  if (!exists(path)) return;
  call({"tkwait", "window", path});
}

// ------------------------------------------------------------ dialogs

void TkDialogs::info(const std::string& parent, const std::string& title, const std::string& message) {
  interp_({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "info", "-type", "ok"});
}

void TkDialogs::error(const std::string& parent, const std::string& title, const std::string& message) {
  interp_({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "error", "-type", "ok"});
}

bool TkDialogs::ask_yes_no(const std::string& parent, const std::string& title, const std::string& message) {
  return interp_({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon", "question",
                  "-type", "yesno"})
             .text() == "yes";
}

bool TkDialogs::ask_ok_cancel(const std::string& parent, const std::string& title, const std::string& message,
                              bool warning) {
  return interp_({"tk_messageBox", "-parent", parent, "-title", title, "-message", message, "-icon",
                  warning ? "warning" : "question", "-type", "okcancel"})
             .text() == "ok";
}

}  // namespace coinwick::tk
