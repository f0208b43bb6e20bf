#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/floating_player/model.h"
#include "core/floating_player/paint.h"

namespace orlune {

// The two system settings the floating player honours, and the system colours that replace its
// own in high contrast.
struct WindowsNotchSettings {
  bool animations = true;
  bool highContrast = false;
  NotchSystemColours colours;
};

// Reads the settings again; a setting whose query fails keeps its previous value.
void readWindowsNotchSettings(WindowsNotchSettings& settings);

// Every monitor with its work area and effective DPI; its id is its handle.
std::vector<NotchMonitor> readWindowsMonitors();

// The monitor's effective DPI, or 96 where the system cannot tell (no shcore.dll, no
// GetDpiForMonitor, a failed call, or 0).
std::int32_t windowsMonitorDpi(HMONITOR monitor);

COLORREF colourRef(const NotchColour& colour);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring wide(const std::string& text);

}  // namespace orlune
