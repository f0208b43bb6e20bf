/*
 * Asks Windows for what the floating player adapts to: motion and contrast settings, system
 * colours, and monitors with their scaling. The settings reader updates the caller's record in
 * place, while the monitor reader fills a fresh list through an enumeration callback, which asks
 * for each DPI in turn. Two converters turn colours and text into the forms Win32 takes.
 */
#include "platform/windows/floating_player/windows_system.h"

namespace orlune {

namespace {

NotchColour systemColour(int index) {
  const COLORREF colour = GetSysColor(index);
  return {GetRValue(colour), GetGValue(colour), GetBValue(colour)};
}

// GetDpiForMonitor lives in shcore.dll, which older systems lack: it is looked up by name, once,
// from the system directory only.
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);

// A failed lookup is remembered as null too and not tried again. The module is never freed, which
// keeps the returned pointer valid.
GetDpiForMonitorFunction getDpiForMonitor() {
  static const GetDpiForMonitorFunction function = [] {
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!shcore) return GetDpiForMonitorFunction{};
    return reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  return function;
}

BOOL CALLBACK addMonitor(HMONITOR handle, HDC, LPRECT, LPARAM list) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  // TRUE continues the enumeration, so a monitor that cannot be queried is left out without losing
  // the rest.
  if (!GetMonitorInfoW(handle, &info)) return TRUE;
  NotchMonitor monitor;
  monitor.id = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(handle));
  monitor.bounds = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
  monitor.work = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
  monitor.dpi = windowsMonitorDpi(handle);
  reinterpret_cast<std::vector<NotchMonitor>*>(list)->push_back(monitor);
  return TRUE;
}

}  // namespace

void readWindowsNotchSettings(WindowsNotchSettings& settings) {
  BOOL animations = TRUE;
  if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
    settings.animations = animations != FALSE;
  HIGHCONTRASTW contrast{};
  contrast.cbSize = sizeof contrast;
  if (SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0))
    settings.highContrast = (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
  // The colours are read on every call, whether or not high contrast is on.
  NotchSystemColours& colours = settings.colours;
  colours.window = systemColour(COLOR_WINDOW);
  colours.windowText = systemColour(COLOR_WINDOWTEXT);
  colours.highlight = systemColour(COLOR_HIGHLIGHT);
  colours.grayText = systemColour(COLOR_GRAYTEXT);
  colours.buttonFace = systemColour(COLOR_BTNFACE);
  colours.buttonText = systemColour(COLOR_BTNTEXT);
}

std::int32_t windowsMonitorDpi(HMONITOR monitor) {
  const GetDpiForMonitorFunction function = getDpiForMonitor();
  UINT x = 0, y = 0;
  constexpr int effectiveDpi = 0;  // MDT_EFFECTIVE_DPI
  // At 150% scaling x is 144; y is not used.
  if (!function || FAILED(function(monitor, effectiveDpi, &x, &y)) || x == 0) return notchDefaultDpi;
  return static_cast<std::int32_t>(x);
}

std::vector<NotchMonitor> readWindowsMonitors() {
  std::vector<NotchMonitor> monitors;
  // The enumeration ends before this call returns, so the callback's pointer to the local list
  // stays valid.
  EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&monitors));
  return monitors;
}

COLORREF colourRef(const NotchColour& colour) { return RGB(colour.red, colour.green, colour.blue); }

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  // This first call only measures. With the length given, no terminator is counted: the two bytes
  // of "é" give size 1.
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace orlune
