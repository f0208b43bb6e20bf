#include "platform/linux/floating_player/floating_player.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <thread>

#include "core/app/app.h"
#include "core/floating_player/cover_loader.h"
#include "core/floating_player/model.h"
#include "core/floating_player/publisher.h"
#include "platform/linux/floating_player/painter.h"
#include "platform/linux/floating_player/x11_display.h"
#include "platform/linux/floating_player/x11_monitors.h"
#include "platform/linux/floating_player/x11_settings.h"

namespace orlune {

namespace {

constexpr const char* windowTitle = "Orlune floating player";
constexpr const char* buttonNames[notchButtonCount] = {"Previous song", "Play", "Next song", "Open Orlune"};
constexpr std::int64_t nsPerMs = 1'000'000;

// Written by every publication; the window's loop sleeps on it and on its X connection.
int wakeFd = -1;

void wakeFloatingPlayer() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);  // full only when already due
}

std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An eventfd that other threads use to wake the window's loop.
class Wakeup {
 public:
  Wakeup() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Wakeup() {
    if (fd >= 0) ::close(fd);
  }
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  void wake() const {
    const std::uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
  }
  void clear() const {
    std::uint64_t count = 0;
    if (fd >= 0) (void)!::read(fd, &count, sizeof count);
  }

  const int fd;
};

// The floating player's window, its six child windows and its event loop. Lives on one thread
// with its own connection; nothing else touches them.
// Invariants: `pressed` is a button index while pointer button 1 is held on that enabled button;
// `nextTick` is the next timer expiry at `timerMs`; the window is mapped exactly while `mapped`.
class FloatingPlayer {
 public:
  explicit FloatingPlayer(Display* display);
  ~FloatingPlayer();
  FloatingPlayer(const FloatingPlayer&) = delete;
  FloatingPlayer& operator=(const FloatingPlayer&) = delete;

  void run();

 private:
  Display* const display;
  const int screen;
  const Window root;
  const X11Atoms atoms;
  Window window = None;
  std::array<Window, notchButtonCount> buttons{};
  std::array<Window, 2> labels{};
  std::array<bool, notchButtonCount> buttonMapped{};
  std::array<bool, 2> labelMapped{};
  Window settingsOwner = None;
  int randrEventBase = 0;
  bool mapped = false;
  NotchRect applied;  // the geometry last requested of the X server

  NotchModel model;
  NotchPainter painter;
  Wakeup wakeup;  // outlives covers, whose thread uses it
  CoverLoader covers{[this] { wakeup.wake(); }};
  DesktopSettings settings;
  std::vector<NotchMonitor> monitors;
  NotchTexts texts;
  int pressed = -1;
  int focused = -1;
  Window returnFocus = None;
  Window activeWindow = None;
  bool hasFocus = false;
  std::int32_t timerMs = notch_timing::idleIntervalMs;
  std::int64_t nextTick = 0;
  bool dirty = false;
  std::atomic<bool> broken{false};  // the connection is gone: the loop ends and so does the thread

  void createWindows();
  void setWindowHints();
  Window createChild(const char* name);
  void readSettings();
  void readActiveWindow();
  void setTimer(std::int32_t ms);
  void tick();
  void apply(const NotchEffects& effects);
  void applyTexts();
  void applyLayout(const NotchLayout& layout);
  void paint();
  bool putImage(cairo_surface_t* buffer);
  void takeCover();
  void handle(XEvent& event);
  void handleButtonPress(const XButtonEvent& event);
  void handleButtonRelease(const XButtonEvent& event);
  void handleKey(XKeyEvent& event);
  void handleProperty(const XPropertyEvent& event);
  void click(int button);
  void moveFocus(int step);
  void closeRequest();
  void giveFocusBack();
  int buttonOf(Window child) const;
};

