import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {createHash} from "node:crypto";
import {readFile, rename, writeFile} from "node:fs/promises";
import path from "node:path";
import {libraryWith, openPage} from "./support.mjs";

const deckAtRest = {title: "Choose a song", artist: "", playback: "Choose a song to start listening."};

function deck(page) {
  return page.evaluate(() => ({
    title: document.getElementById("track-title").textContent,
    artist: document.getElementById("track-artist").textContent,
    playback: document.getElementById("playback-status").textContent,
  }));
}

function listedSongs(page) {
  return page.$$eval("#tracks .track-row", (rows) =>
    rows.map((row) => [row.querySelector("strong").textContent, row.querySelector("small").textContent]),
  );
}

test("the boot lists the library, draws the deck at rest and leaves the status line empty", async (t) => {
  const library = await libraryWith(t, [
    {title: "Dancing Queen", artist: "ABBA", album: "Arrival"},
    {title: '<img src=x onerror="window.injected=1">', artist: "<b>Markup</b>"},
    {title: "Untagged"},
  ]);
  const {page, problems} = await openPage(t, {library});
  await page.waitForFunction(() => document.querySelectorAll("#tracks .track-row").length === 3);
  assert.deepEqual(await listedSongs(page), [
    ["Dancing Queen", "ABBA · Arrival"],
    ['<img src=x onerror="window.injected=1">', "<b>Markup</b>"],
    ["Untagged", ""],
  ]);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#tracks img, #tracks b").length), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await page.textContent("#track-count"), "3 songs");
  assert.equal(await page.isDisabled("#play-list"), false);
  assert.deepEqual(await deck(page), deckAtRest);
  assert.equal(await page.textContent("#status"), "");
  assert.equal(await page.isVisible("#home-view"), true);
  assert.deepEqual(problems, []);
});

test("without the bridge the page boots quietly with an empty library", async (t) => {
  const library = await libraryWith(t, [{title: "Never listed"}]);
  const {page, problems} = await openPage(t, {library, shellArgs: ["--no-bridge"]});
  assert.equal(await page.evaluate(() => typeof window.orlune), "undefined");
  assert.equal(await page.evaluate(() => bridge()), undefined);
  assert.deepEqual(await listedSongs(page), []);
  assert.equal(await page.textContent("#track-count"), "0 songs");
  assert.deepEqual(await deck(page), deckAtRest);
  assert.equal(await page.textContent("#status"), "");
  await page.click("#nav-library");
  assert.equal(await page.isVisible("#empty"), true);
  assert.deepEqual(problems, []);
});

test("a library that cannot be loaded is reported and the home view stays usable", async (t) => {
  const {page, problems} = await openPage(t, {shellArgs: ["--fail", "Library"]});
  await page.waitForFunction(() => document.getElementById("status").textContent !== "");
  assert.equal(await page.textContent("#status"), "Orlune could not load the music library.");
  assert.deepEqual(await deck(page), deckAtRest);
  assert.equal(await page.isVisible("#home-view"), true);
  await page.click("#nav-library");
  assert.equal(await page.isVisible("#library-view"), true);
  // The bridge's rejection is the only console error the browser reports.
  assert.deepEqual(
    problems.filter((problem) => !problem.includes("500")),
    [],
  );
});

test("the status line shows one message and collapses when cleared", async (t) => {
  const {page} = await openPage(t);
  const line = () =>
    page.evaluate(() => {
      const element = document.getElementById("status");
      return [element.textContent, getComputedStyle(element).display, element.getBoundingClientRect().height];
    });
  assert.deepEqual(await line(), ["", "none", 0]);
  await page.evaluate(() => status("Added 2 songs · Already in library: 1"));
  const [text, display, height] = await line();
  assert.equal(text, "Added 2 songs · Already in library: 1");
  assert.notEqual(display, "none");
  assert.ok(height > 0);
  await page.evaluate(() => status("Orlune could not add the selected files."));
  assert.equal((await line())[0], "Orlune could not add the selected files.");
  await page.evaluate(() => status(""));
  assert.deepEqual(await line(), ["", "none", 0]);
});

