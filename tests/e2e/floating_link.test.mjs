// The page and the floating player together in the real program under Xvfb with a window
// manager: the floating player shows what the page plays, its buttons drive the page, closing it
// switches it off for good, and the settings dialog brings it back and moves it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { sessionForFile, waitFor, buildDir } from "./x_session.mjs";
import { newHome, quit, libraryWithTones, storedPreferences, startDrawn } from "./orlune.mjs";

const shots = join(buildDir, "e2e-screenshots");
const session = sessionForFile();

const spots = { libraryButton: ["32", "200"], firstSongRow: ["174", "246"] };
const playerName = "^Orlune floating player";

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

// Any window of that name, shown or not, with its geometry.
function named(pattern) {
  const id = session.windows(pattern, { onlyVisible: false })[0];
  return id ? { id, ...session.windowInfo(id) } : undefined;
}

function moveAway() {
  session.run("xdotool", ["mousemove", "5", "990"]);
}

// Hovering expands the pill and maps its buttons; then the named one is clicked.
async function clickPlayerButton(pattern) {
  const button = await waitFor(() => {
    const pill = named(playerName);
    if (pill?.viewable) session.run("xdotool", ["mousemove", String(pill.x + pill.width / 2), String(pill.y + pill.height / 2)]);
    const found = named(pattern);
    return found?.viewable && found.width > 0 && found;
  }, `the floating player's button ${pattern}`, 30000, 300);
  session.run("xdotool", ["mousemove", String(button.x + button.width / 2), String(button.y + button.height / 2), "click", "1"]);
}

async function playFirstSong(window) {
  await waitFor(() => {
    session.run("xdotool", ["mousemove", "--window", window, ...spots.libraryButton, "click", "1"]);
    session.run("xdotool", ["mousemove", "--window", window, ...spots.firstSongRow, "click", "1"]);
    return mpris("status") === "Playing";
  }, "playback to start", 60000, 1000);
  moveAway();
}

// The settings dialog by keyboard: Control+comma opens it with the focus on "Done"; going
// backwards, WebKitGTK stops on the dialog itself and once outside the page before it wraps
// round to the last controls: Reset, then "Screen edge", then "Show across apps".
function settingsKeys(window, ...keys) {
  session.run("xdotool", ["windowactivate", "--sync", window]);
  session.run("xdotool", ["key", "--delay", "400", "ctrl+comma", ...keys]);
}

test("the floating player follows the page, drives it, stays closed once closed, and moves to the chosen edge", async () => {
  const home = newHome();
  libraryWithTones(home, ["Alpha", "Beta"]);
  let { app, window } = await startDrawn(session, home, join(shots, "link-start.png"));
  try {
    moveAway();
    await playFirstSong(window);
    const pill = await waitFor(() => {
      const found = named(`${playerName}: Alpha\\. Orlune tests$`);
      return found?.viewable && found;
    }, "the floating player showing the song", 30000, 100);
    assert.ok(pill.y < 100, `at the top edge: ${JSON.stringify(pill)}`);
    session.screenshot(join(shots, "link-top.png"));

    await clickPlayerButton("^Next song$");
    await waitFor(() => mpris("metadata", "title") === "Beta", "the page's next song");
    await waitFor(() => named(`${playerName}: Beta\\. Orlune tests$`), "the floating player's next song");
    await clickPlayerButton("^Pause$");
    await waitFor(() => mpris("status") === "Paused", "the page's audio to pause");

    moveAway();
    session.run("wmctrl", ["-i", "-c", named(playerName).id]);
    await waitFor(() => !named(playerName)?.viewable, "the floating player to close");
    await waitFor(() => /"floating":\{"enabled":false,"edge":"top"\}/.test(storedPreferences(home)), "the switch saved off");
  } finally {
    await quit(app);
  }

  ({ app, window } = await startDrawn(session, home, join(shots, "link-restart.png")));
  try {
    await playFirstSong(window);
    await waitFor(() => Number(mpris("position")) > 2, "a while of playback");
    assert.ok(!named(playerName)?.viewable, "still hidden after the restart");

    settingsKeys(window, "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space");
    const shown = await waitFor(() => {
      const found = named(`${playerName}: Alpha\\. Orlune tests$`);
      return found?.viewable && found;
    }, "the floating player back on", 30000, 200);
    assert.ok(shown.y < 100, "at the top edge again");
    // From "Show across apps" to "Screen edge", and its next choice: the right edge.
    session.run("xdotool", ["key", "--delay", "400", "Tab", "Down"]);
    const moved = await waitFor(() => {
      const found = named(playerName);
      return found?.viewable && found.x + found.width > session.width - 100 && found.y > 100 && found;
    }, "the floating player on the right edge", 30000, 200);
    session.screenshot(join(shots, "link-right.png"));
    assert.ok(moved.x > session.width / 2, JSON.stringify(moved));
  } finally {
    await quit(app);
  }
});