FloatingPlayer::FloatingPlayer(Display* display)
    : display(display),
      screen(DefaultScreen(display)),
      root(RootWindow(display, screen)),
      atoms(display, screen) {
  ignoreErrorsOn(display);
  surviveIoErrorsOn(display, &broken);
  createWindows();
  readSettings();
  readActiveWindow();
  XSelectInput(display, root, PropertyChangeMask | StructureNotifyMask);
  int errorBase = 0;
  if (XRRQueryExtension(display, &randrEventBase, &errorBase))
    XRRSelectInput(display, root,
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  monitors = readMonitors(display, atoms, settings.dpi);
  model.animations = settings.animations;
  model.highContrast = settings.highContrast;
}

FloatingPlayer::~FloatingPlayer() {
  // A broken connection is left as it is: closing it would run Xlib's and its extensions' clean-up
  // on it once more.
  if (broken) return;
  if (window != None) XDestroyWindow(display, window);
  XCloseDisplay(display);
}

void FloatingPlayer::createWindows() {
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;  // painting covers the whole window
  attributes.bit_gravity = NorthWestGravity;
  // Pointer crossings and motion wake the loop instead of a poll of the cursor.
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                          FocusChangeMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask |
                          PointerMotionMask;
  window =
      XCreateWindow(display, root, 0, 0, notch_size::collapsedWidth, notch_size::height, 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWBackPixmap | CWBitGravity | CWEventMask, &attributes);
  setName(display, atoms, window, windowTitle);
  setWindowHints();
  XDefineCursor(display, window, XCreateFontCursor(display, XC_left_ptr));
  for (int i = 0; i < notchButtonCount; ++i) buttons[i] = createChild(buttonNames[i]);
  for (Window& label : labels) label = createChild("");
}

void FloatingPlayer::setWindowHints() {
  XClassHint classHint{const_cast<char*>("orlune-floating-player"),
                       const_cast<char*>("OrluneFloatingPlayer")};
  XSetClassHint(display, window, &classHint);
  XWMHints wmHints{};
  wmHints.flags = InputHint | StateHint;
  wmHints.input = True;  // keyboard navigation once the user clicks it; mapping never takes focus
  wmHints.initial_state = NormalState;
  XSetWMHints(display, window, &wmHints);
  Atom protocols[] = {atoms.wmDeleteWindow};
  XSetWMProtocols(display, window, protocols, 1);
  const long motif[5] = {2, 0, 0, 0, 0};  // flags: decorations given; decorations: none
  XChangeProperty(display, window, atoms.motifHints, atoms.motifHints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  const long type = static_cast<long>(atoms.netWmWindowTypeUtility);
  XChangeProperty(display, window, atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  // Sticky: it shows across apps, so it stays on every workspace the user switches to.
  const long states[] = {
      static_cast<long>(atoms.netWmStateAbove), static_cast<long>(atoms.netWmStateSkipTaskbar),
      static_cast<long>(atoms.netWmStateSkipPager), static_cast<long>(atoms.netWmStateSticky)};
  XChangeProperty(display, window, atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), std::size(states));
  const long allDesktops = 0xFFFFFFFF;
  XChangeProperty(display, window, atoms.netWmDesktop, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&allDesktops), 1);
  const long userTime = 0;  // shown without taking the focus
  XChangeProperty(display, window, atoms.netWmUserTime, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&userTime), 1);
}

// Controls are input-only child windows: the parent draws them into its one off-screen surface,
// and they carry the accessible names and receive the pointer.
Window FloatingPlayer::createChild(const char* name) {
  XSetWindowAttributes attributes{};
  const Window child =
      XCreateWindow(display, window, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &attributes);
  setName(display, atoms, child, name);
  return child;
}

void FloatingPlayer::readSettings() {
  const DesktopSettings now = readDesktopSettings(display, atoms, settingsOwner);
  const bool dpiChanged = now.dpi != settings.dpi;
  const bool lookChanged = now.animations != settings.animations || now.highContrast != settings.highContrast;
  settings = now;
  if (dpiChanged) monitors = readMonitors(display, atoms, settings.dpi);
  if (lookChanged) apply(model.settingsChanged(settings.animations, settings.highContrast));
}

void FloatingPlayer::readActiveWindow() {
  const std::vector<long> active = readLongs(display, root, atoms.netActiveWindow, XA_WINDOW);
  activeWindow = active.empty() ? None : static_cast<Window>(active[0]);
}

void FloatingPlayer::setTimer(std::int32_t ms) {
  timerMs = ms;
  nextTick = monotonicNs() + ms * nsPerMs;
}

