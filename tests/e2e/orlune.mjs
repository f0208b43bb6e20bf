// Starting the real program with a home of its own inside an X session.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { XSession, buildDir, waitFor } from "./x_session.mjs";

// Fresh XDG folders for one user of the program.
export function newHome() {
  const home = mkdtempSync(join(tmpdir(), "orlune-home-"));
  const dirs = { home, config: join(home, "config"), data: join(home, "data"), cache: join(home, "cache") };
  for (const dir of [dirs.config, dirs.data, dirs.cache]) mkdirSync(dir);
  dirs.library = join(dirs.config, "Orlune Music");
  return dirs;
}

// The tracks of the bridge's raw Library answer (JSON text), which carries them as columns: the
// ids end to end in one text (or, when one is no hash, as a list), the titles, and for each track
// the places of its artist, album, ext and art in a table of the texts they share.
export function tracksFromLibraryAnswer(text) {
  const { ids, titles, shared, texts } = JSON.parse(text);
  assert.ok(Array.isArray(titles), "the library is a list");
  return titles.map((title, at) => {
    const [artist, album, ext, art] = shared.slice(4 * at, 4 * at + 4).map((place) => texts[place]);
    const id = typeof ids === "string" ? ids.slice(64 * at, 64 * at + 64) : ids[at];
    return { id, title, artist, album, ext, art };
  });
}

// Starts the program; resolves the child process, whose output is collected in .output.
export function launch(session, home, { binary = join(buildDir, "orlune"), args = [], env = {} } = {}) {
  const child = spawn(binary, args, {
    env: { ...session.env, HOME: home.home, XDG_CONFIG_HOME: home.config, XDG_DATA_HOME: home.data, XDG_CACHE_HOME: home.cache, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.output = "";
  child.stdout.on("data", (chunk) => (child.output += chunk));
  child.stderr.on("data", (chunk) => (child.output += chunk));
  child.exited = once(child, "exit").then(([code]) => code);
  return child;
}

export async function quit(child) {
  if (child.exitCode === null) {
    child.kill("SIGTERM");
    await child.exited;
  }
}

// Library fixtures, the page's storage on disk, and a start that waits for the page.

// Tones of different pitch (so different ids) in the library, one with a cover; each lasts
// seconds(index) (a test may tell them apart by length, as the system's media controls do).
export function libraryWithTones(home, titles, { seconds = () => 30 } = {}) {
  mkdirSync(home.library);
  const tracks = titles.map((title, index) => {
    const wav = join(home.home, "tone.wav");
    const made = spawnSync("sox", ["-n", "-r", "22050", "-c", "1", wav, "synth", String(seconds(index)), "sine", String(330 + 60 * index)]);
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

// The page's saved preferences, read from its storage on disk (text is stored as UTF-16).
export function storedPreferences(home) {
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
export async function startDrawn(session, home, screenshot) {
  const app = launch(session, home);
  const window = await waitFor(() => session.windows("^Orlune$")[0], "the main window", 60000);
  const area = session.windowInfo(window);
  await waitFor(() => {
    const shot = session.screenshot(screenshot);
    return XSession.colours(shot, area.x, area.y, area.width, area.height) > 1;
  }, "the page to be drawn", 60000, 300);
  return { app, window };
}
