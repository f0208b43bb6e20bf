// Playlists in the real program: made through the deck's button and kept through an abrupt end.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { XSession, sessionForFile, waitFor, buildDir } from "./x_session.mjs";
import { newHome, quit, libraryWithTones, storedPreferences, startDrawn } from "./orlune.mjs";

const shots = join(buildDir, "e2e-screenshots");
const session = sessionForFile();

// Where the page's controls are, relative to the window, at its first size of 1190 × 800.
const spots = {
  libraryButton: ["32", "200"],
  firstSongRow: ["174", "246"],
  addToPlaylist: ["292", "749"],
  pickerNewPlaylist: ["594", "429"],
  playAll: ["960", "95"],
  volumeFill: ["1040", "761"],
  editorCreate: ["480", "482"],
  selector: ["557", "176"],
  firstSongCover: ["156", "248"],
  collectionCover: ["159", "134"],
};

function colourOf(window, [x, y]) {
  const area = session.windowInfo(window);
  const shot = session.screenshot(join(shots, "playlists-probe.png"));
  return XSession.pixel(shot, area.x + Number(x), area.y + Number(y));
}

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

function click(window, spot) {
  session.run("xdotool", ["mousemove", "--window", window, ...spot, "click", "1"]);
}

// The program ends at once, as on a power cut: nothing of it gets a chance to tidy up.
async function killHard(app) {
  if (app.exitCode !== null) return;
  app.kill("SIGKILL");
  await app.exited;
}

test("a playlist made through the deck's button, with the playing song, outlasts SIGKILL right after", async () => {
  const home = newHome();
  const [alpha] = libraryWithTones(home, ["Alpha", "Beta"]);
  let alphaCover;
  let { app, window } = await startDrawn(session, home, join(shots, "playlists-start.png"));
  try {
    await waitFor(() => {
      click(window, spots.libraryButton);
      click(window, spots.firstSongRow);
      return mpris("status") === "Playing";
    }, "playback to start", 60000, 1000);
    await waitFor(() => mpris("metadata", "title") === "Alpha", "the first song", 30000, 300);
    alphaCover = colourOf(window, spots.firstSongCover);
    // A dialog dims the page behind it: the volume slider's fill, for one.
    const bright = colourOf(window, spots.volumeFill);
    const primary = colourOf(window, spots.playAll);
    click(window, spots.addToPlaylist);
    await waitFor(() => colourOf(window, spots.pickerNewPlaylist) === primary, "the picker", 30000, 300);
    session.screenshot(join(shots, "playlists-picker-real.png"));
    // Its "New playlist" opens the editor with the name field focused; Return creates.
    click(window, spots.pickerNewPlaylist);
    await waitFor(() => colourOf(window, spots.editorCreate) === primary, "the editor", 30000, 300);
    session.screenshot(join(shots, "playlists-editor-real.png"));
    session.run("xdotool", ["type", "--delay", "40", "Road trip"]);
    session.run("xdotool", ["key", "Return"]);
    // The editor closes in the same step that stores the playlist.
    await waitFor(() => colourOf(window, spots.volumeFill) === bright, "the playlist to be made", 30000, 100);
  } finally {
    await killHard(app);
  }

  ({ app, window } = await startDrawn(session, home, join(shots, "playlists-restarted.png")));
  try {
    // The library opens on "All tracks"; choosing the playlist by keyboard in the selector's
    // menu shows it, with the cover of its song.
    await waitFor(() => {
      click(window, spots.libraryButton);
      return colourOf(window, spots.firstSongCover) === alphaCover;
    }, "the library after the restart", 60000, 1000);
    await waitFor(() => {
      click(window, spots.selector);
      session.run("xdotool", ["key", "Down", "Return"]);
      return colourOf(window, spots.collectionCover) === alphaCover;
    }, "the playlist in the selector", 30000, 1000);
    session.screenshot(join(shots, "playlists-after-kill.png"));
    assert.match(storedPreferences(home), new RegExp(`"name":"Road trip","tracks":\\["${alpha.id}"\\]`));
  } finally {
    await quit(app);
  }
});
