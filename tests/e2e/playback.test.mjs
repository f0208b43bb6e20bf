// Playback in the real program under Xvfb, watched and driven from outside: the deck's buttons
// by pointer, the desktop's media controls over MPRIS, the page's storage on disk.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { sessionForFile, waitFor, sleep, buildDir } from "./x_session.mjs";
import { newHome, quit, libraryWithTones, storedPreferences, startDrawn } from "./orlune.mjs";

const shots = join(buildDir, "e2e-screenshots");
const session = sessionForFile();

// Where the page's controls are, relative to the window, at its first size of 1190 × 800.
const spots = {
  libraryButton: ["32", "200"],
  firstSongRow: ["174", "246"],
  shuffle: ["622", "749"],
  previous: ["653", "749"],
  play: ["688", "749"],
  next: ["723", "749"],
  repeat: ["754", "749"],
};

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

function click(window, spot) {
  session.run("xdotool", ["mousemove", "--window", window, ...spot, "click", "1"]);
}

function waitTitle(title, what = `the song "${title}"`) {
  return waitFor(() => mpris("metadata", "title") === title, what, 30000, 300);
}

test("a library track plays, skips, shuffles, repeats and answers the desktop's media controls, and is back after a restart", async () => {
  const home = newHome();
  const tracks = libraryWithTones(home, ["Alpha", "Beta", "Gamma"]);
  let { app, window } = await startDrawn(session, home, join(shots, "playback-start.png"));
  try {
    await waitFor(() => {
      click(window, spots.libraryButton);
      click(window, spots.firstSongRow);
      return mpris("status") === "Playing";
    }, "playback to start", 60000, 1000);
    await waitTitle("Alpha");
    assert.equal(mpris("metadata", "artist"), "Orlune tests");
    const artUrl = mpris("metadata", "mpris:artUrl");
    assert.match(artUrl, new RegExp(`^http://127\\.0\\.0\\.1:\\d+/(?:[0-9a-f]+/)?local/cover/${tracks[0].id}$`));
    const cover = await fetch(artUrl);
    assert.equal(cover.status, 200, "another program can open the cover");
    assert.equal(cover.headers.get("content-type"), "image/png");
    await waitFor(() => Number(mpris("position")) > 1, "the time to advance");
    session.screenshot(join(shots, "playback-playing.png"));

    // The desktop's media keys.
    mpris("next");
    await waitTitle("Beta");
    mpris("play-pause");
    await waitFor(() => mpris("status") === "Paused", "the pause");
    mpris("play-pause");
    await waitFor(() => mpris("status") === "Playing", "playing again");
    mpris("position", "12");
    await waitFor(() => Number(mpris("position")) >= 12, "the seek to land");

    // The deck's own buttons.
    click(window, spots.play);
    await waitFor(() => mpris("status") === "Paused", "the deck's pause");
    session.screenshot(join(shots, "playback-paused.png"));
    click(window, spots.play);
    await waitFor(() => mpris("status") === "Playing", "the deck's play");
    click(window, spots.next);
    await waitTitle("Gamma");
    click(window, spots.previous);
    await waitTitle("Beta");

    // Repeat on: the end of the last song goes round to the first.
    click(window, spots.repeat);
    click(window, spots.next);
    await waitTitle("Gamma");
    // A seek asked for before the song has loaded is lost, so it is asked again until it lands.
    await waitFor(async () => {
      if (mpris("metadata", "title") === "Gamma") mpris("position", "29");
      for (let waited = 0; waited < 10 && mpris("metadata", "title") !== "Alpha"; waited++) await sleep(500);
      return mpris("metadata", "title") === "Alpha";
    }, "the first song after the end of the last", 60000, 0);
    await waitFor(() => mpris("status") === "Playing", "playing after the wrap");
    click(window, spots.shuffle);
    mpris("position", "7");
    await waitFor(() => Number(mpris("position")) >= 7, "the last seek before the restart");
    // The web process writes the page's storage to disk in the background.
    const playhead = new RegExp(`"id":"${tracks[0].id}","position":([7-9]|[12]\\d)`);
    await waitFor(() => {
      const stored = storedPreferences(home);
      return /"shuffle":true,"repeat":true/.test(stored) && playhead.test(stored);
    }, "shuffle, repeat and the playhead on disk");
  } finally {
    await quit(app);
  }

  ({ app, window } = await startDrawn(session, home, join(shots, "playback-restart.png")));
  try {
    // The restored song is selected but not playing; the deck's play button resumes it.
    await waitFor(async () => {
      click(window, spots.play);
      for (let waited = 0; waited < 20 && mpris("status") !== "Playing"; waited++) await sleep(500);
      return mpris("status") === "Playing";
    }, "the restored song to play", 60000, 0);
    assert.equal(mpris("metadata", "title"), "Alpha");
    assert.ok(Number(mpris("position")) >= 7, `resumed at ${mpris("position")}`);
  } finally {
    await quit(app);
  }
});