test("the page-facing object carries calls, rejections and events through the shell", async (t) => {
  const library = await libraryWith(t, [{title: "One", artist: "A"}]);
  const {page, shell} = await openPage(t, {library});
  const desktop = await page.evaluate(() => ({
    methods: Object.keys(window.orlune.desktop).sort(),
    mediaBase: window.orlune.mediaBase,
  }));
  assert.deepEqual(desktop, {
    methods: [
      "DisplayNotch",
      "DisplayNotchWithArtwork",
      "HomeCatalogue",
      "Import",
      "Library",
      "Remove",
      "SearchCatalogue",
    ],
    mediaBase: "",
  });
  assert.equal(await page.evaluate(async () => (await window.orlune.desktop.Library()).length), 1);
  const rejection = await page.evaluate(() =>
    window.orlune.desktop.Remove(5).then(
      () => "resolved",
      (error) => [error instanceof Error, error.message],
    ),
  );
  assert.deepEqual(rejection, [true, "Remove: argument 1 must be a text"]);

  await page.evaluate(() => {
    window.received = [];
    window.orlune.on("orlune:notch", (action) => window.received.push(action));
  });
  await shell.emit("orlune:notch", "next");
  await page.waitForFunction(() => window.received.length === 1);
  assert.deepEqual(await page.evaluate(() => window.received), ["next"]);

  const media = await page.evaluate(async () => (await fetch("/local/track/" + "0".repeat(64))).status);
  assert.equal(media, 404);
});

