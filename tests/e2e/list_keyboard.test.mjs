// The library list from the keyboard in the real program under Xvfb: real key presses walk every
// song of a long list in order, and the trash and play buttons of a song deep in it act on that
// song. The page is watched through WebKitGTK's remote inspector; every key is a real one.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { sessionForFile, waitFor, buildDir } from "./x_session.mjs";
import { newHome, launch, quit } from "./orlune.mjs";
import { connectToPage, freePort, inspectorEnv } from "./page_inspector.mjs";

const shots = join(buildDir, "e2e-screenshots");
const session = sessionForFile();

const count = 150;
const names = Array.from({ length: count }, (_, index) => "Song " + String(index + 1).padStart(3, "0"));
const idOf = (position) => (position + 1).toString(16).padStart(64, "0");
const libraryButton = ["32", "200"];

// 150 songs in the library folder; their files hold any bytes (enough to list and remove them).
function longLibrary(home) {
  mkdirSync(home.library);
  const tracks = names.map((title, position) => {
    writeFileSync(join(home.library, idOf(position) + ".mp3"), "not really audio " + position);
    return { id: idOf(position), title, artist: "Artist " + title.slice(5), album: "", ext: ".mp3", art: "" };
  });
  writeFileSync(join(home.library, "library.json"), JSON.stringify(tracks));
}

// Real key presses, a few at a time, into the focused window.
function keys(window, ...names) {
  session.run("xdotool", ["windowactivate", "--sync", window]);
  for (let from = 0; from < names.length; from += 40) {
    session.run("xdotool", ["key", "--delay", "30", ...names.slice(from, from + 40)]);
  }
}

// Every control that takes the focus is logged in the page: its label, its row's place and size,
// the song its row shows, and whether it is whole in the view.
const logFocus = `(() => {
  window.focusLog = [];
  document.addEventListener("focusin", (event) => {
    const active = event.target;
    const row = active.closest("#tracks .track-row");
    const view = document.querySelector("main").getBoundingClientRect();
    const box = active.getBoundingClientRect();
    focusLog.push({
      label: active.getAttribute("aria-label") || active.id,
      place: row && Number(row.getAttribute("aria-posinset")),
      size: row && Number(row.getAttribute("aria-setsize")),
      title: row && row.querySelector("strong").textContent,
      inView: box.height > 0 && box.top >= view.top && box.bottom <= view.bottom,
    });
  });
})()`;

async function focusLogAfter(page, length) {
  await waitFor(async () => (await page.evaluate("focusLog.length")) >= length, `${length} focus changes`, 60000);
  return page.evaluate("focusLog.splice(0)");
}

test("real Tab presses walk every song's controls in order, and a deep song's buttons act on it", async (t) => {
  const home = newHome();
  longLibrary(home);
  const port = await freePort();
  const app = launch(session, home, { env: inspectorEnv(port) });
  t.after(() => quit(app));
  const page = await connectToPage(port, "orlune://app/index.html");
  t.after(() => page.close());
  const window = await waitFor(() => session.windows("^Orlune$")[0], "the main window", 60000);
  await waitFor(async () => {
    session.run("xdotool", ["mousemove", "--window", window, ...libraryButton, "click", "1"]);
    return (await page.evaluate(`document.getElementById("track-count").textContent`)) === "150 songs";
  }, "the library's songs", 60000, 1000);
  session.run("xdotool", ["windowactivate", "--sync", window]);
  await page.evaluate(`document.getElementById("new-playlist").focus()`);
  await page.evaluate(logFocus);

  // Forward through both controls of every song, then out of the list.
  keys(window, ...Array(2 * count + 1).fill("Tab"));
  const forward = await focusLogAfter(page, 2 * count + 1);
  const expected = names.flatMap((title) => ["Play " + title, "Remove " + title]);
  assert.deepEqual(forward.slice(0, 2 * count).map((entry) => entry.label), expected);
  forward.slice(0, 2 * count).forEach((entry, step) => {
    const title = names[step >> 1];
    assert.deepEqual(entry, { label: expected[step], place: (step >> 1) + 1, size: count, title, inView: true }, `Tab ${step + 1}`);
  });
  assert.equal(forward[2 * count].place, null, "the last Tab leaves the list");
  // And back: Shift+Tab returns to the last song's trash button and walks up the list.
  keys(window, ...Array(40).fill("shift+Tab"));
  const backward = await focusLogAfter(page, 40);
  assert.deepEqual(backward.map((entry) => entry.label), expected.slice(-40).reverse());
  assert.ok(backward.every((entry) => entry.inView && entry.size === count), "each one in view: " + JSON.stringify(backward.filter((entry) => !entry.inView || entry.size !== count)) + JSON.stringify(forward.at(-1)));
  session.screenshot(join(shots, "list-keyboard-focus.png"));

  // The trash button of Song 120: End, then up the list, then Tab from Play to Remove.
  const deep = 119;
  keys(window, "End", ...Array(count - 1 - deep).fill("Up"), "Tab");
  await waitFor(async () => (await page.evaluate("document.activeElement.getAttribute('aria-label')")) === "Remove Song 120", "the deep trash button");
  keys(window, "Return");
  await waitFor(() => page.evaluate(`document.getElementById("remove-confirm").open`), "the remove dialog");
  assert.equal(await page.evaluate(`document.getElementById("remove-song").textContent`), "Song 120 by Artist 120");
  await waitFor(async () => {
    session.screenshot(join(shots, "list-keyboard-remove-dialog.png"));
    return page.evaluate(`document.getAnimations().every((animation) => animation.playState !== "running")`);
  }, "the dialog to settle");
  page.evaluate("focusLog.splice(0)");
  keys(window, "Tab", "Return");
  const index = join(home.library, "library.json");
  await waitFor(() => !existsSync(join(home.library, idOf(deep) + ".mp3")), "the song's file to go", 30000);
  await waitFor(() => JSON.parse(readFileSync(index, "utf8")).length === count - 1, "the index to lose it", 30000);
  assert.deepEqual(
    JSON.parse(readFileSync(index, "utf8")).map((track) => track.title),
    names.filter((_, position) => position !== deep),
  );
  for (const position of [deep - 1, deep + 1]) assert.ok(existsSync(join(home.library, idOf(position) + ".mp3")), names[position]);
  // The focus goes to the song that took its place, and Enter on its Play button plays that one.
  await waitFor(async () => (await page.evaluate("document.activeElement.getAttribute('aria-label')")) === "Remove Song 121", "the focus on the next song");
  keys(window, "shift+Tab", "Return");
  await waitFor(async () => (await page.evaluate("selected && selected.title")) === "Song 121", "Song 121 to be chosen");
  assert.equal(await page.evaluate("queue.length"), count - 1);
  assert.deepEqual(
    await page.evaluate(`(() => {
      const list = document.getElementById("tracks");
      const rows = Array.from(list.querySelectorAll(".track-row"));
      return [list.getAttribute("role"), rows.every((row) => row.getAttribute("role") === "listitem" && row.getAttribute("aria-setsize") === "149")];
    })()`),
    ["list", true],
  );
});
