// The library survives the program being killed at any moment: the test shell (the real back end
// behind loopback HTTP) is killed with SIGKILL at random points of imports and removals, and
// every start must find an index that loads, every entry's file in place with its SHA-256, and
// no temporary file left. Once with a small library, once with a big one, whose whole saves take
// long enough to be killed in the middle and whose imports add to a journal beside the index.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { buildDir, sleep } from "./x_session.mjs";
import { tracksFromLibraryAnswer } from "./orlune.mjs";

const kRounds = 40;
const kTimeLimitMs = 240000;
const kSources = 5;
const temporary = /^\.(import|library)-/;

function startShell(library) {
  const child = spawn(join(buildDir, "orlune_test_shell"), [library], { stdio: ["ignore", "pipe", "inherit"] });
  child.exited = once(child, "exit");
  const address = new Promise((resolve, reject) => {
    let output = "";
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const line = output.match(/^(http:\/\/\S+)\n/);
      if (line) resolve(line[1]);
    });
    child.exited.then(() => reject(new Error("the test shell ended before it was ready")));
  });
  return { child, address };
}

// The list the started back end holds (the index and what its journal adds); every entry's
// file is in place, the content of the imported ones (and a sample of the generated ones, which
// are many) checked against the id.
async function checkLibrary(library, base, generated = new Set()) {
  const names = readdirSync(library);
  assert.deepEqual(names.filter((name) => temporary.test(name)), [], "no temporary file after a start");
  const index = join(library, "library.json");
  if (existsSync(index)) assert.ok(Array.isArray(JSON.parse(readFileSync(index, "utf8"))), "the index is a list");
  const tracks = tracksFromLibraryAnswer(await (await post(base, "/__shell/call/Library", [])).text());
  const present = new Set(names);
  for (const track of tracks) {
    const name = track.id + track.ext;
    assert.ok(present.has(name), `${name} exists`);
    if (generated.has(track.id) && Math.random() > 0.001) continue;
    assert.equal(createHash("sha256").update(readFileSync(join(library, name))).digest("hex"), track.id);
  }
  return tracks;
}

// A library of count small songs (each file is its own bytes, named by their SHA-256); their ids.
function bigLibrary(library, count) {
  mkdirSync(library, { recursive: true });
  const tracks = [];
  for (let i = 0; i < count; i++) {
    const bytes = Buffer.from(`generated song ${i}\n`);
    const id = createHash("sha256").update(bytes).digest("hex");
    writeFileSync(join(library, `${id}.mp3`), bytes);
    tracks.push({ id, title: `Song ${i}`, artist: `Artist ${i % 997}`, album: `Album ${i % 4999}`, ext: ".mp3", art: "" });
  }
  writeFileSync(join(library, "library.json"), JSON.stringify(tracks, null, 2));
  return new Set(tracks.map((track) => track.id));
}

const post = (base, path, body) =>
  fetch(new URL(path, base), { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

// Kills the back end kRounds times (or until the time limit) at random points of imports and
// removals; killAfterMs is the longest wait before a kill.
async function crashLoop({ generatedCount = 0, killAfterMs = 400, rounds: wanted = kRounds } = {}) {
  const home = mkdtempSync(join(tmpdir(), "orlune-crash-"));
  const library = join(home, "library");
  const generated = generatedCount ? bigLibrary(library, generatedCount) : new Set();
  const sources = [];
  for (let i = 0; i < kSources; i++) {
    const path = join(home, `Tone ${i}.wav`);
    const made = spawnSync("sox", ["-q", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "40", "sine", String(300 + 70 * i)]);
    assert.equal(made.status, 0, String(made.stderr));
    sources.push(path);
  }
  const started = Date.now();
  let rounds = 0;
  let journaled = false;
  try {
    for (; rounds < wanted && Date.now() - started < kTimeLimitMs; rounds++) {
      const { child, address } = startShell(library);
      const base = await address;
      const tracks = await checkLibrary(library, base, generated);
      journaled ||= existsSync(join(library, "library.journal"));
      const own = tracks.filter((track) => !generated.has(track.id));
      if (generatedCount) {
        // Only the imported songs are ever removed: the big library itself is never lost.
        const kept = tracks.filter((track) => generated.has(track.id)).length;
        assert.equal(kept, generatedCount, "every generated entry is still listed");
      }
      if (own.length > 0 && Math.random() < 0.4) {
        post(base, "/__shell/call/Remove", [own[Math.floor(Math.random() * own.length)].id]).catch(() => {});
      } else {
        const picked = sources.filter(() => Math.random() < 0.6);
        await post(base, "/__shell/dialog", picked);
        post(base, "/__shell/call/Import", []).catch(() => {});
      }
      await sleep(Math.random() * killAfterMs);
      child.kill("SIGKILL");
      await child.exited;
    }
    const { child, address } = startShell(library);
    await checkLibrary(library, await address, generated);
    child.kill("SIGKILL");
    await child.exited;
    assert.ok(rounds >= 5, `only ${rounds} rounds ran`);
    if (generatedCount) assert.ok(journaled, "imports into the big library went to the journal");
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

test("killing the back end at random points of imports and removals never tears the library", async () => {
  await crashLoop();
});

test("killing the back end in the middle of saves of a big library never tears it", async () => {
  // A save of 100,000 entries takes a good part of a second: kills land before, in and after it.
  await crashLoop({ generatedCount: 100000, killAfterMs: 3000, rounds: 15 });
});