void FloatingPlayer::tick() {
  NotchTickInput input;
  input.record = publishedNotchState();
  Window rootReturn = None, childReturn = None;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned int mask = 0;
  if (XQueryPointer(display, root, &rootReturn, &childReturn, &rootX, &rootY, &x, &y, &mask))
    input.cursor = NotchPoint{rootX, rootY};
  input.monitors = monitors;
  // A withdrawn window cannot be the active one, whatever the window manager last announced.
  input.foregroundIsOurs = mapped && (activeWindow == window || hasFocus);
  input.captureIsOurs = pressed >= 0;
  input.nowNs = monotonicNs();
  apply(model.tick(input));
}

void FloatingPlayer::apply(const NotchEffects& effects) {
  if (effects.hide && mapped) {
    XWithdrawWindow(display, window, screen);
    mapped = false;
    pressed = -1;
  }
  if (effects.timerMs) setTimer(*effects.timerMs);
  if (effects.textsChanged) applyTexts();
  if (effects.layout) applyLayout(*effects.layout);
  if (effects.remakeFonts) painter.makeFonts(model.scale);
  if (effects.decodeCover) covers.request(*effects.decodeCover);
  bool anyButton = false;
  for (bool invalid : effects.invalidateButtons) anyButton = anyButton || invalid;
  if (effects.invalidateWindow || anyButton) dirty = true;
}

void FloatingPlayer::applyTexts() {
  const NotchTexts next = notchTexts(*model.state);
  if (next.windowName != texts.windowName) setName(display, atoms, window, next.windowName);
  if (next.playLabel != texts.playLabel) setName(display, atoms, buttons[notchPlay], next.playLabel);
  if (next.title != texts.title) setName(display, atoms, labels[0], next.title);
  if (next.artist != texts.artist) setName(display, atoms, labels[1], next.artist);
  texts = next;
}

void FloatingPlayer::applyLayout(const NotchLayout& layout) {
  const NotchRect& frame = layout.frame;
  const bool resized = frame.width() != applied.width() || frame.height() != applied.height();
  if (!(frame == applied) || !mapped) {
    XMoveResizeWindow(display, window, frame.left, frame.top, frame.width(), frame.height());
    applied = frame;
  }
  if (resized || !mapped) {
    std::vector<XRectangle> rows;
    for (const NotchRect& row : notchPillRows(frame.width(), frame.height()))
      rows.push_back({static_cast<short>(row.left), static_cast<short>(row.top),
                      static_cast<unsigned short>(row.width()), static_cast<unsigned short>(row.height())});
    for (int kind : {ShapeBounding, ShapeInput})
      XShapeCombineRectangles(display, window, kind, 0, 0, rows.data(), static_cast<int>(rows.size()),
                              ShapeSet, YXBanded);
  }
  const auto place = [&](Window child, const NotchControl& control, bool& isMapped) {
    XMoveResizeWindow(display, child, control.rect.left, control.rect.top, control.rect.width(),
                      control.rect.height());
    if (control.visible != isMapped)
      control.visible ? XMapWindow(display, child) : XUnmapWindow(display, child);
    isMapped = control.visible;
  };
  for (int i = 0; i < notchButtonCount; ++i) place(buttons[i], layout.buttons[i], buttonMapped[i]);
  for (int i = 0; i < 2; ++i) place(labels[i], layout.labels[i], labelMapped[i]);
  if (!mapped) {
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | USSize | PSize;
    hints.x = frame.left;
    hints.y = frame.top;
    hints.width = frame.width();
    hints.height = frame.height();
    XSetWMNormalHints(display, window, &hints);
    setWindowHints();
    XMapRaised(display, window);
    mapped = true;
  }
  dirty = true;
}

