// The real program built against a loopback stand-in of Audius's API (scripts/test.sh makes
// that build): a song of its home list plays through the stream's redirect, the system's media
// controls and the floating player show it, and the floating player draws its cover.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { XSession, waitFor, buildDir } from "./x_session.mjs";
import { newHome, launch, quit } from "./orlune.mjs";
import { audiusTrack, startFakeAudius } from "../fake_catalogue/fake_audius.mjs";

const audiusBuild = process.env.ORLUNE_AUDIUS_BUILD;
const shots = join(buildDir, "e2e-screenshots");
const mainWindow = "^Orlune$";
const playerName = "^Orlune floating player";
// The first card of the home view, relative to the window at its first size of 1190 × 800.
const firstCard = ["180", "458"];
const coverColour = "#20C040";

const trending = Array.from({ length: 4 }, (_, index) =>
  audiusTrack("E2e" + index, "Loopback trending " + index, "Stand-in artist"),
);
const played = trending[1];
// The cover address the page hands to the floating player: the mirror on an Audius host, which
// the artwork allow-list admits.
const coverAddress = `https://creatornode2.audius.co/content/${played.id}/480x480.jpg`;

let session;
let audius;
let fixtures;

before(async () => {
  if (!audiusBuild) return;
  session = await new XSession().start();
  fixtures = mkdtempSync(join(tmpdir(), "orlune-audius-"));
  const tone = join(fixtures, "tone.wav");
  const made = spawnSync("sox", ["-n", "-r", "44100", "-c", "2", tone, "synth", "30", "sine", "294"]);
  assert.equal(made.status, 0, "sox makes the fixture");
  const base = new URL(readFileSync(join(audiusBuild, "audius-base.txt"), "utf8").trim());
  audius = await startFakeAudius({ port: Number(base.port), audio: tone });
  audius.state.trending = { tracks: trending };
});

after(async () => {
  await audius?.stop();
  await session?.stop();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

// The artwork cache already holds the cover (tests reach no image host): the floating player
// draws it from there, as it does for any cover it fetched before.
function cacheCover(home) {
  const folder = join(home.library, "Artwork");
  mkdirSync(folder, { recursive: true });
  const name = createHash("sha256").update(coverAddress).digest("hex") + ".cover";
  const made = spawnSync("convert", ["-size", "120x120", `xc:${coverColour}`, `png:${join(folder, name)}`]);
  assert.equal(made.status, 0, "convert makes the cover");
}

// How many pixels of a rectangle of a screenshot have about the cover's colour.
function coverPixels(shot, { x, y, width, height }) {
  const out = spawnSync(
    "convert",
    [shot, "-crop", `${width}x${height}+${x}+${y}`, "+repage", "-fuzz", "12%", "-fill", "white", "-opaque", coverColour,
      "-fill", "black", "+opaque", "white", "-format", "%[fx:mean*w*h]", "info:"],
    { encoding: "utf8" },
  ).stdout;
  return Number(out.trim());
}

test("an Audius song from the home view plays, and the media controls and floating player show it", { skip: !audiusBuild }, async () => {
  const home = newHome();
  cacheCover(home);
  const app = launch(session, home, { binary: join(audiusBuild, "orlune") });
  try {
    const id = await waitFor(() => session.windows(mainWindow)[0], "the main window", 60000);
    await waitFor(() => audius.requests.some((request) => request.path === "/v1/tracks/trending"), "the trending request", 60000);
    await waitFor(
      () => {
        session.run("xdotool", ["mousemove", "--window", id, ...firstCard, "click", "1"]);
        return mpris("status") === "Playing";
      },
      `${played.title} to play`,
      60000,
      1000,
    );
    await waitFor(() => Number(mpris("position")) > 1, "the position to advance", 30000);
    const stream = audius.requests.find((request) => request.path === `/v1/tracks/${played.id}/stream`);
    assert.equal(stream?.appName, "Orlune");
    assert.ok(
      audius.requests.some((request) => request.origin === "content" && request.path.endsWith("/" + played.id)),
      "the audio came from the content node",
    );
    assert.equal(mpris("metadata", "title"), played.title);
    assert.equal(mpris("metadata", "artist"), "Stand-in artist");

    session.run("xdotool", ["mousemove", "5", "990"]);
    const pill = await waitFor(() => {
      const found = session.windows(`${playerName}: ${played.title}\\. Stand-in artist$`)[0];
      const info = found && session.windowInfo(found);
      return info?.viewable && info;
    }, "the floating player showing the song", 30000, 200);
    const shot = join(shots, "audius-floating-player.png");
    await waitFor(() => coverPixels(session.screenshot(shot), pill) > 100, "the cover in the floating player", 30000, 300);
    session.screenshot(join(shots, "audius-playing.png"));
  } finally {
    await quit(app);
  }
});
