// The library view: matching, its three modes, covers, "Add music" with its progress, removal.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import {createHash} from "node:crypto";
import {existsSync, readFileSync} from "node:fs";
import {rm, writeFile} from "node:fs/promises";
import path from "node:path";
import {libraryWith, openPage, pageValue, screenshot, tempFolder} from "./support.mjs";

const onePixelPng =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYPj/HwADAgH/rGz7aQAAAABJRU5ErkJggg==";
const preferencesKey = "orlune.desktop.preferences.v1";

// Saved preferences put into the page's storage before its scripts run.
function storedPreferences(record) {
  return [
    (storage) => localStorage.setItem(storage.key, storage.value),
    {key: preferencesKey, value: JSON.stringify(record)},
  ];
}

async function openWith(t, {library, preferences, ...options} = {}) {
  const opened = await openPage(t, {library, load: false, ...options});
  if (preferences) await opened.page.addInitScript(...storedPreferences(preferences));
  await opened.page.goto(opened.shell.url);
  await opened.page.waitForFunction(() => document.getElementById("nav-home").querySelector("svg") !== null);
  return opened;
}

// What the library view shows: its title, count, rows and empty state.
function libraryState(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    return {
      title: text("library-title"),
      count: text("track-count"),
      rows: Array.from(document.querySelectorAll("#tracks .track-row strong"), (title) => title.textContent),
      empty: document.getElementById("empty").hidden ? null : [text("empty-title"), text("empty-message")],
      playAll: !document.getElementById("play-list").disabled,
      filter: !document.getElementById("collection-filter").hidden,
      collectionCover: !document.getElementById("collection-cover").hidden,
    };
  });
}

// Waits until the library lists the given number of rows (the boot loads it asynchronously).
function rowsListed(page, count) {
  return page.waitForFunction((expected) => document.querySelectorAll("#tracks .track-row").length === expected, count);
}