void FloatingPlayer::paint() {
  const std::int32_t width = model.frame.width(), height = model.frame.height();
  if (!mapped || !model.state || width <= 0 || height <= 0) return;
  NotchFrame frame;
  frame.model = &model;
  frame.labels = {texts.title, texts.artist};
  frame.enabled = texts.enabled;
  frame.pressed = pressed;
  frame.focused = hasFocus || activeWindow == window ? focused : -1;
  frame.system = settings.system;

  cairo_surface_t* buffer = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(buffer);
  painter.paint(cr, frame);
  cairo_destroy(cr);
  cairo_surface_flush(buffer);
  if (!putImage(buffer)) {
    // A visual whose pixels are not laid out like cairo's: let cairo convert them.
    cairo_surface_t* target =
        cairo_xlib_surface_create(display, window, DefaultVisual(display, screen), width, height);
    cairo_t* out = cairo_create(target);
    cairo_set_operator(out, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(out, buffer, 0, 0);
    cairo_paint(out);
    cairo_destroy(out);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
  }
  cairo_surface_destroy(buffer);
}

// Copies the off-screen frame to the window with one plain Xlib request, false when the visual
// differs from cairo's layout (24-bit true colour, 32 bits a pixel). Keeping cairo away from the
// connection matters when it breaks: Xlib's requests then only return, while cairo's hold on to
// the connection's lock and never end.
bool FloatingPlayer::putImage(cairo_surface_t* buffer) {
  Visual* visual = DefaultVisual(display, screen);
  if (DefaultDepth(display, screen) != 24 || visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 ||
      visual->blue_mask != 0xFF)
    return false;
  const int width = cairo_image_surface_get_width(buffer);
  const int height = cairo_image_surface_get_height(buffer);
  XImage* image = XCreateImage(display, visual, 24, ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(buffer)), width, height,
                               32, cairo_image_surface_get_stride(buffer));
  if (!image) return false;
  if (image->bits_per_pixel != 32) {
    image->data = nullptr;
    XDestroyImage(image);
    return false;
  }
  const GC gc = DefaultGC(display, screen);
  XPutImage(display, window, gc, image, 0, 0, 0, 0, width, height);
  image->data = nullptr;  // cairo's
  XDestroyImage(image);
  return true;
}

void FloatingPlayer::takeCover() {
  wakeup.clear();
  if (std::optional<DecodedCover> cover = covers.take())
    apply(model.coverDecoded(cover->path, std::move(cover->pixels)));
}

// Sleeps until something changed: an X event, a new record (the wake descriptor), a decoded
// cover or, while the model needs the clock, the timer. A batch of events is followed by one
// tick right away.
void FloatingPlayer::run() {
  pthread_setname_np(pthread_self(), "orlune-notch");
  setTimer(notch_timing::idleIntervalMs);
  const int fd = ConnectionNumber(display);
  bool changed = true;
  while (!broken) {
    while (!broken && XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      handle(event);
      changed = true;
    }
    // Once the connection has broken, nothing more may go to it: not a tick, not a paint.
    if (broken) break;
    // Without a wake descriptor a new record is only seen by polling.
    const bool timed = model.needsTicks || wakeFd < 0;
    std::int64_t now = monotonicNs();
    if (changed || (timed && now >= nextTick)) {
      changed = false;
      nextTick = now + timerMs * nsPerMs;
      tick();
    }
    takeCover();
    if (dirty && !broken) {
      dirty = false;
      paint();
    }
    if (broken) break;
    XFlush(display);
    if (broken || XPending(display)) continue;
    now = monotonicNs();
    int wait = -1;
    if (model.needsTicks || wakeFd < 0)
      wait = nextTick > now ? static_cast<int>((nextTick - now + nsPerMs - 1) / nsPerMs) : 0;
    // poll passes over a negative descriptor: either wake-up may be missing.
    pollfd sources[3] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}, {wakeup.fd, POLLIN, 0}};
    poll(sources, 3, wait);
    if (sources[1].revents & POLLIN) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wakeFd, &count, sizeof count);
      changed = true;
    }
  }
}

void FloatingPlayer::handle(XEvent& event) {
  if (randrEventBase && event.type == randrEventBase + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&event);
    monitors = readMonitors(display, atoms, settings.dpi);
    model.displayChanged(monitors);
    return;
  }
  if (randrEventBase && event.type == randrEventBase + RRNotify) {
    monitors = readMonitors(display, atoms, settings.dpi);
    return;
  }
  switch (event.type) {
    case Expose:
      if (event.xexpose.count == 0) dirty = true;
      break;
    case ButtonPress: handleButtonPress(event.xbutton); break;
    case ButtonRelease: handleButtonRelease(event.xbutton); break;
    case KeyPress: handleKey(event.xkey); break;
    case FocusIn:
    case FocusOut:
      if (event.xfocus.window == window && event.xfocus.detail != NotifyInferior &&
          event.xfocus.detail != NotifyPointer) {
        hasFocus = event.type == FocusIn;
        dirty = true;
      }
      break;
    case PropertyNotify: handleProperty(event.xproperty); break;
    case DestroyNotify:
      if (event.xdestroywindow.window == settingsOwner) readSettings();
      break;
    case ClientMessage:
      if (event.xclient.window == window && event.xclient.message_type == atoms.wmProtocols &&
          static_cast<Atom>(event.xclient.data.l[0]) == atoms.wmDeleteWindow)
        closeRequest();
      else if (event.xclient.message_type == atoms.manager &&
               static_cast<Atom>(event.xclient.data.l[1]) == atoms.xsettingsSelection)
        readSettings();
      break;
  }
}

