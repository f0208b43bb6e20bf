/*
 * Shows a small always-on-top window on a thread of its own. A timer makes tick gather the host's
 * record, the cursor, the monitors and the time; the model answers with a NotchEffects, and apply
 * carries it out on the window, its buttons and its labels. Messages reach handle through
 * windowProcedure, but keys pass preTranslate and the dialog manager first. Clicks go back to the
 * host by way of command. The window must exist before its controls, and the settings must be read
 * before the model gets them.
 */
#include "platform/windows/floating_player/floating_player.h"

#include <objbase.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/floating_player/cover_pixels.h"
#include "core/floating_player/model.h"
#include "platform/windows/floating_player/gdi_painter.h"
#include "platform/windows/floating_player/windows_system.h"

namespace orlune {

namespace {

constexpr const wchar_t* className = L"OrluneFloatingPlayer";
constexpr const wchar_t* windowTitle = L"Orlune floating player";
// Window texts of the buttons, in index order. The buttons are owner-drawn and paintNotchButton
// never draws these texts, so they serve as the names a screen reader announces.
constexpr const wchar_t* buttonNames[notchButtonCount] = {L"Previous song", L"Play", L"Next song",
                                                          L"Open Orlune"};
// A control's id is its base plus its index: the second button is 101, the second label 201.
// command and WM_DRAWITEM subtract the base to get the index back, so ids, names and the button
// array must keep one order.
constexpr int firstButtonId = 100;
constexpr int firstLabelId = 200;
constexpr UINT_PTR timerId = 1;
constexpr DWORD controlStyle = WS_CHILD | WS_VISIBLE;
constexpr DWORD buttonStyle = controlStyle | WS_TABSTOP | BS_OWNERDRAW;
// SS_NOPREFIX shows an ampersand in a title or artist as it is, instead of turning it into an
// underline.
constexpr DWORD labelStyle = controlStyle | SS_NOPREFIX | SS_ENDELLIPSIS;

// -1: the system decides; 0 or 1: forced off or on by a test.
std::atomic<int> forcedHighContrast{-1};

// A steady clock, so setting the system time forwards or back cannot make the model's times jump.
std::int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The floating player's window, its six controls and its message loop. Lives on one thread;
// nothing else touches it.
// Invariants: `model` is the only source of decisions; `surfaceBrush` is a solid brush of the
// palette's surface colour for the current settings; `labelFonts` were made for `model.fontScale`.
class WindowsFloatingPlayer {
 public:
  explicit WindowsFloatingPlayer(WindowsNotchHost host) : host(std::move(host)) {}
  ~WindowsFloatingPlayer();
  WindowsFloatingPlayer(const WindowsFloatingPlayer&) = delete;
  WindowsFloatingPlayer& operator=(const WindowsFloatingPlayer&) = delete;

  // Registers the class, creates the window and runs the message loop until WM_QUIT.
  void run();

 private:
  const WindowsNotchHost host;
  HINSTANCE instance = nullptr;
  // Null until CreateWindowExW has returned; windowProcedure takes null to mean that handle may
  // not run yet.
  HWND window = nullptr;
  std::array<HWND, notchButtonCount> buttons{};
  std::array<HWND, 2> labels{};
  // Owned here: a label only borrows the font it is given by WM_SETFONT.
  std::array<HFONT, 2> labelFonts{};
  HBRUSH surfaceBrush = nullptr;
  // The window that was in front when the mouse last activated the player. It may be null or
  // destroyed by the time it is used, so giveFocusBack checks it.
  HWND returnFocus = nullptr;
  NotchRect shaped;  // the size the window region was last made for
  NotchModel model;
  WindowsNotchSettings settings;
  std::vector<NotchMonitor> monitors;

  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  bool create();
  void createControls();
  void readPreferences();
  bool preTranslate(const MSG& message);
  void tick();
  void apply(const NotchEffects& effects);
  void applyTexts();
  void applyLayout(const NotchLayout& layout);
  void remakeFonts();
  void paint();
  bool command(WPARAM wparam, LPARAM lparam);
  void close();
  void giveFocusBack();
  int buttonIndex(HWND control) const;
};

// Fonts and brush can still be null here, as when create failed before either was made.
WindowsFloatingPlayer::~WindowsFloatingPlayer() {
  for (HFONT font : labelFonts)
    if (font) DeleteObject(font);
  if (surfaceBrush) DeleteObject(surfaceBrush);
}

void WindowsFloatingPlayer::run() {
  instance = GetModuleHandleW(nullptr);
  if (!create()) return;
  // Setting a timer with the same window and id replaces it, so apply can change the interval
  // later without a second timer running.
  SetTimer(window, timerId, notch_timing::idleIntervalMs, nullptr);
  MSG message;
  // Zero means WM_QUIT and -1 an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (preTranslate(message)) continue;
    // The dialog manager moves the focus with Tab and dispatches what it handles itself, so such a
    // message must not be dispatched a second time.
    if (IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

bool WindowsFloatingPlayer::create() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = className;
  // Registering a name twice in one module fails, and the class is never unregistered here, so a
  // second player in the same process stops at this point.
  if (!RegisterClassExW(&windowClass)) return false;
  // Topmost tool pop-up: no taskbar button, not owned by the main window, shown later without
  // taking the focus; the dialog manager walks into its controls.
  window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_CONTROLPARENT, className, windowTitle,
                           WS_POPUP | WS_CLIPCHILDREN, 0, 0, notch_size::collapsedWidth, notch_size::height,
                           nullptr, nullptr, instance, this);
  if (!window) return false;
  // The controls need the window as their parent. The window itself was made without WS_VISIBLE
  // and stays hidden until applyLayout shows it.
  createControls();
  readPreferences();
  model.animations = settings.animations;
  model.highContrast = settings.highContrast;
  monitors = readWindowsMonitors();
  return true;
}

// Sizes and positions are placeholders until the first applyLayout. Tab follows the order of
// creation, which applyLayout keeps by passing SWP_NOZORDER.
void WindowsFloatingPlayer::createControls() {
  for (int i = 0; i < notchButtonCount; ++i)
    buttons[i] =
        CreateWindowExW(0, L"BUTTON", buttonNames[i], buttonStyle, 0, 0, 40, 40, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(firstButtonId + i)), instance, nullptr);
  for (int i = 0; i < 2; ++i)
    labels[i] =
        CreateWindowExW(0, L"STATIC", L"", labelStyle, 0, 0, 1, 1, window,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(firstLabelId + i)), instance, nullptr);
}

