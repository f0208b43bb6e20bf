/*
 * Decodes desktop settings from two places: the resource text on the root window gives the dpi,
 * and the XSETTINGS manager's binary block gives animations and theme. The block is walked by one
 * forward-only cursor that checks the remaining length before it reads, so a failed read ends the
 * walk and the entries already stored remain. readDesktopSettings starts from the defaults and
 * overrides just what it finds in a usable form.
 */
#include "platform/linux/floating_player/x11_settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace orlune {

namespace {

// Reads the XSETTINGS block's numbers in the byte order it declares.
class SettingsReader {
 public:
  // Holds a reference, so the string must outlive the reader.
  explicit SettingsReader(const std::string& bytes)
      : bytes(bytes), bigEndian(!bytes.empty() && bytes[0] == 1) {}

  bool skip(std::size_t count) {
    // The position never passes the end, so this subtraction cannot wrap, while at + count could
    // for a huge count.
    if (bytes.size() - at < count) return false;
    at += count;
    return true;
  }
  bool number(std::uint32_t& out, int size) {
    if (bytes.size() - at < static_cast<std::size_t>(size)) return false;
    out = 0;
    for (int i = 0; i < size; ++i) {
      // Bytes 01 02 read as 258 in big-endian order and 513 in little-endian.
      const std::uint32_t byte = static_cast<unsigned char>(bytes[at + (bigEndian ? i : size - 1 - i)]);
      out = (out << 8) | byte;
    }
    at += size;
    return true;
  }
  bool text(std::string& out, std::size_t length) {
    if (bytes.size() - at < length) return false;
    out = bytes.substr(at, length);
    // Text is padded to a multiple of 4: length 5 skips 3 more bytes, length 8 none.
    return skip(length) && skip((4 - length % 4) % 4);
  }

 private:
  const std::string& bytes;
  const bool bigEndian;
  std::size_t at = 0;
};

bool readOne(SettingsReader& reader, std::map<std::string, XSettingValue>& out) {
  std::uint32_t type = 0, nameLength = 0, serial = 0;
  std::string name;
  if (!reader.number(type, 1) || !reader.skip(1) || !reader.number(nameLength, 2) ||
      !reader.text(name, nameLength) || !reader.number(serial, 4))
    return false;
  if (type == 0) {
    std::uint32_t value = 0;
    if (!reader.number(value, 4)) return false;
    out[name] = static_cast<std::int32_t>(value);
  } else if (type == 1) {
    std::uint32_t length = 0;
    std::string value;
    if (!reader.number(length, 4) || !reader.text(value, length)) return false;
    out[name] = value;
  } else if (type == 2) {
    // A colour is four 16-bit values; its 8 bytes are passed over so that the next setting is read
    // from its start.
    if (!reader.skip(8)) return false;
  } else {
    // The length of an unknown type's value can't be told, so the next setting can't be located.
    return false;
  }
  return true;
}

// Only text is lowered, so part must already be in lower case.
bool containsNoCase(std::string text, const std::string& part) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find(part) != std::string::npos;
}

// A high-contrast theme is dark on light unless it is an inverse one.
NotchSystemColours systemColours(bool inverse) {
  NotchSystemColours light;
  if (!inverse) return light;
  return {{0, 0, 0}, {255, 255, 255}, {26, 235, 255}, {63, 242, 63}, {0, 0, 0}, {255, 255, 255}};
}

}  // namespace

std::map<std::string, XSettingValue> parseXSettings(const std::string& bytes) {
  std::map<std::string, XSettingValue> out;
  SettingsReader reader(bytes);
  std::uint32_t serial = 0, count = 0;
  if (!reader.skip(4) || !reader.number(serial, 4) || !reader.number(count, 4)) return out;
  for (std::uint32_t i = 0; i < count; ++i)
    if (!readOne(reader, out)) break;
  return out;
}

std::int32_t xftDpi(const std::string& resources) {
  std::istringstream lines(resources);
  std::string line;
  std::int32_t dpi = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("Xft.dpi:", 0) != 0) continue;
    const double value = std::strtod(line.c_str() + 8, nullptr);
    // A later usable line replaces an earlier one, and a value out of range leaves it: 143.6 and
    // then 5 gives 144.
    if (value >= 24 && value <= 960) dpi = static_cast<std::int32_t>(std::lround(value));
  }
  return dpi;
}

DesktopSettings readDesktopSettings(Display* display, const X11Atoms& atoms, Window& settingsOwner) {
  DesktopSettings settings;
  const Window root = DefaultRootWindow(display);
  if (const auto resources = readBytes(display, root, atoms.resourceManager))
    if (const std::int32_t dpi = xftDpi(*resources)) settings.dpi = dpi;

  settingsOwner = XGetSelectionOwner(display, atoms.xsettingsSelection);
  if (settingsOwner == None) return settings;
  // Selected before the block is read, so that a change made in between still arrives as an event.
  XSelectInput(display, settingsOwner, PropertyChangeMask | StructureNotifyMask);
  const auto block = readBytes(display, settingsOwner, atoms.xsettingsSettings);
  if (!block) return settings;
  const auto values = parseXSettings(*block);
  if (const auto found = values.find("Gtk/EnableAnimations"); found != values.end())
    if (const auto* on = std::get_if<std::int32_t>(&found->second)) settings.animations = *on != 0;
  if (const auto found = values.find("Net/ThemeName"); found != values.end())
    if (const auto* theme = std::get_if<std::string>(&found->second)) {
      settings.highContrast = containsNoCase(*theme, "highcontrast");
      settings.system = systemColours(containsNoCase(*theme, "inverse"));
    }
  return settings;
}

}  // namespace orlune
