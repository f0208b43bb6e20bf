// Starts the test shell on a library folder of its own and Chromium on a profile of its own,
// and cleans both up when the test ends.
import {execFileSync, spawn} from "node:child_process";
import {createHash} from "node:crypto";
import {mkdtemp, mkdir, readFile, rename, rm, writeFile} from "node:fs/promises";
import {once} from "node:events";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import {after} from "node:test";
import {chromium} from "playwright-core";
import {startFakeCatalogue} from "../fake_catalogue/fake_catalogue.mjs";

export const buildDir = process.env.ORLUNE_BUILD || path.resolve("build");
export const shellProgram = path.join(buildDir, "orlune_test_shell");
export const screenshotDir = process.env.ORLUNE_SCREENSHOTS || path.join(buildDir, "page-screenshots");

const chromiumArgs = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

export async function tempFolder(prefix) {
  return mkdtemp(path.join(os.tmpdir(), prefix));
}

// Runs the test shell until stop(); resolves once it printed its address.
export async function startShell({library, args = []} = {}) {
  const folder = library || (await tempFolder("orlune-library-"));
  const child = spawn(shellProgram, [...args, folder], {stdio: ["ignore", "pipe", "inherit"]});
  const lines = readline.createInterface({input: child.stdout});
  const [url] = await Promise.race([
    once(lines, "line"),
    once(child, "exit").then(([code]) => {
      throw new Error("the test shell exited with status " + code);
    }),
  ]);
  const post = async (hook, body) => {
    const response = await fetch(new URL("__shell/" + hook, url), {method: "POST", body: JSON.stringify(body)});
    if (!response.ok) throw new Error(hook + ": " + (await response.text()));
    return response.json();
  };
  return {
    url,
    library: folder,
    post,
    async state() {
      return (await fetch(new URL("__shell/state", url))).json();
    },
    // Sends an event as the back end would, once a page listens for events.
    async emit(name, argument) {
      const giveUp = Date.now() + 60_000;
      for (;;) {
        const {delivered} = await post("emit", {name, argument});
        if (delivered > 0) return;
        if (Date.now() > giveUp) throw new Error("no page listened for " + name);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = once(child, "exit");
        child.kill("SIGTERM");
        await exited;
      }
      if (!library) await rm(folder, {recursive: true, force: true});
    },
  };
}

// One browser per test file (Playwright gives it a fresh temporary profile folder); every test
// gets a fresh context in it, with its own storage, cookies and cache.
let browserStarted = null;

function browser() {
  browserStarted ||= chromium.launch({executablePath: "/usr/bin/chromium", headless: true, args: chromiumArgs});
  return browserStarted;
}

after(async () => {
  if (browserStarted) await (await browserStarted).close();
});

// A shell and a browser page on it for one test. Options: shellArgs, library, viewport,
// initScript (run in the page before its own scripts), contextOptions, load (default true).
export async function openPage(t, options = {}) {
  const shell = await startShell({library: options.library, args: await withCatalogue(t, options.shellArgs)});
  t.after(() => shell.stop());
  const context = await (await browser()).newContext({
    viewport: options.viewport || {width: 1190, height: 800},
    ...options.contextOptions,
  });
  t.after(() => context.close());
  await context.route(/^https:\/\//, answerOutside);
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push("page error: " + error.message));
  page.on("console", (message) => {
    // The browser asks for a site icon on its own; the page has none.
    if (message.type() === "error" && !message.location().url.endsWith("/favicon.ico")) {
      problems.push("console: " + message.text());
    }
  });
  if (options.initScript) await page.addInitScript(options.initScript);
  if (options.load !== false) await load(page, shell.url);
  return {shell, context, page, problems};
}

// The outside world is out of reach in tests. Unless a test brings its own (--catalogue BASE or
// --audius BASE), every shell asks a fake catalogue on loopback, whose home list is the seed
// list's songs.
export async function withCatalogue(t, args = []) {
  if (args.includes("--catalogue") || args.includes("--audius")) return args;
  const catalogue = await startFakeCatalogue();
  t.after(() => catalogue.stop());
  const seed = await readFile(new URL("../../frontend/home-catalogue.json", import.meta.url), "utf8");
  catalogue.state.home = {items: JSON.parse(seed)};
  return ["--catalogue", catalogue.base, ...args];
}