void WindowsFloatingPlayer::readPreferences() {
  readWindowsNotchSettings(settings);
  const int forced = forcedHighContrast.load();
  // The forced value overrides what was just read: 0 gives false, 1 gives true, and -1 leaves the
  // system's answer.
  if (forced >= 0) settings.highContrast = forced == 1;
  // The colours may have changed with the settings, so the brush is made anew each time and the
  // old one freed first.
  if (surfaceBrush) DeleteObject(surfaceBrush);
  surfaceBrush = CreateSolidBrush(colourRef(notchPalette(settings.highContrast, settings.colours).surface));
}

// Escape and Enter before the dialog manager sees them; true when the message is consumed.
bool WindowsFloatingPlayer::preTranslate(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  if (message.wParam == VK_ESCAPE) {
    apply(model.escape(monotonicNs()));
    giveFocusBack();
    return true;
  }
  if (message.wParam == VK_RETURN) {
    const int focused = buttonIndex(GetFocus());
    if (focused < 0) return false;  // the dialog manager clicks the default button, play
    // BM_CLICK makes the button send its ordinary WM_COMMAND, so Enter takes the same path through
    // command as a mouse click.
    SendMessageW(buttons[focused], BM_CLICK, 0, 0);
    return true;
  }
  return false;
}

void WindowsFloatingPlayer::tick() {
  NotchTickInput input;
  input.record = host.record();
  // With no enabled record, or while the model is closing, the cursor and monitors are not queried
  // and keep their default values in the input.
  if (input.record && input.record->enabled && !model.closing) {
    POINT cursor;
    if (GetCursorPos(&cursor)) input.cursor = NotchPoint{cursor.x, cursor.y};
    monitors = readWindowsMonitors();
    input.monitors = monitors;
  }
  input.foregroundIsOurs = GetForegroundWindow() == window;
  // GetCapture reports only windows of the calling thread, so it is null while another program has
  // the mouse. The buttons capture it while pressed, hence the IsChild test.
  const HWND capture = GetCapture();
  input.captureIsOurs = capture && (capture == window || IsChild(window, capture));
  input.nowNs = monotonicNs();
  apply(model.tick(input));
}

// Carries out the model's wishes in a fixed order. A decoded cover produces effects of its own,
// which are applied in full before the rest of these. Hiding comes before the layout, and
// applyLayout always shows the window.
void WindowsFloatingPlayer::apply(const NotchEffects& effects) {
  // The model leaves decoding to the platform; here it still runs on the window's thread.
  if (effects.decodeCover) apply(model.coverDecoded(*effects.decodeCover, coverPixels(*effects.decodeCover)));
  if (effects.hide) ShowWindow(window, SW_HIDE);
  if (effects.timerMs) SetTimer(window, timerId, static_cast<UINT>(*effects.timerMs), nullptr);
  if (effects.textsChanged) applyTexts();
  if (effects.layout) applyLayout(*effects.layout);
  if (effects.remakeFonts) remakeFonts();
  if (effects.invalidateWindow) InvalidateRect(window, nullptr, FALSE);
  for (int i = 0; i < notchButtonCount; ++i)
    if (effects.invalidateButtons[i]) InvalidateRect(buttons[i], nullptr, FALSE);
}

