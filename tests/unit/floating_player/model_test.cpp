/*
 * Exercises the state machine behind the floating player with hand-made ticks. A tick carries the
 * published record, cursor, monitors, foreground and capture flags and the time; the model updates
 * its state and returns effects such as a new layout, a timer interval or buttons to redraw, and
 * the tests check both. Time comes from the input, so a clock is moved by hand instead of
 * sleeping. State carries over between ticks, so the order of calls within a test matters: many
 * begin with the cursor away to show the collapsed pill and then change one input.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/floating_player/model.h"

namespace orlune {
namespace {

// Model time is in nanoseconds; multiplying by this lets the tests write milliseconds.
constexpr std::int64_t ms = 1'000'000;

// An enabled record with a song selected, which is what the last flag stands for. The model
// receives records as shared pointers to const, so a test changes the record by replacing the
// whole object.
std::shared_ptr<const NotchState> song(bool playing = false, std::string edge = "top",
                                       std::string cover = "") {
  return std::make_shared<const NotchState>(
      NotchState{std::move(edge), "Song", "Artist", std::move(cover), true, playing, true});
}

std::shared_ptr<const NotchState> noSong() {
  return std::make_shared<const NotchState>(NotchState{"top", "Orlune", "", "", true, false, false});
}

std::shared_ptr<const NotchState> disabled() {
  return std::make_shared<const NotchState>(NotchState{"top", "Orlune", "", "", false, false, false});
}

const NotchPoint away{5, 500};
// This point lies inside both the collapsed frame (904 to 1016 across, 8 to 68 down) and the
// expanded one (780 to 1140), so the cursor stays on the pill while it grows. That holds for the
// top edge at 96 DPI.
const NotchPoint onPill{960, 30};

// Drives a model as the window's timer would.
struct Driver {
  NotchModel model;
  std::shared_ptr<const NotchState> record = song();
  std::int64_t now = 1000 * ms;
  std::int32_t dpi = 96;
  bool foreground = false;
  bool capture = false;

  // Moves the clock forward first and then ticks, so advance is the time since the previous tick.
  // The flags and the record keep their values until a test changes them.
  NotchEffects tick(NotchPoint cursor, std::int64_t advance = 80 * ms) {
    now += advance;
    NotchTickInput input;
    input.record = record;
    input.cursor = cursor;
    // The work area is 40 pixels shorter than the monitor, which shows in layouts at the bottom
    // edge: they end at 1040 − 8 = 1032, not at 1072.
    input.monitors = {{1, {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, dpi}};
    input.foregroundIsOurs = foreground;
    input.captureIsOurs = capture;
    input.nowNs = now;
    return model.tick(input);
  }
};

TEST(NotchEaseOut, FollowsTheCurve) {
  const std::pair<double, double> samples[] = {{0, 0},       {0.1, 0.398},  {0.25, 0.775},
                                               {0.5, 0.966}, {0.75, 0.997}, {1, 1}};
  for (auto [x, y] : samples) EXPECT_NEAR(notchEaseOut(x), y, 0.0005) << x;
  // The end points must be exact, since other tests compare a finished progress with 1 by plain
  // equality.
  EXPECT_EQ(notchEaseOut(0), 0);
  EXPECT_EQ(notchEaseOut(1), 1);
}

TEST(NotchTick, NoRecordOrDisabledKeepsTheWindowHidden) {
  Driver d;
  d.record = nullptr;
  NotchEffects effects = d.tick(onPill);
  EXPECT_FALSE(effects.layout);
  EXPECT_FALSE(d.model.visible);
  d.record = disabled();
  effects = d.tick(onPill);
  EXPECT_FALSE(effects.layout);
  EXPECT_FALSE(effects.hide);  // never shown, nothing to hide
}

TEST(NotchTick, FirstEnabledRecordShowsCollapsedOnTop) {
  Driver d;
  const NotchEffects effects = d.tick(away);
  ASSERT_TRUE(effects.layout);
  EXPECT_EQ(effects.layout->frame, (NotchRect{904, 8, 1016, 68}));
  EXPECT_TRUE(d.model.visible);
  EXPECT_TRUE(effects.textsChanged);
  EXPECT_TRUE(effects.remakeFonts);
  EXPECT_TRUE(effects.invalidateWindow);
  // A tick that changes nothing lays out and invalidates nothing.
  const NotchEffects quiet = d.tick(away);
  EXPECT_FALSE(quiet.layout);
  EXPECT_FALSE(quiet.invalidateWindow);
  EXPECT_FALSE(quiet.textsChanged);
  EXPECT_EQ(quiet.invalidateButtons, (std::array<bool, 4>{}));
  EXPECT_FALSE(quiet.timerMs);
}

TEST(NotchTick, HoverExpandsWithA180MsAnimation) {
  // The tick that first sees the cursor on the pill starts the animation at its own time. 90 ms
  // later half of the 180 ms has passed, so the width is 112 + round(248 × 0.966) = 352, and after
  // another 90 ms progress is exactly 1. The timer asks for 16 ms while the animation runs and
  // returns to 80 ms when it ends.
  Driver d;
  d.tick(away);
  NotchEffects effects = d.tick(onPill);
  EXPECT_TRUE(d.model.expanded);
  EXPECT_TRUE(d.model.animating);
  EXPECT_EQ(effects.timerMs, 16);
  effects = d.tick(onPill, 90 * ms);
  EXPECT_NEAR(d.model.progress, notchEaseOut(0.5), 1e-9);
  ASSERT_TRUE(effects.layout);
  EXPECT_EQ(effects.layout->frame.width(), 112 + roundHalfAway(248 * notchEaseOut(0.5)));
  effects = d.tick(onPill, 90 * ms);
  EXPECT_EQ(d.model.progress, 1);
  EXPECT_FALSE(d.model.animating);
  EXPECT_EQ(effects.timerMs, 80);
  ASSERT_TRUE(effects.layout);
  EXPECT_EQ(effects.layout->frame, (NotchRect{780, 8, 1140, 68}));
}

TEST(NotchTick, LeavingCollapsesOnlyAfter200Ms) {
  Driver d;
  // Without animation progress jumps straight to 0 or 1, so the collapse delay is the one thing
  // timed here.
  d.model.animations = false;
  d.tick(away);
  d.tick(onPill);
  ASSERT_EQ(d.model.progress, 1);
  // This tick starts the wait, and 150 ms later it is still running. Returning to the pill cancels
  // it: had the first wait gone on, 150 + 30 + 10 + 199 = 389 ms would have collapsed the pill
  // long before the check below. The second wait starts at the 10 ms tick and ends at exactly 199
  // + 1 = 200 ms.
  d.tick(away, 16 * ms);
  d.tick(away, 150 * ms);
  EXPECT_TRUE(d.model.expanded);
  d.tick(onPill, 30 * ms);  // back within the delay
  d.tick(away, 10 * ms);
  d.tick(away, 199 * ms);
  EXPECT_TRUE(d.model.expanded);
  const NotchEffects effects = d.tick(away, 1 * ms);
  EXPECT_FALSE(d.model.expanded);
  EXPECT_EQ(d.model.progress, 0);
  ASSERT_TRUE(effects.layout);
  EXPECT_EQ(effects.layout->frame.width(), 112);
}

// The window sleeps between events unless the next change can come from the clock or from a
// cursor it is not told about: every step of a hover, leave and collapse says which.
TEST(NotchTick, AsksForTicksOnlyWhileTheClockOrTheCursorCanChangeSomething) {
  Driver d;
  d.record = disabled();
  d.tick(away);
  EXPECT_FALSE(d.model.needsTicks) << "hidden";
  d.record = song();
  d.tick(away);
  EXPECT_FALSE(d.model.needsTicks) << "shown, collapsed, cursor away";
  d.tick(onPill);
  EXPECT_TRUE(d.model.needsTicks) << "expanding";
  d.tick(onPill, 200 * ms);
  ASSERT_EQ(d.model.progress, 1);
  EXPECT_TRUE(d.model.needsTicks) << "cursor on the pill";
  d.tick(away);
  EXPECT_TRUE(d.model.needsTicks) << "waiting to collapse";
  // The first of these ticks completes the 200 ms wait and starts the collapse; the second is past
  // the 180 ms animation and finishes it.
  d.tick(away, 200 * ms);
  d.tick(away, 200 * ms);
  ASSERT_EQ(d.model.progress, 0);
  EXPECT_FALSE(d.model.needsTicks) << "collapsed again";
  d.foreground = true;
  d.tick(away);
  ASSERT_TRUE(d.model.expanded);
  EXPECT_FALSE(d.model.needsTicks) << "expanded in the foreground: focus changes are events";
  d.foreground = false;
  d.capture = true;
  d.tick(away);
  EXPECT_TRUE(d.model.needsTicks) << "button held";
  d.capture = false;
  d.model.close();
  d.tick(onPill);
  EXPECT_FALSE(d.model.needsTicks) << "closed by the user";
}

// While the mouse is captured neither time nor the cursor moves the animation. Here it stops after
// 45 of 180 ms, at about 0.775, and two ticks of 500 ms leave it there.
TEST(NotchTick, CaptureFreezesTheAnimation) {
  Driver d;
  d.tick(away);
  d.tick(onPill);
  d.tick(onPill, 45 * ms);
  const double frozen = d.model.progress;
  ASSERT_GT(frozen, 0);
  d.capture = true;
  NotchEffects effects = d.tick(away, 500 * ms);
  EXPECT_EQ(d.model.progress, frozen);
  EXPECT_FALSE(effects.layout);
  EXPECT_TRUE(d.model.expanded);
  d.tick(away, 500 * ms);
  EXPECT_EQ(d.model.progress, frozen);
  d.capture = false;
  d.foreground = true;  // the press made the floating player the foreground window
  effects = d.tick(away, 90 * ms);
  // After release the animation runs on from the frozen value over a fresh 180 ms, counted from
  // the last captured tick. Half way through that is 0.775 + 0.225 × 0.966 ≈ 0.992. If the
  // captured time counted, this tick would already be at 1.
  EXPECT_NEAR(d.model.progress, frozen + (1 - frozen) * notchEaseOut(0.5), 1e-9);
  d.tick(away, 90 * ms);
  EXPECT_EQ(d.model.progress, 1);
}

// Becoming the foreground window expands a collapsed pill at once even with animations on, and the
// cursor being away does not collapse it, however long it lasts. The 200 ms wait starts with the
// first tick after the foreground is lost.
TEST(NotchTick, ForegroundKeepsItExpandedWithoutAnimation) {
  Driver d;
  d.tick(away);
  d.foreground = true;
  const NotchEffects effects = d.tick(away);
  EXPECT_EQ(d.model.progress, 1);
  EXPECT_FALSE(d.model.animating);
  ASSERT_TRUE(effects.layout);
  EXPECT_EQ(effects.layout->frame.width(), 360);
  d.tick(away, 5000 * ms);
  EXPECT_TRUE(d.model.expanded);
  d.foreground = false;
  d.tick(away);
  d.tick(away, 200 * ms);
  EXPECT_FALSE(d.model.expanded);
}

// Escape collapses at once and sets suppressHover; otherwise a cursor still resting on the pill
// would expand it again on the next tick. The flag is cleared by a tick with the cursor off the
// pill, after which hovering works as before.
TEST(NotchTick, EscapeSuppressesHoverUntilTheCursorLeaves) {
  Driver d;
  d.model.animations = false;
  d.tick(away);
  d.tick(onPill);
  ASSERT_TRUE(d.model.expanded);
  d.foreground = true;
  NotchEffects effects = d.model.escape(d.now);
  EXPECT_EQ(d.model.progress, 0);
  EXPECT_EQ(effects.timerMs, 80);
  d.foreground = false;  // focus went back to the previous window
  d.tick(onPill);
  d.tick(onPill);
  EXPECT_FALSE(d.model.expanded);
  d.tick(away);
  EXPECT_FALSE(d.model.suppressHover);
  d.tick(onPill);
  EXPECT_TRUE(d.model.expanded);
}

// A cursor off the pill is not enough to clear suppressHover while the window is still in the
// foreground. Without this the foreground rule would expand the pill again right after Escape.
TEST(NotchTick, EscapeStaysSuppressedWhileInTheForeground) {
  Driver d;
  d.tick(away);
  d.foreground = true;
  d.tick(away);
  d.model.escape(d.now);
  d.tick(away);
  EXPECT_TRUE(d.model.suppressHover);
  EXPECT_FALSE(d.model.expanded);
}

// Closing by the user is remembered in closing, so further enabled records, which arrive with each
// change of song or playback, do not bring the pill back. A disabled record clears it, and the
// next enabled one shows the pill again.
TEST(NotchTick, CloseHidesUntilADisabledRecord) {
  Driver d;
  d.tick(away);
  const NotchEffects closed = d.model.close();
  EXPECT_TRUE(closed.hide);
  EXPECT_FALSE(d.model.visible);
  EXPECT_FALSE(d.tick(onPill).layout);
  d.record = song(true);  // enabled again without a disabled record first: stays hidden
  EXPECT_FALSE(d.tick(onPill).layout);
  d.record = disabled();
  d.tick(onPill);
  EXPECT_FALSE(d.model.closing);
  d.record = song();
  const NotchEffects effects = d.tick(away);
  ASSERT_TRUE(effects.layout);
  EXPECT_TRUE(d.model.visible);
}

// Disabling does not adopt the disabled record: state still holds the last one shown. The monitor
// goes back to 0, meaning none, so that the next showing chooses one afresh.
TEST(NotchTick, DisablingHidesAndForgetsTheMonitor) {
  Driver d;
  d.tick(away);
  d.record = disabled();
  const NotchEffects effects = d.tick(away);
  EXPECT_TRUE(effects.hide);
  EXPECT_EQ(effects.timerMs, 80);
  EXPECT_EQ(d.model.monitor, 0);
  EXPECT_TRUE(d.model.state->enabled);  // the shown record stays
}

// Covers are decoded apart from the window's thread: a new cover only asks for a decode, shows
// the placeholder meanwhile, and takes the pixels only while they are still for the cover shown.
TEST(NotchTick, ANewCoverIsDecodedApart) {
  Driver d;
  d.record = song(false, "top", "/covers/a.png");
  NotchEffects effects = d.tick(away);
  EXPECT_EQ(effects.decodeCover, "/covers/a.png");
  EXPECT_TRUE(d.model.art.empty());
  effects = d.model.coverDecoded("/covers/a.png", {1, 2, 3});
  EXPECT_TRUE(effects.invalidateButtons[notchCover]);
  EXPECT_EQ(d.model.art, (std::vector<std::uint32_t>{1, 2, 3}));

  d.record = song(false, "top", "/covers/b.png");
  effects = d.tick(away);
  EXPECT_EQ(effects.decodeCover, "/covers/b.png");
  EXPECT_TRUE(d.model.art.empty()) << "the last song's cover is not shown for this one";
  effects = d.model.coverDecoded("/covers/a.png", {4, 5, 6});  // late
  EXPECT_FALSE(effects.invalidateButtons[notchCover]);
  EXPECT_TRUE(d.model.art.empty());

  // With no cover there is nothing to decode, so no request is made even though the cover changed.
  d.record = song(false, "top", "");
  EXPECT_FALSE(d.tick(away).decodeCover);
}

// The cover path is the same in both records, so the pixels already held are kept and just the
// texts and the window are refreshed. Clearing art on any new record would show the placeholder at
// each play or pause.
TEST(NotchTick, PlayingChangeRelabelsWithoutDecodingAgain) {
  Driver d;
  d.record = song(false, "top", "/nonexistent/cover.png");
  d.tick(away);
  d.model.art = {1, 2, 3};  // marks the decoded block
  d.record = song(true, "top", "/nonexistent/cover.png");
  const NotchEffects effects = d.tick(away);
  EXPECT_TRUE(effects.textsChanged);
  EXPECT_TRUE(effects.invalidateWindow);
  EXPECT_FALSE(effects.layout);
  EXPECT_FALSE(effects.decodeCover);
  EXPECT_EQ(notchTexts(*d.model.state).playLabel, "Pause");
  EXPECT_EQ(d.model.art, (std::vector<std::uint32_t>{1, 2, 3}));
}

TEST(NotchTick, EdgeAndDpiChangesLayOutAgain) {
  Driver d;
  d.tick(away);
  d.record = song(false, "bottom");
  NotchEffects effects = d.tick(away);
  ASSERT_TRUE(effects.layout);
  // The work area ends at 1040, so the bottom edge is 1040 − 8 = 1032 and the top 1032 − 60 = 972.
  // Fonts depend on the DPI and not on the edge, hence no remake until the DPI changes below.
  EXPECT_EQ(effects.layout->frame, (NotchRect{904, 972, 1016, 1032}));
  EXPECT_FALSE(effects.remakeFonts);
  d.dpi = 144;
  effects = d.tick(away);
  ASSERT_TRUE(effects.layout);
  EXPECT_TRUE(effects.remakeFonts);
  EXPECT_EQ(effects.layout->frame.height(), 90);
}

TEST(NotchTick, EdgeChangeDuringCaptureWaitsForALaterLayout) {
  Driver d;
  d.tick(away);
  d.capture = true;
  d.record = song(false, "left");
  // The pill does not move while a button is held, but the new record is still taken over. The
  // later tick compares edges, finds no difference and lays out nothing; it takes another cause,
  // here the DPI, to place the pill at the new edge. At 120 DPI the margin of 8 becomes 10.
  EXPECT_FALSE(d.tick(away).layout);
  d.capture = false;
  EXPECT_FALSE(d.tick(away).layout);  // the state already carries the new edge
  d.dpi = 120;
  ASSERT_TRUE(d.tick(away).layout);
  EXPECT_EQ(d.model.frame.left, 10);
}

TEST(NotchTick, AnimationsOffMakesChangesImmediate) {
  Driver d;
  d.tick(away);
  d.tick(onPill);
  ASSERT_TRUE(d.model.animating);
  // The arguments are animations and high contrast. Switching animations off in mid-course jumps
  // to the target, here 1, and the frame for it follows with the layout of the next tick.
  const NotchEffects effects = d.model.settingsChanged(false, true);
  EXPECT_FALSE(d.model.animating);
  EXPECT_EQ(d.model.progress, 1);
  EXPECT_EQ(effects.timerMs, 80);
  EXPECT_TRUE(effects.invalidateWindow);
  EXPECT_TRUE(d.model.highContrast);
  EXPECT_TRUE(d.tick(onPill).layout);
}

// When the cursor moves between buttons, the one it leaves and the one it enters are both redrawn,
// or the old highlight would remain. The window as a whole is not invalidated. The cursor at x =
// 1070 is 290 within the window, and at 1110 it is 330.
TEST(NotchTick, HotButtonFollowsTheCursor) {
  Driver d;
  d.tick(away);
  d.tick(onPill);
  d.tick(onPill, 200 * ms);
  // Expanded at (780, 8): play at 270..310, next at 312..352 relative to the window.
  NotchEffects effects = d.tick({780 + 290, 30});
  EXPECT_EQ(d.model.hot, notchPlay);
  EXPECT_TRUE(effects.invalidateButtons[notchPlay]);
  effects = d.tick({780 + 330, 30});
  EXPECT_EQ(d.model.hot, notchNext);
  EXPECT_TRUE(effects.invalidateButtons[notchPlay]);
  EXPECT_TRUE(effects.invalidateButtons[notchNext]);
  EXPECT_FALSE(effects.invalidateWindow);
}

// With no song selected the record's own title is replaced by a prompt, and just the cover stays
// enabled, in line with clickAction below, which then answers "open" for the cover and nothing for
// next.
TEST(NotchTexts, FollowTheRecord) {
  const NotchTexts none = notchTexts(*noSong());
  EXPECT_EQ(none.title, "Choose a song");
  EXPECT_EQ(none.artist, "Open Orlune to get started");
  EXPECT_EQ(none.playLabel, "Play");
  EXPECT_EQ(none.enabled, (std::array<bool, 4>{false, false, false, true}));
  EXPECT_EQ(none.windowName, "Orlune floating player: Choose a song. Open Orlune to get started");
  const NotchTexts some = notchTexts(*song(true));
  EXPECT_EQ(some.title, "Song");
  EXPECT_EQ(some.artist, "Artist");
  EXPECT_EQ(some.playLabel, "Pause");
  EXPECT_EQ(some.enabled, (std::array<bool, 4>{true, true, true, true}));
  EXPECT_EQ(some.windowName, "Orlune floating player: Song. Artist");
}

// An empty string means no action. It is the answer for a button that needs a song when none is
// selected, and for an index that is no button, such as 7.
TEST(NotchClick, ActionsNeedASelectedSong) {
  Driver d;
  d.record = noSong();
  d.tick(away);
  EXPECT_EQ(d.model.clickAction(notchNext), "");
  EXPECT_EQ(d.model.clickAction(notchCover), "open");
  d.record = song();
  d.tick(away);
  EXPECT_EQ(d.model.clickAction(notchPrevious), "previous");
  EXPECT_EQ(d.model.clickAction(notchPlay), "play");
  EXPECT_EQ(d.model.clickAction(notchNext), "next");
  EXPECT_EQ(d.model.clickAction(7), "");
}

TEST(NotchTick, StaysOnItsMonitorAndChoosesAgainWhenItVanishes) {
  Driver d;
  d.tick(away);
  EXPECT_EQ(d.model.monitor, 1);
  // The id is not in the tick's list, so the model picks a monitor again and lays out even though
  // record and cursor are unchanged.
  d.model.monitor = 9;  // a monitor the system no longer reports
  const NotchEffects effects = d.tick(away);
  EXPECT_EQ(d.model.monitor, 1);
  EXPECT_TRUE(effects.layout);
  NotchTickInput none;
  none.record = d.record;
  none.cursor = away;
  EXPECT_FALSE(d.model.tick(none).layout);  // no monitors at all: nothing to do
}

// Three monitors side by side, named as RandR names them (ids are the names' atoms).
const NotchMonitor leftMonitor{301, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}, 96};
const NotchMonitor middleMonitor{302, {1920, 0, 3840, 1080}, {1920, 0, 3840, 1080}, 96};
const NotchMonitor rightMonitor{303, {3840, 0, 5760, 1080}, {3840, 0, 5760, 1080}, 96};

// The pill sits on the middle monitor, at x 2824 to 2936.
TEST(NotchDisplayChange, KeepsItsMonitorByIdentityAndMovesToTheNearestOnceItHasGone) {
  const NotchMonitor overlapping{304, {2500, 0, 4420, 1080}, {2500, 0, 4420, 1080}, 96};
  const NotchMonitor close{305, {3000, 0, 4920, 1080}, {3000, 0, 4920, 1080}, 96};
  struct Case {
    const char* name;
    std::vector<NotchMonitor> after;
    NotchPoint cursor;
    std::int64_t expected;
  };
  // Distances are taken from the pill at 2824 to 2936. Monitor 305 starts at 3000, 64 away,
  // against 2824 − 1920 = 904 to the left monitor, so it wins. Monitor 306 starts at 4000, 1064
  // away, so there the left one wins although the cursor is on 306.
  const Case cases[] = {
      // The cursor is on the left monitor each time: the window, not the cursor, decides.
      {"its monitor vanished, another overlaps the window", {leftMonitor, overlapping}, {100, 500}, 304},
      {"its monitor vanished, none overlaps the window", {leftMonitor, close}, {100, 500}, 305},
      {"its monitor vanished, the other one is nearer",
       {leftMonitor, {306, {4000, 0, 5920, 1080}, {}, 96}},
       {4500, 500},
       301},
      // Its monitor is now first in the list: the pill stays on it whatever the cursor does.
      {"another monitor vanished", {middleMonitor, rightMonitor}, {4000, 500}, 302},
  };
  for (const Case& c : cases) {
    NotchModel model;
    NotchTickInput input;
    input.record = song();
    input.cursor = NotchPoint{2000, 500};
    input.monitors = {leftMonitor, middleMonitor, rightMonitor};
    input.nowNs = 1000 * ms;
    model.tick(input);
    ASSERT_EQ(model.monitor, 302) << c.name;
    // The change is reported before the next tick, while the model still has the frame from the
    // old arrangement to measure from. A layout is required even in the last case, where the
    // monitor stays the same, so a display change makes the next tick lay out again.
    model.displayChanged(c.after);
    input.monitors = c.after;
    input.cursor = c.cursor;
    input.nowNs += 80 * ms;
    const NotchEffects effects = model.tick(input);
    EXPECT_EQ(model.monitor, c.expected) << c.name;
    ASSERT_TRUE(effects.layout) << c.name;
    // Dereferencing the result relies on the expected id being in the case's list, so a new case
    // must keep to that.
    const NotchMonitor& expected = *std::find_if(c.after.begin(), c.after.end(),
                                                 [&](const NotchMonitor& m) { return m.id == c.expected; });
    EXPECT_EQ(effects.layout->frame.top, 8) << c.name;
    EXPECT_EQ((effects.layout->frame.left + effects.layout->frame.right) / 2,
              (expected.work.left + expected.work.right) / 2)
        << c.name;
  }
}

// Nothing has been shown, so there is no window position to measure from. The vanished monitor is
// reset to 0 and the choice is left to a later tick.
TEST(NotchDisplayChange, AHiddenPillChoosesFromTheCursor) {
  NotchModel model;
  model.monitor = 302;
  model.displayChanged({leftMonitor, rightMonitor});
  EXPECT_EQ(model.monitor, 0);
}

// The largest overlap decides first, then the distance. A window at 1850 to 1962 has 70 columns on
// the first monitor and 42 on the second, so the first wins; at 1900 to 2012 it is 20 against 92.
// The work areas are left empty, so the monitor bounds must be what is measured. An empty list
// gives 0.
TEST(NotchMonitors, NearestToTheWindow) {
  const std::vector<NotchMonitor> monitors = {{1, {0, 0, 1920, 1080}, {}, 96},
                                              {2, {1920, 0, 3840, 1080}, {}, 144}};
  EXPECT_EQ(notchMonitorNearestRect(monitors, NotchRect{1800, 8, 1912, 68}), 1);
  EXPECT_EQ(notchMonitorNearestRect(monitors, NotchRect{1850, 8, 1962, 68}), 1);  // more of it on the first
  EXPECT_EQ(notchMonitorNearestRect(monitors, NotchRect{1900, 8, 2012, 68}), 2);
  EXPECT_EQ(notchMonitorNearestRect(monitors, NotchRect{5000, 2000, 5112, 2060}), 2);
  EXPECT_EQ(notchMonitorNearestRect(monitors, NotchRect{-500, -80, -388, -20}), 1);
  EXPECT_EQ(notchMonitorNearestRect({}, NotchRect{0, 0, 10, 10}), 0);
}

TEST(NotchMonitors, NearestToThePoint) {
  const std::vector<NotchMonitor> monitors = {{1, {0, 0, 1920, 1080}, {}, 96},
                                              {2, {1920, 0, 3840, 1080}, {}, 144}};
  EXPECT_EQ(notchMonitorNearest(monitors, {100, 100}), 1);
  EXPECT_EQ(notchMonitorNearest(monitors, {2000, 100}), 2);
  EXPECT_EQ(notchMonitorNearest(monitors, {5000, -50}), 2);
  EXPECT_EQ(notchMonitorNearest({}, {0, 0}), 0);
}

}  // namespace
}  // namespace orlune
