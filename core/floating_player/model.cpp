/*
 * Decides when the floating player shows, expands, collapses and repaints, and returns those
 * decisions as effects for the caller to carry out. tick drives it: it settles the monitor, then
 * hover and expansion, then the new record, the animation and the layout, each stage building on
 * the earlier ones. escape, settingsChanged and displayChanged leave needsLayout set when the
 * geometry may change, and a later tick does the layout. After close, ticks do nothing until one
 * brings a null or disabled record.
 */
#include "core/floating_player/model.h"

#include <algorithm>
#include <limits>

namespace orlune {

// Finds the curve parameter t whose x equals the argument by up to seven Newton steps from t = x,
// then evaluates y there. Both control points have y = 1, so y shortens to 1 − (1 − t)³. For x =
// 0.5, t settles near 0.676 and the result is about 0.966.
double notchEaseOut(double x) {
  double t = x;
  for (int i = 0; i < 7; ++i) {
    const double u = 1 - t;
    const double slope = 3 * t * t * 0.68 + 6 * u * t * 0.09 + 3 * u * u * 0.23;
    if (slope < 0.00001) break;
    const double xt = t * t * t + 3 * u * t * t * 0.32 + 3 * u * u * t * 0.23;
    t = std::max(0.0, std::min(1.0, t - (xt - x) / slope));
  }
  const double u = 1 - t;
  return 1 - u * u * u;
}

namespace {

std::int64_t squaredDistance(const NotchRect& rect, NotchPoint point) {
  // The right edge is exclusive, hence the + 1: with right = 1920, a point at x = 1920 is 1 away,
  // not 0.
  const std::int64_t dx = point.x < rect.left     ? rect.left - point.x
                          : point.x >= rect.right ? point.x - rect.right + 1
                                                  : 0;
  const std::int64_t dy = point.y < rect.top       ? rect.top - point.y
                          : point.y >= rect.bottom ? point.y - rect.bottom + 1
                                                   : 0;
  return dx * dx + dy * dy;
}

const NotchMonitor* findMonitor(const std::vector<NotchMonitor>& monitors, std::int64_t id) {
  for (const NotchMonitor& monitor : monitors)
    if (monitor.id == id) return &monitor;
  return nullptr;
}

}  // namespace

std::int64_t notchMonitorNearest(const std::vector<NotchMonitor>& monitors, NotchPoint point) {
  std::int64_t best = 0;
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (const NotchMonitor& monitor : monitors) {
    const std::int64_t distance = squaredDistance(monitor.bounds, point);
    // The strict comparison lets the first monitor in the list win a tie.
    if (distance < bestDistance) best = monitor.id, bestDistance = distance;
  }
  return best;
}

std::int64_t notchMonitorNearestRect(const std::vector<NotchMonitor>& monitors, const NotchRect& rect) {
  std::int64_t best = 0;
  std::int64_t bestOverlap = 0;
  for (const NotchMonitor& monitor : monitors) {
    const NotchRect& b = monitor.bounds;
    // Widening before the subtraction keeps the difference and the area from overflowing 32 bits.
    // A zero or negative side means no overlap.
    const std::int64_t width = std::int64_t{std::min(b.right, rect.right)} - std::max(b.left, rect.left);
    const std::int64_t height = std::int64_t{std::min(b.bottom, rect.bottom)} - std::max(b.top, rect.top);
    if (width > 0 && height > 0 && width * height > bestOverlap)
      best = monitor.id, bestOverlap = width * height;
  }
  if (best != 0) return best;
  // Apart from every monitor: the one whose area comes closest to the window's.
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (const NotchMonitor& monitor : monitors) {
    const NotchRect& b = monitor.bounds;
    const std::int64_t dx = std::max<std::int64_t>(
        {0, std::int64_t{b.left} - rect.right + 1, std::int64_t{rect.left} - b.right + 1});
    const std::int64_t dy = std::max<std::int64_t>(
        {0, std::int64_t{b.top} - rect.bottom + 1, std::int64_t{rect.top} - b.bottom + 1});
    if (dx * dx + dy * dy < bestDistance) best = monitor.id, bestDistance = dx * dx + dy * dy;
  }
  return best;
}

NotchTexts notchTexts(const NotchState& state) {
  NotchTexts texts;
  texts.playLabel = state.playing ? "Pause" : "Play";
  texts.title = state.selected ? state.title : "Choose a song";
  texts.artist = state.selected ? state.artist : "Open Orlune to get started";
  texts.windowName = "Orlune floating player: " + texts.title + ". " + texts.artist;
  for (int i = 0; i < notchButtonCount; ++i) texts.enabled[i] = state.selected || i == notchCover;
  return texts;
}

NotchEffects NotchModel::tick(const NotchTickInput& input) {
  using namespace notch_timing;
  NotchEffects effects;
  const std::shared_ptr<const NotchState>& record = input.record;
  needsTicks = false;
  if (!record || !record->enabled) {
    // This is where closing is cleared, so the player can show again once a later record is
    // enabled. Clearing monitor makes that next showing pick its monitor from the cursor.
    closing = suppressHover = expanded = animating = false;
    progress = 0;
    monitor = 0;
    if (visible) {
      visible = false;
      effects.timerMs = idleIntervalMs;
      effects.hide = true;
    }
    return effects;
  }
  if (closing) return effects;
  needsTicks = true;  // until the end of this tick shows otherwise
  // Returning here, or below when no monitor is found, leaves needsTicks set, so the next tick
  // tries again.
  if (!input.cursor) return effects;
  const NotchPoint cursor = *input.cursor;
  std::int64_t chosen = monitor != 0 ? monitor : notchMonitorNearest(input.monitors, cursor);
  const NotchMonitor* info = findMonitor(input.monitors, chosen);
  if (!info && monitor != 0) {
    // The monitor went away without a display-change notice: move rather than stall.
    chosen = visible ? notchMonitorNearestRect(input.monitors, frame)
                     : notchMonitorNearest(input.monitors, cursor);
    info = findMonitor(input.monitors, chosen);
  }
  if (!info) return effects;
  const std::int32_t dpi = info->dpi > 0 ? info->dpi : notchDefaultDpi;

  const bool hover = visible && frame.contains(cursor.x, cursor.y);
  // Hover stays suppressed until the cursor is off the pill and the window is no longer active;
  // either one alone would expand it again at once.
  if (!hover && !input.foregroundIsOurs) suppressHover = false;
  const bool capture = input.captureIsOurs;
  if (capture) {
    // A held button freezes the animation: its start is moved to now and its origin to the current
    // progress, so it continues without a jump after release, over a fresh 180 ms.
    if (animating) animationFrom = progress, animationStart = input.nowNs;
  } else if ((hover || input.foregroundIsOurs) && !suppressHover) {
    leftAt.reset();
    setExpanded(true, !input.foregroundIsOurs, input.nowNs, effects);
  } else if (expanded) {
    if (!leftAt) leftAt = input.nowNs;
    // leftAt is the first tick that found the cursor gone. With ticks every 80 ms, those at 80 and
    // 160 ms wait and the one at 240 ms collapses the pill.
    if (input.nowNs - *leftAt >= collapseDelayNs) setExpanded(false, true, input.nowNs, effects);
  }

  const bool changed = !state || !(*record == *state);
  // Must be worked out before state, monitor, scale and work are overwritten below, or the
  // comparisons would find no difference.
  bool relayout = !visible || needsLayout || !state || state->edge != record->edge || chosen != monitor ||
                  dpi != scale || !(info->work == work);
  monitor = chosen;
  scale = dpi;
  work = info->work;

  if (changed) {
    state = record;
    if (coverPath != record->cover) {
      // Decoding is the platform's to run off the window's thread; the placeholder shows meanwhile.
      coverPath = record->cover;
      art.clear();
      if (!coverPath.empty()) effects.decodeCover = coverPath;
    }
    effects.textsChanged = true;
    effects.invalidateButtons.fill(true);
  }

  if (animating && !capture) {
    const double t = std::min(1.0, static_cast<double>(input.nowNs - animationStart) / animationNs);
    const double target = expanded ? 1 : 0;
    // Starting from animationFrom rather than 0 or 1 lets a reversal halfway continue from the
    // current width. Expanding from 0, 90 ms in gives t = 0.5 and progress of about 0.966.
    progress = animationFrom + (target - animationFrom) * notchEaseOut(t);
    if (t >= 1) {
      progress = target;
      animating = false;
      effects.timerMs = idleIntervalMs;
    }
    relayout = true;
  }
  if (relayout && !capture) {
    layoutNow(effects);
    needsLayout = false;
  }
  // Runs after the layout because it tests the cursor against the new shown and frame.
  updateHot(input.cursor, effects);
  if (relayout || changed) effects.invalidateWindow = true;
  // An expanded pill that is not the active window needs ticks to time its collapse; an active one
  // stays open without them.
  needsTicks = animating || capture || hover || (expanded && !input.foregroundIsOurs);
  return effects;
}

void NotchModel::setExpanded(bool expand, bool animate, std::int64_t nowNs, NotchEffects& effects) {
  using namespace notch_timing;
  // tick asks for the same state again and again while the cursor stays; without this return each
  // request would restart the animation.
  if (expanded == expand) return;
  expanded = expand;
  if (animate && animations && visible) {
    animationFrom = progress;
    animationStart = nowNs;
    animating = true;
    effects.timerMs = animationIntervalMs;
  } else {
    progress = expand ? 1 : 0;
    animating = false;
    needsLayout = true;
    effects.timerMs = idleIntervalMs;
  }
}

NotchEffects NotchModel::escape(std::int64_t nowNs) {
  NotchEffects effects;
  // Without this, the next tick would expand the pill again while the cursor is over it or the
  // window is active.
  suppressHover = true;
  setExpanded(false, false, nowNs, effects);
  return effects;
}

NotchEffects NotchModel::close() {
  NotchEffects effects;
  closing = true;
  visible = expanded = animating = false;
  progress = 0;
  effects.timerMs = notch_timing::idleIntervalMs;
  effects.hide = true;
  return effects;
}

NotchEffects NotchModel::settingsChanged(bool animationsOn, bool highContrastOn) {
  NotchEffects effects;
  animations = animationsOn;
  highContrast = highContrastOn;
  if (!animations) {
    animating = false;
    // An animation under way is cut short by jumping to its end state.
    progress = expanded ? 1 : 0;
    effects.timerMs = notch_timing::idleIntervalMs;
  }
  needsLayout = true;
  effects.invalidateWindow = true;
  effects.invalidateButtons.fill(true);
  return effects;
}

void NotchModel::displayChanged(const std::vector<NotchMonitor>& monitors) {
  // Setting 0 while hidden leaves the choice to the next tick, which uses the cursor.
  if (!findMonitor(monitors, monitor)) monitor = visible ? notchMonitorNearestRect(monitors, frame) : 0;
  needsLayout = true;
}

NotchEffects NotchModel::coverDecoded(const std::string& path, std::vector<std::uint32_t> pixels) {
  NotchEffects effects;
  // The record may have moved to another cover during decoding; the late result is then dropped.
  if (path != coverPath) return effects;
  art = std::move(pixels);
  effects.invalidateButtons[notchCover] = true;
  return effects;
}

std::string NotchModel::clickAction(int button) const {
  static const char* const actions[] = {"previous", "play", "next"};
  if (button == notchCover) return "open";
  if (button < 0 || button > notchNext || !state || !state->selected) return "";
  return actions[button];
}

void NotchModel::layoutNow(NotchEffects& effects) {
  shown = notchLayout(progress, scale, work, state ? state->edge : "top");
  frame = shown.frame;
  visible = true;
  effects.layout = shown;
  // fontScale starts at 0, so the first layout also asks for fonts.
  if (fontScale != scale) {
    effects.remakeFonts = true;
    fontScale = scale;
  }
}

void NotchModel::updateHot(const std::optional<NotchPoint>& cursor, NotchEffects& effects) {
  int found = -1;
  for (int i = 0; i < notchButtonCount && cursor && visible; ++i) {
    if (!shown.buttons[i].visible) continue;
    NotchRect rect = shown.buttons[i].rect;
    // Button rectangles are relative to the window and the cursor is in screen coordinates, so the
    // frame's origin is added.
    rect = {rect.left + frame.left, rect.top + frame.top, rect.right + frame.left, rect.bottom + frame.top};
    if (rect.contains(cursor->x, cursor->y)) found = i;
  }
  if (found == hot) return;
  if (hot >= 0) effects.invalidateButtons[hot] = true;
  if (found >= 0) effects.invalidateButtons[found] = true;
  hot = found;
}

}  // namespace orlune