test("the document holds every landmark, control and dialog that the scripts use", async (t) => {
  const {page} = await openPage(t, {shellArgs: ["--no-bridge"]});
  const elements = await page.evaluate(async () => {
    // The markup as served, before the boot shows or hides anything.
    const served = new DOMParser().parseFromString(await (await fetch("/index.html")).text(), "text/html");
    const ids = [
      "theme-backdrop", "nav-home", "nav-search", "nav-library", "appearance", "search", "status",
      "home-view", "featured", "featured-title", "featured-artist", "featured-play", "home-title",
      "refresh-home", "home-status", "home-tracks", "home-library", "home-library-title", "open-library",
      "home-library-tracks", "library-view", "collection-cover", "library-title", "track-count", "play-list",
      "add-music", "playlists", "new-playlist", "collection-filter", "playlist-filter", "tracks", "empty",
      "empty-title", "empty-message", "catalogue", "catalogue-title", "catalogue-status", "catalogue-tracks",
      "player-title", "art", "track-title", "track-artist", "save-to-playlist", "playback-status", "seek",
      "current-time", "end-time", "shuffle", "previous", "play", "next", "repeat", "show-queue", "volume",
      "audio", "queue-dialog", "queue-heading", "queue-tracks", "settings", "settings-title", "palettes",
      "custom-accent", "surface", "opacity", "blur", "motion", "floating-player", "floating-edge", "reset",
      "playlist-editor", "playlist-title", "playlist-form", "playlist-name", "playlist-picker", "picker-title",
      "playlist-options", "remove-confirm", "remove-title", "remove-message", "remove-track",
    ];
    const missing = ids.filter((id) => !document.getElementById(id));
    const hiddenAtFirst = ["theme-backdrop", "featured", "home-library", "library-view", "collection-cover",
      "collection-filter", "empty", "catalogue", "audio"].filter((id) => !served.getElementById(id).hasAttribute("hidden"));
    const order = Array.from(document.body.children, (child) => child.tagName.toLowerCase() + (child.id ? "#" + child.id : ""));
    const dialogs = Array.from(document.querySelectorAll("dialog"), (dialog) => {
      const form = dialog.querySelector("form");
      const header = form.firstElementChild;
      return [
        dialog.id,
        document.getElementById(dialog.getAttribute("aria-labelledby")).tagName,
        form.getAttribute("method"),
        form.className,
        header.className,
        header.querySelectorAll("h2").length,
        header.querySelectorAll("button.quiet").length,
      ];
    });
    const scripts = Array.from(document.scripts, (script) => [script.getAttribute("src"), script.defer]);
    const policy = document.querySelector("meta[http-equiv='Content-Security-Policy']").content;
    const icons = Object.keys(paths).map((name) => {
      const holder = document.createElement("div");
      holder.innerHTML = icon(name);
      const svg = holder.firstElementChild;
      return [name, svg.getAttribute("viewBox"), svg.getAttribute("aria-hidden")];
    });
    const given = ["previous", "next", "shuffle", "repeat", "play", "save-to-playlist", "nav-home", "nav-search",
      "nav-library", "appearance", "show-queue"].map((id) => [id, document.getElementById(id).innerHTML]);
    return {missing, hiddenAtFirst, order, dialogs, scripts, policy, icons, given};
  });
  assert.deepEqual(elements.missing, []);
  assert.deepEqual(elements.hiddenAtFirst, []);
  assert.deepEqual(elements.order, [
    "canvas#theme-backdrop", "aside", "header", "main", "footer",
    "dialog#queue-dialog", "dialog#settings", "dialog#playlist-editor", "dialog#playlist-picker", "dialog#remove-confirm",
  ]);
  for (const [id, labelTag, method, formClass, headerClass, headings, buttons] of elements.dialogs) {
    assert.deepEqual([labelTag, method, formClass, headerClass, headings, buttons], ["H2", "dialog", "dialog-body", "dialog-header", 1, 1], id);
  }
  const pageScripts = ["common", "storage", "playback", "shortcuts", "library", "catalogue", "playlists", "appearance", "boot"];
  assert.deepEqual(elements.scripts, [["/theme-backdrop.js", true], ...pageScripts.map((name) => ["/" + name + ".js", true])]);
  assert.match(elements.policy, /^default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; media-src 'self' /);
  assert.match(elements.policy, /object-src 'none'; base-uri 'none'$/);
  assert.doesNotMatch(elements.policy, /orlune-media-origin|@ORLUNE/);
  assert.deepEqual(elements.icons.map(([name]) => name), [
    "home", "search", "library", "appearance", "queue", "note", "play", "pause", "previous", "next", "shuffle",
    "repeat", "add", "trash",
  ]);
  for (const [name, viewBox, hidden] of elements.icons) assert.deepEqual([viewBox, hidden], ["0 0 24 24", "true"], name);
  const iconOf = {"save-to-playlist": "add", "nav-home": "home", "nav-search": "search", "nav-library": "library", "show-queue": "queue"};
  // As the browser writes the markup back out.
  const markup = await page.evaluate(() =>
    Object.fromEntries(
      Object.keys(paths).map((name) => {
        const holder = document.createElement("div");
        holder.innerHTML = icon(name);
        return [name, holder.innerHTML];
      }),
    ),
  );
  for (const [id, html] of elements.given) assert.equal(html, markup[iconOf[id] || id], id);
});

test("a listed song plays from the media address of the shell", async (t) => {
  const folder = await libraryWith(t, []);
  const wave = path.join(folder, "tone.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", wave, "synth", "3", "sine", "440"]);
  const id = createHash("sha256").update(await readFile(wave)).digest("hex");
  await rename(wave, path.join(folder, id + ".wav"));
  await writeFile(
    path.join(folder, "library.json"),
    JSON.stringify([{id, title: "Tone", artist: "Sox", album: "", ext: ".wav", art: ""}]),
  );
  const {page, problems} = await openPage(t, {library: folder});
  await page.click("#nav-library");
  await page.click("#tracks .pick");
  await page.waitForFunction(() => audio.readyState >= 2 && !audio.paused);
  const playing = await page.evaluate(() => ({
    source: new URL(audio.src).pathname,
    duration: Math.round(audio.duration),
    title: document.getElementById("track-title").textContent,
    current: document.querySelector("#tracks .track-row").classList.contains("is-current"),
  }));
  assert.deepEqual(playing, {source: "/local/track/" + id, duration: 3, title: "Tone", current: true});
  assert.deepEqual(problems, []);
});