int FloatingPlayer::buttonOf(Window child) const {
  for (int i = 0; i < notchButtonCount; ++i)
    if (child != None && buttons[i] == child) return i;
  return -1;
}

// A press activates the floating player (remembering who had the foreground) and, on an enabled
// button, holds the capture until the release.
void FloatingPlayer::handleButtonPress(const XButtonEvent& event) {
  if (event.button != Button1) return;
  if (activeWindow != window && activeWindow != None) returnFocus = activeWindow;
  requestActivation(display, atoms, window, event.time);
  const int button = buttonOf(event.subwindow);
  if (button < 0 || !texts.enabled[button]) return;
  pressed = button;
  focused = button;
  dirty = true;
}

void FloatingPlayer::handleButtonRelease(const XButtonEvent& event) {
  if (event.button != Button1 || pressed < 0) return;
  const int button = pressed;
  pressed = -1;
  dirty = true;
  if (model.shown.buttons[button].rect.contains(event.x, event.y)) click(button);
}

void FloatingPlayer::handleKey(XKeyEvent& event) {
  const KeySym key = XLookupKeysym(&event, 0);
  const bool shift = event.state & ShiftMask;
  if (key == XK_Escape) {
    apply(model.escape(monotonicNs()));
    giveFocusBack();
  } else if (key == XK_Return || key == XK_KP_Enter) {
    if (focused >= 0 && texts.enabled[focused])
      click(focused);
    else if (focused < 0 && texts.enabled[notchPlay])
      click(notchPlay);
  } else if (key == XK_Tab || key == XK_ISO_Left_Tab) {
    moveFocus(shift || key == XK_ISO_Left_Tab ? -1 : 1);
  } else if (key == XK_space) {
    if (focused >= 0 && texts.enabled[focused]) click(focused);
  }
}

void FloatingPlayer::handleProperty(const XPropertyEvent& event) {
  if (event.window == settingsOwner && event.atom == atoms.xsettingsSettings) {
    readSettings();
  } else if (event.window == root) {
    if (event.atom == atoms.resourceManager) readSettings();
    if (event.atom == atoms.netActiveWindow) readActiveWindow();
    // Window managers update the work area whenever a panel's struts change.
    if (event.atom == atoms.netWorkarea || event.atom == atoms.netCurrentDesktop ||
        event.atom == atoms.netClientList)
      monitors = readMonitors(display, atoms, settings.dpi);
  }
}

void FloatingPlayer::click(int button) {
  const std::string action = model.clickAction(button);
  if (action == "open")
    openMainWindow();
  else if (!action.empty())
    notchAction(action);
}

// Tab order: the enabled, visible buttons in creation order, wrapping around.
void FloatingPlayer::moveFocus(int step) {
  for (int tries = 1; tries <= notchButtonCount; ++tries) {
    const int start = focused < 0 ? (step > 0 ? -1 : notchButtonCount) : focused;
    const int candidate = ((start + step * tries) % notchButtonCount + notchButtonCount) % notchButtonCount;
    if (texts.enabled[candidate] && buttonMapped[candidate]) {
      focused = candidate;
      dirty = true;
      return;
    }
  }
}

void FloatingPlayer::closeRequest() {
  apply(model.close());
  notchAction("hide");
  giveFocusBack();
}

void FloatingPlayer::giveFocusBack() {
  if (returnFocus != None) requestActivation(display, atoms, returnFocus, CurrentTime);
}

}  // namespace

void startFloatingPlayer() {
  // Without a wake descriptor the loop falls back to the timer alone.
  wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd >= 0) setNotchWaker(wakeFloatingPlayer);
  std::thread([] {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    FloatingPlayer player(display);
    player.run();
  }).detach();
}

}  // namespace orlune
