// A paused song whose connection the media server closed for idleness plays on when the user
// comes back: the browser asks again with a range.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {createHash} from "node:crypto";
import {readFile, rename, rm, writeFile} from "node:fs/promises";
import path from "node:path";
import {openPage, tempFolder} from "./support.mjs";

// Ten minutes of CD-quality sound (about 100 MB): more than the browser buffers ahead, so its
// connection stays open, idle, while the song is paused.
async function longSongLibrary(t) {
  const folder = await tempFolder("orlune-library-");
  t.after(() => rm(folder, {recursive: true, force: true}));
  const wave = path.join(folder, "long.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", wave, "synth", "600", "sine", "440"]);
  const id = createHash("sha256").update(await readFile(wave)).digest("hex");
  await rename(wave, path.join(folder, id + ".wav"));
  await writeFile(path.join(folder, "library.json"), JSON.stringify([{id, title: "Long", artist: "", album: "", ext: ".wav", art: ""}]));
  return folder;
}

test("a paused song plays on after the server closed its idle connection", async (t) => {
  const library = await longSongLibrary(t);
  const {shell, page, problems} = await openPage(t, {library, shellArgs: ["--idle-timeout", "1"]});
  await page.click("#nav-library");
  await page.click("#tracks .pick");
  await page.waitForFunction(() => !audio.paused && audio.currentTime > 1, null, {timeout: 60000});
  await page.evaluate(() => audio.pause());
  // The server drops the connections that stay idle for a second: the browser stops reading once
  // it has buffered enough, and reads nothing while paused.
  const giveUp = Date.now() + 60000;
  let before = await shell.state();
  while (before.idleClosed < before.trackRanges.length) {
    assert.ok(Date.now() < giveUp, "the idle connections close: " + JSON.stringify(before));
    await page.waitForTimeout(100);
    before = await shell.state();
  }
  // Played on from a point past what the browser holds (the kernel may still hold bytes of the
  // closed connection right after it), the song needs bytes that only a new request can bring.
  const resumeAt = await page.evaluate(() => {
    const at = audio.buffered.end(audio.buffered.length - 1) + 60;
    audio.currentTime = at;
    audio.play();
    return at;
  });
  assert.ok(resumeAt < 590, "the browser holds only part of the song: " + resumeAt);
  await page.waitForFunction((from) => !audio.paused && audio.currentTime > from + 2, resumeAt, {timeout: 60000});
  const after = await shell.state();
  const resumed = after.trackRanges.slice(before.trackRanges.length);
  assert.ok(
    resumed.some((range) => /^bytes=[1-9]\d*-/.test(range)),
    "the browser asked again with a range: " + JSON.stringify(after.trackRanges),
  );
  assert.equal(await page.evaluate(() => audio.error), null);
  // Closing a connection in the middle of its body is what this test provokes: the browser notes
  // it for the song (and for the shell's event stream, which reconnects by itself).
  const closedEarly = /net::ERR_(CONTENT_LENGTH_MISMATCH|INCOMPLETE_CHUNKED_ENCODING)/;
  assert.deepEqual(problems.filter((problem) => !closedEarly.test(problem)), []);
});
