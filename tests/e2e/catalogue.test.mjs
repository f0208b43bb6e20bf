// The real program built against a catalogue service on loopback (scripts/test.sh makes that
// build): its home list, its search and its audio streams, seen from outside.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { XSession, waitFor, buildDir } from "./x_session.mjs";
import { newHome, launch, quit } from "./orlune.mjs";
import { startFakeCatalogue } from "../fake_catalogue/fake_catalogue.mjs";

const catalogueBuild = process.env.ORLUNE_CATALOGUE_BUILD;
const shots = join(buildDir, "e2e-screenshots");
const mainWindow = "^Orlune$";
// Where the page's controls are, relative to the window, at its first size of 1190 × 800.
const spots = { search: ["978", "33"], firstCard: ["180", "458"], firstOnlineRow: ["300", "340"] };

const homeList = Array.from({ length: 13 }, (_, index) => ({
  id: "home" + String(index + 1).padStart(7, "0"),
  title: "Home song " + (index + 1),
  artist: "Loopback band",
  cover: "",
  mirrors: [],
}));
const found = { id: "found000001", title: "Waterloo", artist: "Loopback band", cover: "", mirrors: [] };

let session;
let catalogue;
let fixtures;

before(async () => {
  if (!catalogueBuild) return;
  session = await new XSession().start();
  fixtures = mkdtempSync(join(tmpdir(), "orlune-catalogue-"));
  const tone = join(fixtures, "tone.wav");
  const made = spawnSync("sox", ["-n", "-r", "44100", "-c", "2", tone, "synth", "30", "sine", "330"]);
  assert.equal(made.status, 0, "sox makes the fixture");
  const base = new URL(readFileSync(join(catalogueBuild, "catalogue-base.txt"), "utf8").trim());
  catalogue = await startFakeCatalogue({ port: Number(base.port), audio: tone });
  catalogue.state.home = { items: homeList };
  catalogue.state.search = (query) => ({ items: query === "waterloo" ? [found] : [] });
});

after(async () => {
  await catalogue?.stop();
  await session?.stop();
  if (fixtures) rmSync(fixtures, { recursive: true, force: true });
});

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

function audioRequested(id) {
  return catalogue.requests.some((request) => request.path === "/tolva/api/discovery/audio/" + id);
}

async function startProgram() {
  const app = launch(session, newHome(), { binary: join(catalogueBuild, "orlune") });
  const id = await waitFor(() => session.windows(mainWindow)[0], "the main window", 60000);
  await waitFor(() => catalogue.requests.some((request) => request.path.endsWith("/home")), "the home request", 60000);
  return { app, id };
}

// A picture of the screen once the window shows the page (the web view repaints at times).
async function picture(id, name) {
  const window = session.windowInfo(id);
  await waitFor(() => {
    const shot = session.screenshot(join(shots, name));
    return XSession.colours(shot, window.x, window.y, window.width, window.height) > 1;
  }, "a drawn picture of the window", 30000, 300);
}

// Clicks until the stream of that song is requested and the player reports playing; a click
// can land before the page has drawn the spot.
async function playAt(id, spot, song) {
  await waitFor(
    () => {
      session.run("xdotool", ["mousemove", "--window", id, ...spot, "click", "1"]);
      return audioRequested(song.id) && mpris("status") === "Playing";
    },
    `${song.title} to play`,
    60000,
    1000,
  );
  await waitFor(() => Number(mpris("position")) > 1, "the position to advance", 30000);
}

test("the home view shows the service's list and a card plays its stream", { skip: !catalogueBuild }, async () => {
  const { app, id } = await startProgram();
  try {
    await playAt(id, spots.firstCard, homeList[1]);
    await picture(id, "catalogue-home-playing.png");
  } finally {
    await quit(app);
  }
});

test("an online search result plays its stream", { skip: !catalogueBuild }, async () => {
  const { app, id } = await startProgram();
  try {
    await waitFor(
      () => {
        session.run("xdotool", ["mousemove", "--window", id, ...spots.search, "click", "1"]);
        session.run("xdotool", ["key", "ctrl+a"]);
        session.run("xdotool", ["type", "--delay", "30", "waterloo"]);
        return catalogue.requests.some((request) => request.query === "waterloo");
      },
      "the online search",
      60000,
      2000,
    );
    await picture(id, "catalogue-search.png");
    await playAt(id, spots.firstOnlineRow, found);
    await picture(id, "catalogue-search-playing.png");
  } finally {
    await quit(app);
  }
});
