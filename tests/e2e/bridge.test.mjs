// The real program's bridge under Xvfb, driven from its own page through WebKit's remote
// inspector: a message the shell cannot take, or a call whose thread cannot start, rejects that
// one call, and the program goes on answering the next.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { sessionForFile } from "./x_session.mjs";
import { newHome, launch, quit, libraryWithTones, tracksFromLibraryAnswer } from "./orlune.mjs";
import { connectToPage, freePort, inspectorEnv } from "./page_inspector.mjs";

const session = sessionForFile();

async function startInspected(t, env = {}) {
  const home = newHome();
  const tracks = libraryWithTones(home, ["Alpha"]);
  const port = await freePort();
  const app = launch(session, home, { env: { ...inspectorEnv(port), ...env } });
  t.after(() => quit(app));
  const page = await connectToPage(port, "orlune://app/index.html");
  t.after(() => page.close());
  return { app, page, track: tracks[0] };
}

// Posts one message to the shell's handler, as the page's bridge does; how the call ended.
const post = (message) =>
  `window.webkit.messageHandlers.orlune.postMessage(${message})` +
  `.then((answer) => ["answered", answer], (error) => ["rejected", error.message])`;
const libraryCall = post(`'{"method": "Library", "args": []}'`);

async function assertLibraryAnswered(page, track) {
  const [outcome, answer] = await page.evaluate(libraryCall);
  assert.equal(outcome, "answered", answer);
  assert.deepEqual(tracksFromLibraryAnswer(answer).map((song) => song.id), [track.id]);
}

const deep = 200000;
const malformed = [
  ["a number", "5", "malformed bridge call"],
  ["an object instead of its text", "({method: 'Library', args: []})", "malformed bridge call"],
  ["text that is not JSON", "'Library('", "malformed bridge call"],
  ["JSON that is not an object", `'["Library"]'`, "malformed bridge call"],
  ["a method that is not a text", `'{"method": 5, "args": []}'`, "malformed bridge call"],
  ["an escaped lone surrogate", `'{"method": "Remove", "args": ["\\\\ud800"]}'`, "malformed bridge call"],
  ["a lone surrogate", `'{"method": "Remove", "args": ["' + String.fromCharCode(0xd800) + '"]}'`, "malformed bridge call"],
  ["an unknown method", `'{"method": "Nope", "args": []}'`, "unknown method Nope"],
  ["arguments that are not a list", `'{"method": "Remove", "args": "x"}'`, "Remove: arguments must be a list"],
  ["a 50 MB argument", `'{"method": "Library", "args": ["' + "x".repeat(50e6) + '"]}'`, "Library: expected 0 argument(s), got 1"],
  [
    `arguments nested ${deep} deep`,
    `'{"method": "Library", "args": ' + "[".repeat(${deep}) + "]".repeat(${deep}) + "}"`,
    "Library: expected 0 argument(s), got 1",
  ],
];

test("a message the shell cannot take rejects that call, and the next call is answered", async (t) => {
  const { app, page, track } = await startInspected(t);
  await assertLibraryAnswered(page, track);
  for (const [what, message, error] of malformed) {
    const outcome = await page.evaluate(post(message)).catch((failure) => assert.fail(`${what}: ${failure.message}`));
    assert.deepEqual(outcome, ["rejected", error], what);
    await assertLibraryAnswered(page, track);
  }
  assert.equal(app.exitCode, null);
});

// Sets the soft limit of the program's address space, which it may raise again ("unlimited").
function limitAddressSpace(pid, limit) {
  return spawnSync("prlimit", ["--pid", String(pid), `--as=${limit}:`], { encoding: "utf8" });
}

// A thread that the program cannot start is a failure no input brings about: the test takes the
// room for a new thread's stack away for a moment, five times. Each call must either fail alone
// or succeed as usual, and the program must go on. Whether a call fails depends on whether glibc
// still has a stack of an ended thread to reuse (the program runs with that cache off, yet some
// runs still find one), so the test reports what it saw rather than requiring a failure.
test("a bridge call or a media request whose thread cannot start fails alone, and the program goes on", async (t) => {
  const { app, page, track } = await startInspected(t, { GLIBC_TUNABLES: "glibc.pthread.stack_cache_size=0" });
  let fetches = 0;
  const media = () =>
    `fetch("/local/track/${track.id}?${++fetches}", {cache: "no-store"})` +
    `.then((response) => response.status, () => "failed")`;
  await assertLibraryAnswered(page, track);
  assert.equal(await page.evaluate(media()), 200);

  const seen = { call: new Set(), media: new Set() };
  for (let attempt = 1; attempt <= 5; ++attempt) {
    // Room for small allocations, none for a thread's stack (8 MiB).
    const inUse = Number(readFileSync(`/proc/${app.pid}/status`, "utf8").match(/VmSize:\s+(\d+) kB/)[1]) * 1024;
    const limited = limitAddressSpace(app.pid, inUse + 3 * 1024 * 1024);
    assert.equal(limited.status, 0, limited.stderr);
    let call, fetched;
    try {
      call = await page.evaluate(libraryCall);
      fetched = await page.evaluate(media());
    } finally {
      limitAddressSpace(app.pid, "unlimited");
    }
    if (call[0] === "rejected") assert.equal(call[1], "the call failed unexpectedly");
    else assert.deepEqual(tracksFromLibraryAnswer(call[1]).map((song) => song.id), [track.id]);
    assert.ok(fetched === "failed" || fetched === 200, String(fetched));
    seen.call.add(call[0]);
    seen.media.add(fetched);
    await assertLibraryAnswered(page, track);
    assert.equal(await page.evaluate(media()), 200);
  }
  t.diagnostic(`under the limit: bridge calls ${[...seen.call].join(", ")}; media requests ${[...seen.media].join(", ")}`);
  assert.equal(app.exitCode, null);
});