// Call only while model.state is set, since it is dereferenced here. Of the button texts only
// play's changes; the others keep their buttonNames.
void WindowsFloatingPlayer::applyTexts() {
  const NotchTexts texts = notchTexts(*model.state);
  SetWindowTextW(buttons[notchPlay], wide(texts.playLabel).c_str());
  SetWindowTextW(labels[0], wide(texts.title).c_str());
  SetWindowTextW(labels[1], wide(texts.artist).c_str());
  SetWindowTextW(window, wide(texts.windowName).c_str());
  for (int i = 0; i < notchButtonCount; ++i) EnableWindow(buttons[i], texts.enabled[i]);
}

void WindowsFloatingPlayer::applyLayout(const NotchLayout& layout) {
  const NotchRect& frame = layout.frame;
  // Only a new size needs a new region; a plain move keeps the one the window has.
  if (frame.width() != shaped.width() || frame.height() != shaped.height()) {
    // The ends are half circles; the system owns the region once it takes it.
    HRGN region =
        CreateRoundRectRgn(0, 0, frame.width() + 1, frame.height() + 1, frame.height(), frame.height());
    if (region && !SetWindowRgn(window, region, FALSE)) DeleteObject(region);
    shaped = frame;
  }
  // SWP_NOACTIVATE lets the player appear and grow without taking the focus from the program in
  // use.
  SetWindowPos(window, HWND_TOPMOST, frame.left, frame.top, frame.width(), frame.height(),
               SWP_NOACTIVATE | SWP_SHOWWINDOW);
  // The controls redraw whole wherever they move: bits copied from where a control was, mid-way
  // through the expansion, leave stale stripes behind (seen under Wine).
  const auto place = [](HWND control, const NotchControl& where) {
    SetWindowPos(control, nullptr, where.rect.left, where.rect.top, where.rect.width(), where.rect.height(),
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
    ShowWindow(control, where.visible ? SW_SHOWNOACTIVATE : SW_HIDE);
  };
  for (int i = 0; i < notchButtonCount; ++i) place(buttons[i], layout.buttons[i]);
  for (int i = 0; i < 2; ++i) place(labels[i], layout.labels[i]);
}

void WindowsFloatingPlayer::remakeFonts() {
  using namespace notch_size;
  const std::int32_t sizes[2] = {titleFontSize, artistFontSize};
  const std::int32_t weights[2] = {titleFontWeight, artistFontWeight};
  for (int i = 0; i < 2; ++i) {
    HFONT font = makeNotchFont(sizes[i], weights[i], model.scale);
    // The label must have the new font before the old one is deleted, or it would be left drawing
    // with a dead handle.
    SendMessageW(labels[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    if (labelFonts[i]) DeleteObject(labelFonts[i]);
    labelFonts[i] = font;
  }
}

// Double-buffered: the surface is drawn off screen and copied in one step, so frames of the
// animation never flicker.
void WindowsFloatingPlayer::paint() {
  PAINTSTRUCT ps;
  // BeginPaint and EndPaint run even when nothing is drawn: they validate the window, and without
  // them WM_PAINT would keep coming back.
  HDC dc = BeginPaint(window, &ps);
  const std::int32_t width = model.frame.width(), height = model.frame.height();
  if (dc && width > 0 && height > 0) {
    HDC memory = CreateCompatibleDC(dc);
    // Made from the window's DC because a fresh memory DC holds a monochrome bitmap, and one
    // compatible with that would lose the colours.
    HBITMAP bitmap = memory ? CreateCompatibleBitmap(dc, width, height) : nullptr;
    if (memory && bitmap) {
      HGDIOBJ previous = SelectObject(memory, bitmap);
      paintNotchWindow(memory, model, settings.colours);
      BitBlt(dc, 0, 0, width, height, memory, 0, 0, SRCCOPY);
      // A bitmap cannot be deleted while it is selected into a DC, so the previous one goes back
      // first.
      SelectObject(memory, previous);
    } else {
      paintNotchWindow(dc, model, settings.colours);
    }
    if (bitmap) DeleteObject(bitmap);
    if (memory) DeleteDC(memory);
  }
  EndPaint(window, &ps);
}

// Returns -1 for a null handle too, so having no focus never matches a button that could not be
// created and is null in the array.
int WindowsFloatingPlayer::buttonIndex(HWND control) const {
  for (int i = 0; i < notchButtonCount; ++i)
    if (control && buttons[i] == control) return i;
  return -1;
}

// A click (BN_CLICKED, notification code 0) of one of the four buttons; false for anything else.
bool WindowsFloatingPlayer::command(WPARAM wparam, LPARAM lparam) {
  // The high word holds the notification code. Id 101 with code 0 is 0x65 and passes; with code 1
  // it is 0x10065 and is refused.
  if (wparam > 0xFFFF) return false;
  const int button = static_cast<int>(LOWORD(wparam)) - firstButtonId;
  if (button < 0 || button >= notchButtonCount || reinterpret_cast<HWND>(lparam) != buttons[button])
    return false;
  const std::string action = model.clickAction(button);
  if (action == "open") {
    if (host.openMainWindow) host.openMainWindow();
  } else if (!action.empty() && host.action) {
    host.action(action);
  }
  // A button with no action to run still counts as handled.
  return true;
}

// WM_CLOSE ends here and never reaches DefWindowProcW, which would destroy the window; the thread
// and its loop live on, so the player can be shown again.
void WindowsFloatingPlayer::close() {
  apply(model.close());
  if (host.action) host.action("hide");
  giveFocusBack();
}

void WindowsFloatingPlayer::giveFocusBack() {
  if (returnFocus && IsWindow(returnFocus)) SetForegroundWindow(returnFocus);
}

LRESULT CALLBACK WindowsFloatingPlayer::windowProcedure(HWND window, UINT message, WPARAM wparam,
                                                        LPARAM lparam) {
  // The object's address comes in as the last argument of CreateWindowExW and is kept in the
  // window's user data for later messages.
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* self = reinterpret_cast<WindowsFloatingPlayer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages sent during creation arrive before the window member is set and get the default
  // treatment, which also lets WM_NCCREATE succeed.
  if (!self || !self->window) return DefWindowProcW(window, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT WindowsFloatingPlayer::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      KillTimer(window, timerId);
      PostQuitMessage(0);
      return 0;
    case WM_PAINT: paint(); return 0;
    case WM_CLOSE: close(); return 0;
    case WM_ERASEBKGND: return 1;  // painting covers the whole window
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
    case WM_THEMECHANGED:
      // Settings and brush are renewed before the model reacts, so the repaint it asks for already
      // uses the new colours.
      readPreferences();
      apply(model.settingsChanged(settings.animations, settings.highContrast));
      return 0;
    case WM_MOUSEACTIVATE: {
      // This message comes before the activation, so the foreground window is still the one the
      // user was working in.
      const HWND foreground = GetForegroundWindow();
      if (foreground != window) returnFocus = foreground;
      return MA_ACTIVATE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      const int button = item ? static_cast<int>(item->CtlID) - firstButtonId : -1;
      if (item && item->CtlType == ODT_BUTTON && button >= 0 && button < notchButtonCount)
        paintNotchButton(*item, button, model, settings.colours);
      return TRUE;
    }
    case WM_DISPLAYCHANGE:
      monitors = readWindowsMonitors();
      model.displayChanged(monitors);
      return 0;
    case WM_COMMAND:
      if (command(wparam, lparam)) return 0;
      break;
    case WM_TIMER: tick(); return 0;
    case WM_CTLCOLORSTATIC: {
      const NotchPalette palette = notchPalette(settings.highContrast, settings.colours);
      HDC dc = reinterpret_cast<HDC>(wparam);
      const bool artist = reinterpret_cast<HWND>(lparam) == labels[1];
      SetTextColor(dc, colourRef(artist ? palette.secondary : palette.text));
      SetBkColor(dc, colourRef(palette.surface));
      // The label's background is filled with this brush, which stays ours. It has the same colour
      // as SetBkColor, so no box shows behind the text.
      return reinterpret_cast<LRESULT>(surfaceBrush);
    }
    case WM_DPICHANGED:  // the next tick lays out again at the monitor's DPI
      // The low word is the new DPI: 96 at 100 percent, 144 at 150.
      model.scale = LOWORD(wparam);
      model.needsLayout = true;
      return 0;
    // The dialog manager asks this to find the default button, which makes Enter press play when
    // no button has the focus.
    case DM_GETDEFID: return MAKELRESULT(firstButtonId + notchPlay, DC_HASDEFID);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

void startWindowsFloatingPlayer(WindowsNotchHost host) {
  std::thread([host = std::move(host)]() mutable {
    // The cover decoder (WIC) wants COM on the thread that owns the window.
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    {
      // The inner block destroys the player before CoUninitialize runs.
      WindowsFloatingPlayer player(std::move(host));
      player.run();
    }
    if (com) CoUninitialize();
  }).detach();
}

// An empty value stores -1, after which readPreferences keeps the system's answer. The change
// shows only when the settings are next read: at creation or on a settings, colour or theme
// message.
void forceWindowsHighContrastForTesting(std::optional<bool> on) {
  forcedHighContrast = on ? (*on ? 1 : 0) : -1;
}

}  // namespace orlune
