// Page benchmark: how fast the library view answers typing, in Chromium or WebKitGTK (the engine
// users see, driven through tests/webkit/driver.mjs) against the test shell.
//
// For libraries of generated tracks it measures, per keystroke, the time from the search field's
// input event until the new rows are rendered and painted, and the first render of the whole
// list; typing is measured in a page that has settled for a second after the list arrived, and
// (reported apart) right as it arrives. Each measurement starts at the beginning of a frame and
// ends when that frame's rendering is done, so waiting for the display's next refresh is not
// counted. The reference is the same measurement for a change of the deck's status text
// (outside the list, so its cost does not grow with the library), taken in the same run.
//
//   ORLUNE_BUILD=build node bench/page_search.mjs [--engine chromium|webkit|chromium,webkit] [sizes...]
//   (default: chromium; 1000 10000 50000 songs)
import {spawn} from "node:child_process";
import {mkdtemp, rm, writeFile} from "node:fs/promises";
import {createRequire} from "node:module";
import {parseArgs} from "node:util";
import {once} from "node:events";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import {launchWebKit} from "../tests/webkit/driver.mjs";

const require = createRequire(new URL("../tests/package.json", import.meta.url));
const {chromium} = require("playwright-core");

const buildDir = path.resolve(process.env.ORLUNE_BUILD || "build");
const {values: options, positionals} = parseArgs({options: {engine: {type: "string", default: "chromium"}}, allowPositionals: true});
const sizes = positionals.map(Number).filter((size) => size > 0);
const rounds = 3;
const settleMs = 1000;

// What a user types: growing words, typo-tolerant words, accents, and words matching nothing.
const typed = ["b", "be", "bea", "beat", "beate", "beatel", "beatels", "teh", "teh n", "teh ni", "bjork", "björk",
  "luv", "adele hello", "q", "qx", "qxz", "zzqv", "night", "nigth", ""];

// ---------------------------------------------------------------------------------------------
// Generated library

const words = ["love", "night", "the", "beatles", "björk", "adele", "hello", "river", "café", "summer", "rain",
  "dancing", "queen", "midnight", "city", "lights", "golden", "heart", "fire", "ocean", "blue", "wild", "song",
  "dream", "road", "home", "sky", "stone", "morning", "angel", "electric", "garden", "ghost", "silver"];

function generator(seed) {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

function phrase(random, count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const word = words[Math.floor(random() * words.length)];
    out.push(i === 0 ? word[0].toUpperCase() + word.slice(1) : word);
  }
  return out.join(" ");
}

function library(size) {
  const random = generator(size);
  return Array.from({length: size}, (_, index) => ({
    id: index.toString(16).padStart(64, "0"),
    title: phrase(random, 1 + Math.floor(random() * 4)),
    artist: phrase(random, 1 + Math.floor(random() * 2)),
    album: random() < 0.2 ? "" : phrase(random, 1 + Math.floor(random() * 3)),
    ext: ".mp3",
    art: "",
  }));
}

// ---------------------------------------------------------------------------------------------
// Running the page

async function startShell(folder) {
  const child = spawn(path.join(buildDir, "orlune_test_shell"), [folder], {stdio: ["ignore", "pipe", "inherit"]});
  const [url] = await once(readline.createInterface({input: child.stdout}), "line");
  return {url, stop: () => child.kill("SIGTERM")};
}

// Runs in the page: times one change from the start of a frame to the end of its rendering.
// One round of typing starts as soon as the list is there; the other rounds a moment later,
// when a user who opens the program to search would type, and the page has settled (its
// garbage collected, its code optimised).
function measureInPage({texts, rounds, settleMs}) {
  const frameDone = () =>
    new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve(performance.now());
      channel.port2.postMessage(0);
    });
  const timed = (change) =>
    new Promise((resolve) => {
      requestAnimationFrame(() => {
        const start = performance.now();
        change();
        frameDone().then((end) => resolve(end - start));
      });
    });
  const search = document.getElementById("search");
  const deckStatus = document.getElementById("playback-status");
  const type = (text) => () => {
    search.value = text;
    search.dispatchEvent(new Event("input", {bubbles: true}));
  };
  const round = async (keys, first) => {
    type("")();
    navigate("home");
    await timed(() => {});
    first.push(await timed(() => document.getElementById("nav-library").click()));
    for (const text of texts) keys.push(await timed(type(text)));
  };
  return (async () => {
    const result = {first: [], keys: [], reference: [], early: []};
    await round(result.early, []);
    await new Promise((resolve) => setTimeout(resolve, settleMs));
    for (let count = 0; count < rounds; count++) {
      await round(result.keys, result.first);
      for (let i = 0; i < texts.length; i++) {
        result.reference.push(await timed(() => (deckStatus.textContent = "Reference " + i)));
      }
    }
    renderDeck();
    return result;
  })();
}

function percentile(values, fraction) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(fraction * sorted.length) - 1)];
}

// A shell serving a generated library of size songs, for as long as use runs.
async function withLibrary(size, use) {
  const folder = await mkdtemp(path.join(os.tmpdir(), "orlune-page-bench-"));
  await writeFile(path.join(folder, "library.json"), JSON.stringify(library(size)));
  const shell = await startShell(folder);
  try {
    return await use(shell.url);
  } finally {
    shell.stop();
    await rm(folder, {recursive: true, force: true});
  }
}

async function measure(browser, url, size) {
  const page = await browser.newPage({viewport: {width: 1190, height: 800}});
  await page.goto(url);
  // Typing starts once the page has done what it does after the list arrives (folding every
  // song's search text in small steps, then one warm-up search), as a user finds it. The
  // warm-up's timer is due before a timer set after the last text was folded.
  await page.waitForFunction(
    (count) => tracks.length === count && searchTextsReady(),
    size,
    {timeout: 120000, polling: 100},
  );
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
  const result = await page.evaluate(measureInPage, {texts: typed, rounds, settleMs});
  await page.close();
  return result;
}

const launchers = {
  chromium: () =>
    chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-timer-throttling"],
    }),
  webkit: launchWebKit,
};
const names = options.engine.split(",");
for (const name of names) if (!launchers[name]) throw new Error(`no engine ${name}: chromium or webkit`);
const line = (label, median, p95, reference) =>
  console.log(
    label.padEnd(58) +
      `median ${median.toFixed(1).padStart(7)} ms   p95 ${p95.toFixed(1).padStart(7)} ms   ` +
      `reference median ${reference.toFixed(1).padStart(5)} ms   ratio ${(median / reference).toFixed(1)}`,
  );
const engines = [];
try {
  for (const name of names) engines.push({name, browser: await launchers[name]()});
  for (const size of sizes.length > 0 ? sizes : [1000, 10000, 50000]) {
    // Each engine in turn on the same shell and library.
    await withLibrary(size, async (url) => {
      for (const {name, browser} of engines) {
        const {first, keys, reference, early} = await measure(browser, url, size);
        const base = percentile(reference, 0.5);
        line(`${name} ${size} songs: first render`, percentile(first, 0.5), percentile(first, 0.95), base);
        line(`${name} ${size} songs: keystroke`, percentile(keys, 0.5), percentile(keys, 0.95), base);
        line(`${name} ${size} songs: keystroke as the list arrives`, percentile(early, 0.5), percentile(early, 0.95), base);
      }
    });
  }
} finally {
  for (const {browser} of engines) await browser.close();
}
