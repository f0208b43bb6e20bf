// Playback in the real program under Xvfb, watched and driven from outside: the deck's buttons
// by pointer, the desktop's media controls over MPRIS, the page's storage on disk.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { XSession, waitFor, sleep, buildDir } from "./x_session.mjs";
import { newHome, launch, quit } from "./orlune.mjs";

const shots = join(buildDir, "e2e-screenshots");
let session;

before(async () => {
  session = await new XSession().start();
});

after(async () => {
  await session?.stop();
});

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

// Tones of different pitch (so different ids) in the library, one with a cover.
function libraryWithTones(home, titles) {
  mkdirSync(home.library);
  const tracks = titles.map((title, index) => {
    const wav = join(home.home, "tone.wav");
    const made = spawnSync("sox", ["-n", "-r", "22050", "-c", "1", wav, "synth", "30", "sine", String(330 + 60 * index)]);
    assert.equal(made.status, 0, "sox makes the fixture");
    const bytes = readFileSync(wav);
    const id = createHash("sha256").update(bytes).digest("hex");
    writeFileSync(join(home.library, `${id}.wav`), bytes);
    let art = "";
    if (index === 0) {
      spawnSync("convert", ["-size", "64x64", "xc:#c04020", `png:${join(home.library, `${id}.cover`)}`]);
      art = "image/png";
    }
    return { id, title, artist: "Orlune tests", album: "Tones", ext: ".wav", art };
  });
  writeFileSync(join(home.library, "library.json"), JSON.stringify(tracks, null, 2));
  return tracks;
}

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

function click(window, spot) {
  session.run("xdotool", ["mousemove", "--window", window, ...spot, "click", "1"]);
}

function waitTitle(title, what = `the song "${title}"`) {
  return waitFor(() => mpris("metadata", "title") === title, what, 30000, 300);
}

// The page's saved preferences, read from its storage on disk (text is stored as UTF-16).
function storedPreferences(home) {
  const folder = join(home.data, "orlune", "localstorage");
  let text = "";
  for (const name of readdirSync(folder)) {
    try {
      text += readFileSync(join(folder, name)).toString("latin1").replaceAll("\0", "");
    } catch {
      // The web process may be folding its log into the database right now.
    }
  }
  return text;
}

// Starts the program and waits until the page has drawn something in its window.
async function startProgram(home, name) {
  const app = launch(session, home);
  const window = await waitFor(() => session.windows("^Orlune$")[0], "the main window", 60000);
  const area = session.windowInfo(window);
  await waitFor(() => {
    const shot = session.screenshot(join(shots, name));
    return XSession.colours(shot, area.x, area.y, area.width, area.height) > 1;
  }, "the page to be drawn", 60000, 300);
  return { app, window };
}

test("a library track plays, skips, shuffles, repeats and answers the desktop's media controls, and is back after a restart", async () => {
  const home = newHome();
  const tracks = libraryWithTones(home, ["Alpha", "Beta", "Gamma"]);
  let { app, window } = await startProgram(home, "playback-start.png");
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
    await sleep(1500); // a whole second of playback writes the playhead record
  } finally {
    await quit(app);
  }
  await waitFor(() => /"shuffle":true,"repeat":true/.test(storedPreferences(home)), "shuffle and repeat on disk", 10000);

  ({ app, window } = await startProgram(home, "playback-restart.png"));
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
