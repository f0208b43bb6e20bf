#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "core/floating_player/paint.h"
#include "platform/linux/floating_player/x11_display.h"

namespace orlune {

// The desktop settings the floating player follows.
struct DesktopSettings {
  std::int32_t dpi = 96;      // Xft.dpi, else 96
  bool animations = true;     // Gtk/EnableAnimations
  bool highContrast = false;  // a HighContrast theme (Net/ThemeName)
  NotchSystemColours system;  // the colours a high-contrast theme stands for
  bool operator==(const DesktopSettings& other) const {
    return dpi == other.dpi && animations == other.animations && highContrast == other.highContrast;
  }
};

using XSettingValue = std::variant<std::int32_t, std::string>;

// Decodes the _XSETTINGS_SETTINGS property (integers and strings; colours are skipped). A
// malformed block gives what was read before the fault.
std::map<std::string, XSettingValue> parseXSettings(const std::string& bytes);

// Xft.dpi from the RESOURCE_MANAGER text, or 0 when missing or unusable.
std::int32_t xftDpi(const std::string& resources);

// Reads the settings from the root window's resources and the XSETTINGS manager, and makes sure
// changes to either arrive as PropertyNotify events. settingsOwner receives the manager's window.
DesktopSettings readDesktopSettings(Display* display, const X11Atoms& atoms, Window& settingsOwner);

}  // namespace orlune