async function waitUntil(check) {
  for (let tries = 0; !(await check()); tries++) {
    if (tries > 600) throw new Error("gave up waiting");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const catalogueSong = (id, title, extra = {}) => ({id, title, artist: "Online Artist", cover: "", mirrors: [], ...extra});

// ---------------------------------------------------------------------------------------------

test("matching folds, tolerates one typing error from three letters on, and needs every word", async (t) => {
  const {page, problems} = await openPage(t, {shellArgs: ["--no-bridge"]});
  // [search text, song fields, shown]
  const cases = [
    ["luv", {title: "Love"}, true],
    ["teh", {title: "The Night"}, true],
    ["beatels", {artist: "The Beatles"}, true],
    ["bjork", {artist: "Björk"}, true],
    ["BJÖRK", {artist: "Bjork"}, true],
    ["cafe", {album: "Café Society"}, true],
    ["ab", {title: "Cabin"}, true],
    ["xq", {title: "Cabin"}, false],
    ["abx", {title: "Abba Gold"}, true],
    ["abxyz", {title: "Abba Gold"}, false],
    ["adele hello", {title: "Hello", artist: "Adele"}, true],
    ["adele goodbye", {title: "Hello", artist: "Adele"}, false],
    ["hello adele", {title: "Hello", artist: "Adele", album: "25"}, true],
    ["night", {title: "Midnight"}, true],
    ["nigth", {title: "Midnight"}, false],
    ["lightning", {title: "Light"}, false],
    ["hell", {title: "Hello"}, true],
    ["helo", {title: "Hello"}, true],
    ["hallo", {title: "Hello"}, true],
    ["rock", {title: "Rock-n-Roll"}, true],
    // Typed words with other characters than letters and digits are found across word breaks.
    ["ac/dc", {artist: "AC/DC"}, true],
    ["k-n-r", {title: "Rock-n-Roll"}, true],
    ["hello/adele", {title: "Hello", artist: "Adele"}, false],
    ["हिन्", {title: "हिन्दी Songs"}, true],
    ["e b", {title: "Hello", album: "Bright"}, true],
    ["o b", {title: "Hello", artist: "", album: "Bright"}, true],
    ["42", {album: "Track 42"}, true],
    ["   ", {title: "Anything"}, true],
    ["zzz", {title: "", artist: "", album: ""}, false],
  ];
  const results = await page.evaluate((table) => {
    return table.map(([term, fields]) => {
      tracks = [{id: "a".repeat(64), title: "", artist: "", album: "", ext: ".mp3", art: "", ...fields}];
      document.getElementById("search").value = term;
      return visibleTracks().length === 1;
    });
  }, cases);
  cases.forEach(([term, fields, shown], index) => {
    assert.equal(results[index], shown, JSON.stringify(term) + " against " + JSON.stringify(fields));
  });
  // In a library of many songs each song is judged by its own text alone, in list order: a word
  // across word breaks never runs from one song into the next. Plain ASCII songs are folded
  // together, others one by one: [titles, songs shown for each search]
  const libraries = [
    [
      ["Rock-n-Roll", "Hello", "Back-n-Forth", "Roll", "Rock", "k-n-r", "Café-n-Roll"],
      {across: ["Rock-n-Roll", "Back-n-Forth", "k-n-r"], within: ["Rock-n-Roll", "Roll", "Café-n-Roll"], joined: [], accented: ["Café-n-Roll"]},
    ],
    [
      ["Rock-n-Roll", "Hello", "Back-n-Forth", "Roll", "Rock", "k-n-r"],
      {across: ["Rock-n-Roll", "Back-n-Forth", "k-n-r"], within: ["Rock-n-Roll", "Roll"], joined: [], accented: []},
    ],
  ];
  for (const [titles, expected] of libraries) {
    const found = await page.evaluate((names) => {
      tracks = names.map((title, index) => ({id: String(index).padStart(64, "0"), title, artist: "", album: "", ext: ".mp3", art: ""}));
      const shown = (term) => {
        document.getElementById("search").value = term;
        return visibleTracks().map((song) => song.title);
      };
      return {across: shown("k-n-"), within: shown("roll"), joined: shown("k  hello"), accented: shown("e-n-r")};
    }, titles);
    assert.deepEqual(found, expected, titles.join(", "));
  }
  assert.deepEqual(problems, []);
});

test("the comparison form and the one-edit rule", async (t) => {
  const {page} = await openPage(t, {shellArgs: ["--no-bridge"]});
  const folds = await page.evaluate(() =>
    ["Björk", "Café", "ÅNGSTRÖM", "", null, undefined, "İstanbul", "Ça\u0328", "\u20dd"].map(fold),
  );
  assert.deepEqual(folds, ["bjork", "cafe", "angstrom", "", "", "", "istanbul", "ca", "\u20dd"]);
  // [a, b, at most one edit apart]
  const pairs = [
    ["love", "love", true],
    ["lov", "love", true],
    ["love", "lov", true],
    ["luv", "lov", true],
    ["teh", "the", true],
    ["beatels", "beatles", true],
    ["abcd", "abdc", true],
    ["abc", "acbd", false],
    ["abc", "abcde", false],
    ["abcd", "xbcx", false],
    ["", "a", true],
    ["ab", "ba", true],
    ["abc", "cab", false],
  ];
  const answers = await page.evaluate((table) => table.map(([a, b]) => oneEdit(a, b)), pairs);
  pairs.forEach(([a, b, expected], index) => assert.equal(answers[index], expected, a + " / " + b));
});

test("the library, a playlist and search results: titles, counts, empty states and Play all", async (t) => {
  const library = await libraryWith(t, [
    {title: "Hello", artist: "Adele", album: "25"},
    {title: "Dancing Queen", artist: "ABBA", album: "Arrival"},
  ]);
  const first = "1".padStart(64, "0");
  const second = "2".padStart(64, "0");
  const preferences = {
    lists: [
      {id: "mix", name: "Mix", tracks: [second, "kept0000001", "gone", second, first]},
      {id: "void", name: "Nothing yet", tracks: []},
      {id: "more", name: "More", tracks: ["kept0000002", "kept0000001"]},
    ],
    catalogue: [catalogueSong("kept0000001", "Online One"), catalogueSong("kept0000002", "Online Two")],
  };
  const {page, problems} = await openWith(t, {library, preferences});
  await page.click("#nav-library");
  await rowsListed(page, 4);

  const whole = {title: "Your library", filter: false, collectionCover: false, empty: null, playAll: true};
  assert.deepEqual(await libraryState(page), {
    ...whole,
    count: "4 songs",
    rows: ["Hello", "Dancing Queen", "Online One", "Online Two"],
  });

  await page.evaluate(() => {
    activeList = "mix";
    renderTracks();
  });
  const mix = {title: "Mix", filter: true, collectionCover: true, empty: null, playAll: true};
  assert.deepEqual(await libraryState(page), {
    ...mix,
    count: "4 songs",
    rows: ["Dancing Queen", "Online One", "Dancing Queen", "Hello"],
  });
  await page.fill("#playlist-filter", "queen");
  await page.evaluate(() => renderTracks());
  assert.deepEqual(await libraryState(page), {...mix, count: "2 songs", rows: ["Dancing Queen", "Dancing Queen"]});
  await page.fill("#playlist-filter", "nothing like it");
  await page.evaluate(() => renderTracks());
  assert.deepEqual(await libraryState(page), {
    ...mix,
    count: "0 songs",
    rows: [],
    playAll: false,
    empty: ["No matches", "Try a song title, artist or album."],
  });

  // A search looks through the whole library and keeps the playlist for later.
  await page.fill("#search", "online");
  assert.deepEqual(await libraryState(page), {
    ...whole,
    title: "Search results",
    count: "2 songs in your library",
    rows: ["Online One", "Online Two"],
  });
  await page.fill("#search", "zzzz");
  assert.deepEqual(await libraryState(page), {
    ...whole,
    title: "Search results",
    count: "0 songs in your library",
    rows: [],
    playAll: false,
    empty: ["No matches", "Try a song title, artist or album."],
  });
  await page.fill("#search", "  ");
  assert.equal((await libraryState(page)).title, "Mix");

  await page.fill("#playlist-filter", "");
  await page.evaluate(() => {
    activeList = "void";
    renderTracks();
  });
  assert.deepEqual(await libraryState(page), {
    ...mix,
    title: "Nothing yet",
    count: "0 songs",
    rows: [],
    playAll: false,
    empty: ["This playlist is empty", "Play a song, then use Add song to playlist."],
  });
  await page.evaluate(() => {
    activeList = "no such list";
    renderTracks();
  });
  assert.equal((await libraryState(page)).title, "Your library");
  assert.deepEqual(problems, []);
});

test("an empty library says so, and every row carries its number, cover, labels and current mark", async (t) => {
  const {page} = await openPage(t);
  await page.click("#nav-library");
  assert.deepEqual(await libraryState(page), {
    title: "Your library",
    count: "0 songs",
    rows: [],
    empty: ["No songs yet", "Add audio files from this computer to listen offline."],
    playAll: false,
    filter: false,
    collectionCover: false,
  });
  const row = await page.evaluate(() => {
    tracks = [{id: "c".repeat(64), title: "Solo", artist: "", album: "Only Album", ext: ".mp3", art: ""}];
    selected = tracks[0];
    renderTracks();
    const element = document.querySelector("#tracks .track-row");
    const [pick, remove] = element.children;
    return {
      className: element.className,
      track: element.dataset.track,
      number: getComputedStyle(element, "::before").content,
      pick: [pick.type, pick.className, pick.getAttribute("aria-label"), pick.querySelector("small").textContent],
      cover: pick.firstElementChild.className,
      remove: [remove.type, remove.className, remove.title, remove.getAttribute("aria-label")],
      trash: remove.querySelector("svg") !== null,
      count: document.getElementById("track-count").textContent,
    };
  });
  assert.deepEqual(row, {
    className: "track-row is-current",
    track: "c".repeat(64),
    number: "counter(row)",
    pick: ["button", "pick", "Play Solo", "Only Album"],
    cover: "cover small",
    remove: ["button", "icon", "Remove Solo", "Remove Solo"],
    trash: true,
    count: "1 song",
  });
});

test("covers: the local cover, https addresses in turn, and the note icon", async (t) => {
  const png = Buffer.from(onePixelPng, "base64");
  const {page, context} = await openPage(t, {shellArgs: ["--no-bridge"]});
  const asked = [];
  await context.route("https://i.scdn.co/**", (route) => {
    asked.push(route.request().url());
    return route.request().url().endsWith("/good.png")
      ? route.fulfill({status: 200, contentType: "image/png", body: png})
      : route.fulfill({status: 404, body: "missing"});
  });
  const shown = await page.evaluate(async () => {
    const songs = {
      local: {id: "a/b c", title: "Local", art: "image/png"},
      fallback: {
        id: "online",
        title: "Online",
        stream: "x",
        cover: "https://i.scdn.co/bad.png",
        mirrors: ["http://i.scdn.co/plain.png", "https://i.scdn.co/good.png"],
      },
      http: {id: "h", title: "Plain", stream: "x", cover: "http://i.scdn.co/plain.png", mirrors: []},
      allFail: {id: "f", title: "Fails", stream: "x", cover: "https://i.scdn.co/bad.png"},
      none: {id: "n", title: "None", art: "", cover: "", mirrors: []},
    };
    // Settled: a picture is shown, or every address failed and the note icon took its place.
    const settled = (block) =>
      new Promise((resolve, reject) => {
        const deadline = Date.now() + 30000;
        const check = () => {
          const image = block.querySelector("img");
          if (!image || (image.complete && image.naturalWidth > 0)) resolve();
          else if (Date.now() > deadline) reject(new Error("the cover never settled"));
          else setTimeout(check, 20);
        };
        check();
      });
    const out = {};
    for (const [name, song] of Object.entries(songs)) {
      const block = cover(song, name === "local");
      const made = block.querySelector("img");
      const first = made && [made.getAttribute("src"), made.loading];
      document.body.append(block);
      await settled(block);
      const image = block.querySelector("img");
      out[name] = {
        className: block.className,
        hidden: block.getAttribute("aria-hidden"),
        image: image ? [image.getAttribute("src"), image.alt, image.loading] : null,
        note: block.querySelector("svg") !== null,
        first,
      };
    }
    out.missing = cover(undefined).querySelector("svg") !== null;
    return out;
  });
  // Nothing is served for the local cover here, so it ends with the note icon too.
  assert.deepEqual(shown.local, {className: "cover small", hidden: "true", image: null, note: true, first: ["/local/cover/a%2Fb%20c", "lazy"]});
  assert.deepEqual(shown.fallback.image, ["https://i.scdn.co/good.png", "", "eager"]);
  assert.deepEqual(shown.fallback.first, ["https://i.scdn.co/bad.png", "eager"]);
  assert.deepEqual(shown.http, {className: "cover", hidden: "true", image: null, note: true, first: null});
  assert.deepEqual(shown.allFail, {className: "cover", hidden: "true", image: null, note: true, first: ["https://i.scdn.co/bad.png", "eager"]});
  assert.equal(shown.none.note, true);
  assert.equal(shown.missing, true);
  assert.ok(!asked.some((url) => url.includes("plain.png")), "plain http addresses are never asked for");
});

// ---------------------------------------------------------------------------------------------
// Adding music

test("a running import shows its progress on the status line and ends with the counts", async (t) => {
  const {page, shell, problems} = await openPage(t);
  const folder = await tempFolder("orlune-music-");
  t.after(() => rm(folder, {recursive: true, force: true}));
  const song = path.join(folder, "Short Tone.wav");
  execFileSync("sox", ["-n", "-r", "8000", "-c", "1", song, "synth", "0.5", "sine", "440"]);
  await page.click("#nav-library");

  // The back end's own events reach the page: the page records them beside its handler.
  await page.evaluate(() => {
    window.importEvents = [];
    window.orlune.on("orlune:import", (progress) => window.importEvents.push(progress));
  });
  // The open dialog waits for its answer, so the import is running while the events arrive.
  await page.click("#add-music");
  await page.waitForFunction(() => document.getElementById("add-music").disabled);
  const shown = [];
  for (const [progress, text] of [
    [{done: 0, total: 2000}, "Adding 1 of 2,000 songs…"],
    [{done: 119, total: 2000}, "Adding 120 of 2,000 songs…"],
    [{done: 0, total: 1}, "Adding 1 song…"],
    [{done: "7", total: 9}, "Adding 1 song…"],
    [{done: 3, total: 2}, "Adding 2 of 2 songs…"],
  ]) {
    await shell.emit("orlune:import", progress);
    await page.waitForFunction((expected) => document.getElementById("status").textContent === expected, text);
    shown.push(text);
    assert.equal(await page.isDisabled("#add-music"), true, "the add button stays disabled");
  }
  await shell.post("dialog", [song, song]);
  await page.waitForFunction(() => !document.getElementById("add-music").disabled);
  assert.equal(await page.textContent("#status"), "Added 1 song · Already in library: 1");
  await page.waitForFunction(() => window.importEvents.some((event) => event.total === 2));
  assert.deepEqual((await page.evaluate(() => window.importEvents)).at(-1), {done: 0, total: 2});

  // Progress that arrives once no import runs changes nothing.
  await shell.emit("orlune:import", {done: 1, total: 5});
  await page.waitForFunction(() => window.importEvents.length >= 7);
  assert.equal(await page.textContent("#status"), "Added 1 song · Already in library: 1");
  assert.deepEqual(problems, []);
});

test("an import that adds nothing leaves the status line alone; a failing reload reports it", async (t) => {
  const {page, shell} = await openPage(t);
  await page.click("#nav-library");
  await page.evaluate(() => status("Earlier message"));
  await shell.post("dialog", "cancel");
  await page.click("#add-music");
  await waitUntil(async () => (await shell.state()).pendingAnswers === 0 && !(await page.isDisabled("#add-music")));
  assert.equal(await page.textContent("#status"), "Earlier message");

  await shell.post("fail", ["Library"]);
  await shell.post("dialog", "cancel");
  await page.click("#add-music");
  await page.waitForFunction(() => document.getElementById("status").textContent !== "Earlier message");
  assert.equal(await page.textContent("#status"), "Orlune could not add the selected files.");
  assert.equal(await page.isDisabled("#add-music"), false);
});

// ---------------------------------------------------------------------------------------------
// Removing songs

// A library folder with real audio files (tones of different pitch) and their index.
async function libraryWithAudio(t, titles) {
  const folder = await tempFolder("orlune-library-");
  t.after(() => rm(folder, {recursive: true, force: true}));
  const entries = titles.map((title, index) => {
    const file = path.join(folder, "tone.wav");
    execFileSync("sox", ["-n", "-r", "8000", "-c", "1", file, "synth", "20", "sine", String(300 + 100 * index)]);
    const bytes = readFileSync(file);
    const id = createHash("sha256").update(bytes).digest("hex");
    execFileSync("mv", [file, path.join(folder, id + ".wav")]);
    return {id, title, artist: "Tone", album: "", ext: ".wav", art: ""};
  });
  await writeFile(path.join(folder, "library.json"), JSON.stringify(entries));
  return {folder, ids: entries.map((entry) => entry.id)};
}

function rowButton(page, title, which) {
  return page.locator("#tracks .track-row", {hasText: title}).first().locator(which === "pick" ? ".pick" : ".icon");
}

function savedLists(page) {
  return page.evaluate((storageKey) => JSON.parse(localStorage.getItem(storageKey)).lists, preferencesKey);
}

test("removing the playing library track deletes its file, stops it, and drops it everywhere", async (t) => {
  const {folder, ids} = await libraryWithAudio(t, ["First Tone", "Second Tone"]);
  const [first, second] = ids;
  const online = "kept0000001";
  const preferences = {
    lists: [{id: "mix", name: "Mix", tracks: [first, second, first, online]}],
    catalogue: [catalogueSong(online, "Online One")],
  };
  const {page, problems} = await openWith(t, {library: folder, preferences});
  await page.click("#nav-library");
  await rowsListed(page, 3);
  await rowButton(page, "First Tone", "pick").click();
  await page.waitForFunction(() => selected && !audio.paused && audio.currentTime > 0);

  await rowButton(page, "First Tone", "remove").click();
  assert.equal(await page.textContent("#remove-message"), "Orlune will remove its copy. The original audio file stays on your computer.");
  await page.click("#remove-track");
  await page.waitForFunction(() => !document.getElementById("remove-confirm").open);

  assert.equal(existsSync(path.join(folder, first + ".wav")), false, "the copy is gone");
  assert.deepEqual(JSON.parse(readFileSync(path.join(folder, "library.json"), "utf8")).map((track) => track.id), [second]);
  const after = await page.evaluate(() => ({
    selected,
    source: audio.getAttribute("src"),
    paused: audio.paused,
    deck: document.getElementById("track-title").textContent,
    queue,
    originalOrder,
    lists,
  }));
  assert.deepEqual(after, {
    selected: null,
    source: null,
    paused: true,
    deck: "Choose a song",
    queue: [second, online],
    originalOrder: [second, online],
    lists: [{id: "mix", name: "Mix", tracks: [second, online]}],
  });
  assert.deepEqual(await savedLists(page), after.lists);
  assert.deepEqual((await libraryState(page)).rows, ["Second Tone", "Online One"]);
  assert.deepEqual(problems, []);
});

test("removing a kept catalogue song calls no back end, and it goes on playing", async (t) => {
  const online = "kept0000001";
  const preferences = {
    lists: [
      {id: "a", name: "A", tracks: [online, online]},
      {id: "b", name: "B", tracks: [online]},
    ],
    catalogue: [catalogueSong(online, "Online One"), catalogueSong("kept0000002", "Unheld")],
  };
  const {page, shell, problems} = await openWith(t, {preferences});
  await shell.post("fail", ["Remove"]);
  await page.click("#nav-library");
  await rowsListed(page, 1);
  await page.evaluate(() => {
    selected = onlineTracks.get("kept0000001");
    queue = ["kept0000001"];
    originalOrder = ["kept0000001"];
  });
  await rowButton(page, "Online One", "remove").click();
  assert.equal(await page.textContent("#remove-message"), "Remove this saved song from your playlists on this computer?");
  await page.click("#remove-track");
  await page.waitForFunction(() => !document.getElementById("remove-confirm").open);
  const after = await page.evaluate(() => ({
    selected: selected && selected.id,
    queue,
    kept: Array.from(onlineTracks.keys()),
    lists: lists.map((list) => list.tracks),
    status: document.getElementById("status").textContent,
  }));
  assert.deepEqual(after, {selected: online, queue: [online], kept: [online], lists: [[], []], status: ""});
  assert.deepEqual(await libraryState(page), {
    title: "Your library",
    count: "0 songs",
    rows: [],
    empty: ["No songs yet", "Add audio files from this computer to listen offline."],
    playAll: false,
    filter: false,
    collectionCover: false,
  });
  assert.deepEqual(problems, []);
});

test("a failing removal keeps the dialog open and the file; removing from a playlist needs no dialog", async (t) => {
  const {folder, ids} = await libraryWithAudio(t, ["Kept Tone"]);
  const online = "kept0000001";
  const preferences = {
    lists: [{id: "mix", name: "Road Mix", tracks: [online, ids[0], online]}],
    catalogue: [catalogueSong(online, "Online One")],
  };
  const {page, shell} = await openWith(t, {library: folder, preferences});
  await page.click("#nav-library");
  await rowsListed(page, 2);

  await shell.post("fail", ["Remove"]);
  await rowButton(page, "Kept Tone", "remove").click();
  await page.click("#remove-track");
  await page.waitForFunction(() => document.getElementById("status").textContent !== "");
  assert.equal(await page.textContent("#status"), "Orlune could not remove this song.");
  assert.equal(await page.evaluate(() => document.getElementById("remove-confirm").open), true);
  assert.equal(await page.isDisabled("#remove-track"), false);
  assert.ok(existsSync(path.join(folder, ids[0] + ".wav")));
  await page.click("#remove-confirm .dialog-header button");

  await page.evaluate(() => {
    activeList = "mix";
    renderTracks();
  });
  assert.deepEqual((await libraryState(page)).rows, ["Online One", "Kept Tone", "Online One"]);
  const remove = rowButton(page, "Online One", "remove");
  assert.equal(await remove.getAttribute("aria-label"), "Remove Online One from this playlist");
  assert.equal(await remove.getAttribute("title"), "Remove Online One from this playlist");
  await remove.click();
  assert.equal(await page.evaluate(() => document.getElementById("remove-confirm").open), false);
  assert.equal(await page.textContent("#status"), "Removed from Road Mix.");
  assert.deepEqual((await libraryState(page)).rows, ["Kept Tone"]);
  assert.deepEqual(await savedLists(page), [{id: "mix", name: "Road Mix", tracks: [ids[0]]}]);
  assert.deepEqual(await page.evaluate(() => Array.from(onlineTracks.keys())), [], "the last reference is gone");
  assert.ok(existsSync(path.join(folder, ids[0] + ".wav")));
});

// The selected song and the queue, by title.
function playing(page) {
  return page.evaluate(() => ({selected: selected.title, queue: queue.map((id) => localTrack(id).title)}));
}

test("Play all plays what the view shows, from its first song", async (t) => {
  const library = await libraryWith(t, [{title: "Alpha"}, {title: "Beta"}, {title: "Alphabet"}]);
  const ids = [3, 2, 1].map((index) => index.toString(16).padStart(64, "0"));
  const {page} = await openWith(t, {library, preferences: {lists: [{id: "l", name: "L", tracks: ids}]}});
  await page.click("#nav-library");
  await rowsListed(page, 3);
  await page.evaluate(() => {
    activeList = "l";
    document.getElementById("playlist-filter").value = "alpha";
    renderTracks();
  });
  await page.click("#play-list");
  assert.deepEqual(await playing(page), {selected: "Alphabet", queue: ["Alphabet", "Alpha"]});

  // A row kept from an earlier render plays with the rows shown now as its queue.
  await page.fill("#search", "beta alpha");
  await page.fill("#search", "a");
  await rowButton(page, "Beta", "pick").click();
  assert.deepEqual(await playing(page), {selected: "Beta", queue: ["Alpha", "Beta", "Alphabet"]});
});

test("a long list builds only the rows near the view, yet lists and scrolls as if all were there", async (t) => {
  const count = 3000;
  const names = Array.from({length: count}, (_, index) => "Song " + String(index + 1).padStart(4, "0"));
  // Every third song has a cover.
  const withArt = (position) => position % 3 === 0;
  const library = await libraryWith(
    t,
    names.map((title, position) => ({
      title,
      artist: index(title) % 2 ? "Even" : "Odd",
      art: withArt(position) ? "image/png" : "",
    })),
  );
  const pixel = Buffer.from(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
    "base64",
  );
  for (let position = 0; position < count; position += 3) {
    await writeFile(path.join(library, (position + 1).toString(16).padStart(64, "0") + ".cover"), pixel);
  }
  function index(title) {
    return Number(title.slice(5)) - 1;
  }
  const {page, problems} = await openPage(t, {library});
  await page.click("#nav-library");
  await page.waitForFunction(() => document.querySelector("#tracks .track-row") !== null);

  // The song under a point of the view must be the one at that height of the whole list.
  const under = (where) =>
    page.evaluate((where) => {
      const main = document.querySelector("main");
      if (where !== "as it is") {
        main.scrollTop = where === "end" ? main.scrollHeight : where * main.scrollHeight;
        main.dispatchEvent(new Event("scroll"));
      }
      const list = document.getElementById("tracks");
      const rowHeight = list.querySelector(".track-row").getBoundingClientRect().height;
      const rowsTop = list.getBoundingClientRect().top + list.clientTop;
      const view = main.getBoundingClientRect();
      return [view.top + 20, (view.top + view.bottom) / 2, view.bottom - 20].map((y) => {
        const row = document.elementFromPoint(view.left + 200, y).closest(".track-row");
        return {
          expected: Math.floor((y - rowsTop) / rowHeight),
          shown: row ? row.querySelector("strong").textContent : null,
          built: list.querySelectorAll(".track-row").length,
          track: row && row.dataset.track,
          labels: row && [row.querySelector(".pick").getAttribute("aria-label"), row.lastChild.title],
          images: row ? Array.from(row.querySelectorAll(".cover img"), (image) => image.src) : [],
        };
      });
    }, where);
  const listsAt = async (where, songs) => {
    const points = (await under(where)).filter(({expected}) => expected >= 0 && expected < songs.length);
    assert.ok(points.length > 0, `no row in view at ${where}`);
    for (const {expected, shown, built, track, labels, images} of points) {
      assert.equal(shown, songs[expected], `at ${where}`);
      assert.ok(built < 100, `${built} rows built at ${where}`);
      // Rows show other songs as the list changes: all of a row is its song's.
      const position = index(shown);
      const id = (position + 1).toString(16).padStart(64, "0"); // as libraryWith numbers them
      assert.equal(track, id, `row of ${shown}`);
      assert.deepEqual(labels, ["Play " + shown, "Remove " + shown], `row of ${shown}`);
      const cover = withArt(position) ? [`/local/cover/${id}`] : [];
      assert.deepEqual(images.map((source) => new URL(source).pathname), cover, `row of ${shown}`);
    }
    return points;
  };
  for (const where of [0, 0.37, 0.8, "end"]) await listsAt(where, names);
  const {scrollHeight, lastRow} = await page.evaluate(() => ({
    scrollHeight: document.querySelector("main").scrollHeight,
    lastRow: document.querySelector("#tracks .track-row:last-child strong").textContent,
  }));
  assert.equal(lastRow, names[count - 1]);
  assert.ok(scrollHeight > count * 50, "the list is as tall as all its rows");

  // A search typed deep in the list shows its results from the first; a row plays with all.
  const evens = names.filter((_, position) => position % 2 === 1);
  await page.fill("#search", "even");
  await page.waitForFunction(() => document.getElementById("track-count").textContent === "1500 songs in your library");
  assert.equal(await page.evaluate(() => document.querySelector("main").scrollTop), 0, "the results show from the top");
  await listsAt("as it is", evens);
  await listsAt(0, evens);
  const [{shown}] = await listsAt(0.5, evens);
  assert.deepEqual(problems, []);
  await rowButton(page, shown, "pick").click(); // no audio file behind it: only the queue counts
  assert.deepEqual(await page.evaluate(() => [selected.title, queue.length]), [shown, 1500]);
});

// ---------------------------------------------------------------------------------------------
// Screenshots

for (const width of [1190, 480]) {
  test(`screenshots of the library, a search and the remove dialog at ${width} px`, async (t) => {
    const library = await libraryWith(t, [
      {title: "Hello", artist: "Adele", album: "25", art: "image/png"},
      {title: "Dancing Queen", artist: "ABBA", album: "Arrival"},
      {title: "Jóga", artist: "Björk", album: "Homogenic", art: "image/png"},
      {title: "A song with a title far too long to fit on one line of a narrow window", artist: "Someone"},
    ]);
    for (const index of [1, 3]) {
      const id = index.toString(16).padStart(64, "0");
      execFileSync("convert", ["-size", "84x84", "gradient:#e07a5f-#3d405b", "png:" + path.join(library, id + ".cover")]);
    }
    const {page, problems} = await openPage(t, {library, viewport: {width, height: 800}});
    await page.click("#nav-library");
    await rowsListed(page, 4);
    await page.waitForFunction(() =>
      Array.from(document.querySelectorAll("#tracks img")).every((image) => image.complete && image.naturalWidth > 0),
    );
    await screenshot(page, `library-${width}`);
    await page.fill("#search", "bjork");
    await rowsListed(page, 1);
    await screenshot(page, `library-search-${width}`);
    await page.fill("#search", "nothing like this");
    await rowsListed(page, 0);
    await screenshot(page, `library-no-matches-${width}`);
    await page.fill("#search", "");
    await rowButton(page, "Hello", "remove").click();
    await screenshot(page, `library-remove-${width}`);
    assert.deepEqual(problems, []);
  });
}