// Covers from image hosts come back as a plain square in a colour of their address; any other
// outside address (a catalogue stream of the build's service) answers with no content.
function answerOutside(route) {
  const request = route.request();
  if (request.resourceType() !== "image") return route.fulfill({status: 204});
  const hue = [...request.url()].reduce((sum, character) => (sum * 31 + character.charCodeAt(0)) % 360, 0);
  const square = `<rect width="600" height="600" fill="hsl(${hue} 55% 45%)"/>`;
  return route.fulfill({
    contentType: "image/svg+xml",
    body: `<svg xmlns="http://www.w3.org/2000/svg" width="600" height="600">${square}</svg>`,
  });
}

// Loads the page and waits until the boot sequence has finished its first screen.
export async function load(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => document.getElementById("nav-home").querySelector("svg") !== null);
}

export async function screenshot(page, name) {
  await mkdir(screenshotDir, {recursive: true});
  const file = path.join(screenshotDir, name + ".png");
  await page.screenshot({path: file});
  return file;
}

// Values of page script variables and functions, read in the page's global scope.
export function pageValue(page, expression) {
  return page.evaluate((source) => (0, eval)(source), expression);
}

// A library folder whose index lists the given tracks (no audio files: enough for listing).
export async function libraryWith(t, entries) {
  const folder = await tempFolder("orlune-library-");
  t.after(() => rm(folder, {recursive: true, force: true}));
  const tracks = entries.map((entry, index) => ({
    id: (index + 1).toString(16).padStart(64, "0"),
    title: "",
    artist: "",
    album: "",
    ext: ".mp3",
    art: "",
    ...entry,
  }));
  await writeFile(path.join(folder, "library.json"), JSON.stringify(tracks));
  return folder;
}

// Attributes and visibility that the navigation tests compare.
export function viewState(page) {
  return page.evaluate(() => {
    const pressed = (id) => document.getElementById(id).getAttribute("aria-pressed");
    const view = document.getElementById("library-view");
    return {
      home: !document.getElementById("home-view").hidden,
      library: !view.hidden,
      navHome: pressed("nav-home"),
      navLibrary: pressed("nav-library"),
      navSearch: pressed("nav-search"),
      actions: !view.querySelector(".library-actions").hidden,
      tools: !view.querySelector(".listing-tools").hidden,
    };
  });
}

// Real audio for playback tests.

// A library folder holding one tone per entry (each its own pitch, so each its own id), listed
// in the given order. Entries: title, seconds (default 1), artist, album, cover (paint a cover).
export async function toneLibrary(t, entries) {
  const folder = await tempFolder("orlune-library-");
  t.after(() => rm(folder, {recursive: true, force: true}));
  const tracks = [];
  for (const [index, entry] of entries.entries()) {
    const wave = path.join(folder, "tone.wav");
    const pitch = String(300 + 40 * index);
    execFileSync("sox", ["-n", "-r", "8000", "-c", "1", wave, "synth", String(entry.seconds || 1), "sine", pitch]);
    const id = createHash("sha256").update(await readFile(wave)).digest("hex");
    await rename(wave, path.join(folder, id + ".wav"));
    let art = "";
    if (entry.cover) {
      execFileSync("convert", ["-size", "64x64", "xc:" + entry.cover, "png:" + path.join(folder, id + ".cover")]);
      art = "image/png";
    }
    tracks.push({id, title: entry.title, artist: entry.artist || "", album: entry.album || "", ext: ".wav", art});
  }
  await writeFile(path.join(folder, "library.json"), JSON.stringify(tracks));
  return {folder, tracks, ids: tracks.map((track) => track.id)};
}
// The appearance record of a first run, as the page stores it.
export const defaultAppearance = Object.freeze({
  palette: "carbon",
  paletteVersion: 2,
  accent: "",
  surface: "solid",
  opacity: 70,
  blur: 22,
  reduce: false,
});

// A promise and the function that fulfils it, for answers a test releases when it chooses.
export function deferred() {
  let release;
  const promise = new Promise((resolve) => (release = resolve));
  return {promise, release};
}

// Polls from outside the page, so that it works while the page's clock is stopped.
export async function until(check, what, timeout = 30000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}
