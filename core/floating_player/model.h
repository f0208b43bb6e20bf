#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/floating_player/geometry.h"
#include "core/floating_player/layout.h"
#include "core/floating_player/publisher.h"

namespace orlune {

namespace notch_timing {
inline constexpr std::int32_t idleIntervalMs = 80;
inline constexpr std::int32_t animationIntervalMs = 16;
inline constexpr std::int64_t animationNs = 180'000'000;
inline constexpr std::int64_t collapseDelayNs = 200'000'000;
}  // namespace notch_timing

// The cubic Bézier ease-out with control points (0.23, 1) and (0.32, 1): y for x in [0, 1].
double notchEaseOut(double x);

// One monitor as the windowing system reports it. Its id is stable while other monitors come and
// go (never a position in the list); id 0 means "none".
struct NotchMonitor {
  std::int64_t id = 0;
  NotchRect bounds;
  NotchRect work;
  std::int32_t dpi = notchDefaultDpi;
};

// The monitor containing point, else the nearest one; 0 when there are none.
std::int64_t notchMonitorNearest(const std::vector<NotchMonitor>& monitors, NotchPoint point);

// The monitor that shares the most area with rect, else the one nearest to it; 0 when there are
// none.
std::int64_t notchMonitorNearestRect(const std::vector<NotchMonitor>& monitors, const NotchRect& rect);

// What one tick sees of the windowing system.
struct NotchTickInput {
  std::shared_ptr<const NotchState> record;  // the published record, or null
  std::optional<NotchPoint> cursor;          // none when it could not be read
  std::vector<NotchMonitor> monitors;
  bool foregroundIsOurs = false;  // the floating player is the active window
  bool captureIsOurs = false;     // a pointer button is held down on one of its windows
  std::int64_t nowNs = 0;         // monotonic clock
};

// What the platform must do after a model step, in this order.
struct NotchEffects {
  bool hide = false;                       // unmap the window
  std::optional<std::int32_t> timerMs;     // the new timer interval
  bool textsChanged = false;               // apply texts() and the buttons' enabled states
  std::optional<NotchLayout> layout;       // move, shape and show the window and its controls
  bool remakeFonts = false;                // the label fonts are for another DPI
  std::optional<std::string> decodeCover;  // decode this cover apart, then call coverDecoded
  bool invalidateWindow = false;           // repaint everything
  std::array<bool, notchButtonCount> invalidateButtons{};
};

// The texts and button states that follow from the shown record.
struct NotchTexts {
  std::string playLabel;   // "Play" or "Pause": the play button's accessible name
  std::string title;       // title label
  std::string artist;      // artist label
  std::string windowName;  // the window's accessible name
  std::array<bool, notchButtonCount> enabled{};
};

NotchTexts notchTexts(const NotchState& state);

// The floating player's decisions: hover, expansion, animation and layout, over explicit inputs.
// Invariants: 0 ≤ progress ≤ 1; `animating` only while visible with animations on; the timer is
// at the animation interval exactly while `animating`.
class NotchModel {
 public:
  std::shared_ptr<const NotchState> state;  // the record shown; null before the first
  std::string coverPath;                    // the path whose pixels are in art
  std::vector<std::uint32_t> art;           // 160 × 160 cover pixels, or empty
  bool visible = false;
  bool expanded = false;
  bool closing = false;
  std::int64_t monitor = 0;  // 0: choose again from the cursor
  int hot = -1;              // the button under the cursor, or -1
  std::int32_t fontScale = 0;
  std::int32_t scale = notchDefaultDpi;
  NotchRect frame;
  NotchRect work;
  NotchLayout shown;  // the last layout applied
  double progress = 0;
  double animationFrom = 0;
  std::int64_t animationStart = 0;
  std::optional<std::int64_t> leftAt;
  bool animating = false;
  bool needsLayout = false;
  bool animations = true;
  bool highContrast = false;
  bool suppressHover = false;
  // The next change may come from the clock or from a cursor the window gets no event for (an
  // animation, the delay before collapsing, the cursor over the pill): the timer must keep
  // running. Otherwise only a new record, a window event or a setting can change anything.
  bool needsTicks = false;

  // One timer tick.
  NotchEffects tick(const NotchTickInput& input);
  void setExpanded(bool expand, bool animate, std::int64_t nowNs, NotchEffects& effects);
  // Escape: collapse at once and ignore hover until the cursor has left.
  NotchEffects escape(std::int64_t nowNs);
  // A close request: hide until a disabled record arrives.
  NotchEffects close();
  // The system's animation or high-contrast setting may have changed.
  NotchEffects settingsChanged(bool animationsOn, bool highContrastOn);
  // The display configuration changed: stay on the same monitor while it is there; once it has
  // gone, move to the monitor nearest to the window (from the cursor when it is not shown).
  void displayChanged(const std::vector<NotchMonitor>& monitors);
  // The action of a click on button, or empty: "previous", "play", "next", or "open" for the cover.
  std::string clickAction(int button) const;
  // The pixels of a cover decoded apart; kept only while path is still the one to show.
  NotchEffects coverDecoded(const std::string& path, std::vector<std::uint32_t> pixels);

 private:
  void layoutNow(NotchEffects& effects);
  void updateHot(const std::optional<NotchPoint>& cursor, NotchEffects& effects);
};

}  // namespace orlune
