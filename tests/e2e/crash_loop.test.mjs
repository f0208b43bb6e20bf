// The library survives the program being killed at any moment: the test shell (the real back end
// behind loopback HTTP) is killed with SIGKILL at random points of imports and removals, and
// every start must find an index that loads, every entry's file in place with its SHA-256, and
// no temporary file left.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { buildDir, sleep } from "./x_session.mjs";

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

function checkLibrary(library) {
  const names = readdirSync(library);
  assert.deepEqual(names.filter((name) => temporary.test(name)), [], "no temporary file after a start");
  const index = join(library, "library.json");
  if (!existsSync(index)) return [];
  const tracks = JSON.parse(readFileSync(index, "utf8"));
  assert.ok(Array.isArray(tracks), "the index is a list");
  for (const track of tracks) {
    const file = join(library, track.id + track.ext);
    assert.ok(existsSync(file), `${file} exists`);
    assert.equal(createHash("sha256").update(readFileSync(file)).digest("hex"), track.id);
  }
  return tracks;
}

const post = (base, path, body) =>
  fetch(new URL(path, base), { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });

test("killing the back end at random points of imports and removals never tears the library", async () => {
  const home = mkdtempSync(join(tmpdir(), "orlune-crash-"));
  const library = join(home, "library");
  const sources = [];
  for (let i = 0; i < kSources; i++) {
    const path = join(home, `Tone ${i}.wav`);
    const made = spawnSync("sox", ["-q", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "40", "sine", String(300 + 70 * i)]);
    assert.equal(made.status, 0, String(made.stderr));
    sources.push(path);
  }
  const started = Date.now();
  let rounds = 0;
  try {
    for (; rounds < kRounds && Date.now() - started < kTimeLimitMs; rounds++) {
      const { child, address } = startShell(library);
      const base = await address;
      const tracks = checkLibrary(library);
      if (tracks.length > 0 && Math.random() < 0.4) {
        post(base, "/__shell/call/Remove", [tracks[Math.floor(Math.random() * tracks.length)].id]).catch(() => {});
      } else {
        const picked = sources.filter(() => Math.random() < 0.6);
        await post(base, "/__shell/dialog", picked);
        post(base, "/__shell/call/Import", []).catch(() => {});
      }
      await sleep(Math.random() * 400);
      child.kill("SIGKILL");
      await child.exited;
    }
    const { child, address } = startShell(library);
    await address;
    checkLibrary(library);
    child.kill("SIGKILL");
    await child.exited;
    assert.ok(rounds >= 5, `only ${rounds} rounds ran`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
