// "Add music" through the bridge: the test answers the open dialog, the real back end imports.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {writeFile} from "node:fs/promises";
import path from "node:path";
import {openPage, tempFolder} from "./support.mjs";

async function addMusic(page, shell, answer) {
  await shell.post("dialog", answer);
  await page.click("#add-music");
  await page.waitForFunction(() => !document.getElementById("add-music").disabled);
  return page.textContent("#status");
}

test("added, duplicate and failed files become one notice and the list shows the new song", async (t) => {
  const {page, shell, problems} = await openPage(t);
  const folder = await tempFolder("orlune-music-");
  const song = path.join(folder, "Morning Tone.WAV");
  execFileSync("sox", ["-n", "-r", "8000", "-c", "1", song, "synth", "1", "sine", "440"]);
  const notes = path.join(folder, "notes.txt");
  await writeFile(notes, "not audio");
  await page.click("#nav-library");

  assert.equal(await addMusic(page, shell, [song]), "Added 1 song");
  assert.match(await page.textContent("#tracks"), /Morning Tone/);
  assert.equal(await addMusic(page, shell, [song, notes]), "Already in library: 1 · Could not import: 1");

  const {dialogs} = await shell.state();
  assert.deepEqual(dialogs[0], {
    title: "Add music to Orlune",
    filters: [{name: "Audio files", patterns: ["*.mp3", "*.m4a", "*.wav", "*.flac", "*.ogg", "*.aac"]}],
  });
  assert.deepEqual(problems, []);
});

test("a cancelled dialog leaves the status line alone; a failing one reports it", async (t) => {
  const {page, shell} = await openPage(t);
  await page.click("#nav-library");
  assert.equal(await addMusic(page, shell, "cancel"), "");
  assert.equal(await addMusic(page, shell, "fail"), "Orlune could not add the selected files.");
});
