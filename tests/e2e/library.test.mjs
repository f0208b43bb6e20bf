// The library view in the real program under Xvfb: searching as you type, and removing a song
// with its file through the remove dialog.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { XSession, sessionForFile, waitFor, sleep, buildDir } from "./x_session.mjs";
import { newHome, launch, quit, libraryWithTones } from "./orlune.mjs";
import { connectToPage, freePort, inspectorEnv } from "./page_inspector.mjs";

const shots = join(buildDir, "e2e-screenshots");
const session = sessionForFile();

// Where the page's controls are, relative to the window, at its first size of 1190 × 800.
const spots = {
  libraryButton: ["32", "200"],
  search: ["980", "33"],
  firstRowWhileSearching: ["300", "185"],
  firstRowRemove: ["1136", "240"],
  removeSong: ["460", "488"],
};

// The tones differ in length: the length tells the system's media controls which one plays.
const seconds = (index) => 20 + 3 * index;

async function startWithLibrary(home) {
  const app = launch(session, home);
  const id = await waitFor(() => session.windows("^Orlune$")[0], "the main window", 60000);
  // The library lists its songs once the page has loaded it.
  await waitFor(() => {
    session.run("xdotool", ["mousemove", "--window", id, ...spots.libraryButton, "click", "1"]);
    const shot = session.screenshot(join(shots, "library-loading.png"));
    const window = session.windowInfo(id);
    return XSession.colours(shot, window.x + 100, window.y + 215, 900, 60) > 20;
  }, "the library's rows", 60000, 1000);
  return { app, id };
}

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

test("the search narrows the library as you type, typing errors and all", async () => {
  const home = newHome();
  libraryWithTones(home, ["Alpha Tone", "Beta Tone", "Gamma Tone"], { seconds });
  const { app, id } = await startWithLibrary(home);
  try {
    session.screenshot(join(shots, "library-covers.png"));
    session.run("xdotool", ["mousemove", "--window", id, ...spots.search, "click", "1"]);
    session.run("xdotool", ["type", "--delay", "120", "gama"]);
    await sleep(1000);
    session.screenshot(join(shots, "library-search.png"));
    // The first row is the one song that matches (the third); playing it shows which it is.
    await waitFor(() => {
      session.run("xdotool", ["mousemove", "--window", id, ...spots.firstRowWhileSearching, "click", "1"]);
      return mpris("metadata", "mpris:length") === String(seconds(2) * 1e6);
    }, "the matching song to play", 60000, 1000);
  } finally {
    await quit(app);
  }
});

test("the remove dialog removes a song and its file from the library folder", async () => {
  const home = newHome();
  const [first, second] = libraryWithTones(home, ["Alpha Tone", "Beta Tone"], { seconds });
  const { app, id } = await startWithLibrary(home);
  const index = join(home.library, "library.json");
  try {
    session.run("xdotool", ["mousemove", "--window", id, ...spots.firstRowRemove, "click", "1"]);
    await sleep(1000);
    session.screenshot(join(shots, "remove-dialog.png"));
    await waitFor(() => {
      session.run("xdotool", ["mousemove", "--window", id, ...spots.removeSong, "click", "1"]);
      return !existsSync(join(home.library, `${first.id}.wav`));
    }, "the song's file to go", 30000, 1000);
    assert.equal(existsSync(join(home.library, `${first.id}.cover`)), false, "its cover goes too");
    assert.deepEqual(JSON.parse(readFileSync(index, "utf8")).map((track) => track.title), ["Beta Tone"]);
    assert.ok(existsSync(join(home.library, `${second.id}.wav`)));
    await sleep(1000);
    session.screenshot(join(shots, "after-remove.png"));
  } finally {
    await quit(app);
  }
});

// Where the file chooser's own controls are, relative to its window, as GTK lays it out here.
const chooserSpots = { home: ["57", "59"], firstFolder: ["306", "83"] };

test("a folder's worth of songs chosen in the real file chooser shows its progress while it is added", async (t) => {
  const home = newHome();
  const count = 24;
  const album = join(home.home, "Album");
  mkdirSync(album);
  for (let index = 0; index < count; index++) {
    const wav = join(album, `Tone ${String(index + 1).padStart(2, "0")}.wav`);
    const made = spawnSync("sox", ["-n", "-r", "44100", "-c", "2", wav, "synth", "40", "sine", String(300 + 10 * index)]);
    assert.equal(made.status, 0, "sox makes the fixture");
  }
  const port = await freePort();
  const app = launch(session, home, { env: inspectorEnv(port) });
  t.after(() => quit(app));
  const page = await connectToPage(port, "orlune://app/index.html");
  t.after(() => page.close());
  // Every text the status line shows, and whether "Add music" could be pressed meanwhile.
  await page.evaluate(`(() => {
    window.shownStatus = [];
    new MutationObserver(() => shownStatus.push([document.getElementById("status").textContent,
      document.getElementById("add-music").disabled])).observe(document.getElementById("status"), {childList: true, characterData: true, subtree: true});
  })()`);

  const id = await waitFor(() => session.windows("^Orlune$")[0], "the main window", 60000);
  const chooser = await waitFor(() => {
    session.run("xdotool", ["mousemove", "--window", id, ...spots.libraryButton, "click", "1"]);
    session.run("xdotool", ["mousemove", "--window", id, "1096", "103", "click", "1"]);
    return session.windows("^Add music to Orlune$")[0];
  }, "the file chooser", 30000, 1000);
  const index = join(home.library, "library.json");
  // Home in the side bar lists the home folder, whose first entry is "Album"; a double click
  // opens it, and Ctrl+A in its list chooses every file.
  await waitFor(async () => {
    if (session.windows("^Add music to Orlune$").length > 0) {
      session.run("xdotool", ["mousemove", "--window", chooser, ...chooserSpots.home, "click", "1"]);
      await sleep(1000);
      session.run("xdotool", ["mousemove", "--window", chooser, ...chooserSpots.firstFolder, "click", "--repeat", "2", "1"]);
      await sleep(1000);
      session.run("xdotool", ["mousemove", "--window", chooser, ...chooserSpots.firstFolder, "click", "1"]);
      session.run("xdotool", ["key", "ctrl+a"]);
      await sleep(300);
      session.screenshot(join(shots, "file-chooser-album.png"));
      session.run("xdotool", ["key", "Return"]);
    }
    for (let waited = 0; waited < 20 && !existsSync(index); waited++) await sleep(500);
    return existsSync(index);
  }, "the import to save the library", 120000, 0);

  await waitFor(async () => (await page.evaluate("shownStatus.at(-1)?.[0]")) === `Added ${count} songs`, "the final notice", 60000);
  const shown = await page.evaluate("shownStatus");
  const progress = shown.filter(([text]) => text.startsWith("Adding "));
  assert.ok(progress.length > 0, `progress shown: ${JSON.stringify(shown)}`);
  for (const [text, disabled] of progress) {
    assert.match(text, new RegExp(`^Adding \\d+ of ${count} songs…$`));
    assert.equal(disabled, true, "Add music stays disabled while the import runs");
  }
  assert.equal(JSON.parse(readFileSync(index, "utf8")).length, count);
});
