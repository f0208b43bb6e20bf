import {test} from "node:test";
import assert from "node:assert/strict";
import {readFile} from "node:fs/promises";
import {deferred, libraryWith, openPage, pageValue, screenshot, until} from "./support.mjs";
import {startFakeCatalogue} from "../fake_catalogue/fake_catalogue.mjs";

const homeKey = "orlune.desktop.home.v1";
const seedFile = new URL("../../frontend/home-catalogue.json", import.meta.url);
const staleMessage = "Live music couldn’t refresh. Showing a saved selection.";
const nothingMessage = "Music couldn’t load. Refresh to try again, or open your library.";
const widths = [1190, 480];

// A catalogue entry with an id of the service's 11-character form.
function entry(number, extra = {}) {
  return {
    id: "song" + String(number).padStart(7, "0"),
    title: "Song " + number,
    artist: "Artist " + number,
    cover: "",
    mirrors: [],
    ...extra,
  };
}

function entries(count, from = 1) {
  return Array.from({length: count}, (_, index) => entry(from + index));
}

async function fakeCatalogue(t, answers = {}) {
  const fake = await startFakeCatalogue();
  t.after(() => fake.stop());
  Object.assign(fake.state, answers);
  return fake;
}

// A page on a shell whose catalogue calls reach the fake. Options as openPage's, plus cache (a
// home cache stored before the page's scripts run), noSeed (the seed list cannot load) and
// source (the page as a build of that catalogue source serves it).
async function catalogueSession(t, fake, options = {}) {
  const {cache, noSeed, source, ...rest} = options;
  const opened = await openPage(t, {
    ...rest,
    load: false,
    shellArgs: ["--catalogue", fake.base, ...(rest.shellArgs || [])],
    initScript: cache === undefined ? rest.initScript : storeHomeCache(cache),
  });
  if (noSeed) await opened.page.route("**/home-catalogue.json", (route) => route.fulfill({status: 404, body: ""}));
  if (source) await opened.page.route("**/common.js", (route) => asBuiltFor(route, source));
  await opened.page.goto(opened.shell.url);
  return opened;
}

async function asBuiltFor(route, source) {
  const response = await route.fetch();
  const script = (await response.text()).replace(/const catalogueSource = "\w+";/, `const catalogueSource = "${source}";`);
  await route.fulfill({response, body: script});
}

function storeHomeCache(list) {
  return `if (!sessionStorage.getItem("cached")) {
    sessionStorage.setItem("cached", "1");
    localStorage.setItem(${JSON.stringify(homeKey)}, ${JSON.stringify(JSON.stringify(list))});
  }`;
}

function homeRequests(fake) {
  return fake.requests.filter((request) => request.path.endsWith("/home")).length;
}

function searchRequests(fake) {
  return fake.requests.filter((request) => request.path.endsWith("/songs")).map((request) => request.query);
}

// What the home view shows, as a user would read it.
function homeView(page) {
  return page.evaluate(() => {
    const featured = document.getElementById("featured");
    const grid = document.getElementById("home-tracks");
    const refresh = document.getElementById("refresh-home");
    return {
      featured: featured.hidden ? null : document.getElementById("featured-title").textContent,
      cards: Array.from(grid.querySelectorAll(".music-card strong"), (title) => title.textContent),
      placeholders: grid.querySelectorAll(".music-placeholder").length,
      busy: grid.getAttribute("aria-busy"),
      status: document.getElementById("home-status").textContent,
      refresh: [refresh.textContent, refresh.disabled],
    };
  });
}

function titles(list, from = 0, to = list.length) {
  return list.slice(from, to).map((item) => item.title);
}

function onlineRows(page) {
  return page.$$eval("#catalogue-tracks .track-row strong", (rows) => rows.map((row) => row.textContent));
}

// ---------------------------------------------------------------------------------------------
// Normalising entries

test("catalogue entries become songs with stream addresses; malformed and repeated ids are dropped", async (t) => {
  const fake = await fakeCatalogue(t);
  const {page, problems} = await catalogueSession(t, fake);
  const [catalogueBase, audiusBase] = await pageValue(page, "[catalogueBase, audiusBase]");
  const catalogueStream = (id) => catalogueBase + "/tolva/api/discovery/audio/" + id;
  const audiusStream = (id) => audiusBase + "/v1/tracks/" + id + "/stream?app_name=Orlune";
  const song = (id, stream, extra = {}) => ({id, title: "T", artist: "A", cover: "", mirrors: [], ...extra, stream});
  const cases = [
    ["not a list", {items: [entry(1)]}, []],
    ["null", null, []],
    [
      "the catalogue form",
      [{id: "abc_DEF-123", title: "T", artist: "A"}],
      [song("abc_DEF-123", catalogueStream("abc_DEF-123"))],
    ],
    ["ten characters", [{id: "abcdefghij", title: "T", artist: "A"}], []],
    ["twelve characters", [{id: "abcdefghijkl", title: "T", artist: "A"}], []],
    ["eleven characters with a dot", [{id: "abcde.fghij", title: "T", artist: "A"}], []],
    ["the Audius form", [{id: "audius:Ab12", title: "T", artist: "A"}], [song("audius:Ab12", audiusStream("Ab12"))]],
    [
      "audius: and 16 letters",
      [{id: "audius:" + "a".repeat(16), title: "T", artist: "A"}],
      [song("audius:" + "a".repeat(16), audiusStream("a".repeat(16)))],
    ],
    ["audius: and 17 letters", [{id: "audius:" + "a".repeat(17), title: "T", artist: "A"}], []],
    ["audius: alone", [{id: "audius:", title: "T", artist: "A"}], []],
    ["audius: with a dash", [{id: "audius:ab-c", title: "T", artist: "A"}], []],
    ["a number id", [{id: 12345678901, title: "T", artist: "A"}], []],
    [
      "false-like entries and missing texts",
      [null, 0, "", "abcdefghijk", {id: "abcdefghijk", title: "T"}, {id: "abcdefghijk", artist: "A", title: 5}],
      [],
    ],
    [
      "empty title and artist are texts",
      [{id: "abcdefghijk", title: "", artist: ""}],
      [{id: "abcdefghijk", title: "", artist: "", cover: "", mirrors: [], stream: catalogueStream("abcdefghijk")}],
    ],
    [
      "the first valid entry of an id wins",
      [
        {id: "abcdefghijk", title: 7, artist: "A"},
        {id: "abcdefghijk", title: "Second", artist: "A"},
        {id: "abcdefghijk", title: "Third", artist: "A"},
      ],
      [song("abcdefghijk", catalogueStream("abcdefghijk"), {title: "Second"})],
    ],
    [
      "numeric cover and mixed mirrors",
      [{id: "abcdefghijk", title: "T", artist: "A", cover: 42, mirrors: ["https://a.example/1.jpg", 3, null, "b"]}],
      [song("abcdefghijk", catalogueStream("abcdefghijk"), {mirrors: ["https://a.example/1.jpg", "b"]})],
    ],
    [
      "mirrors that are not a list",
      [{id: "abcdefghijk", title: "T", artist: "A", cover: "https://c.example/x.jpg", mirrors: "https://m"}],
      [song("abcdefghijk", catalogueStream("abcdefghijk"), {cover: "https://c.example/x.jpg"})],
    ],
    [
      "other keys pass through and a given stream is replaced",
      [{id: "abcdefghijk", title: "T", artist: "A", album: "LP", extra: {n: 1}, stream: "https://evil.example/"}],
      [song("abcdefghijk", catalogueStream("abcdefghijk"), {album: "LP", extra: {n: 1}})],
    ],
  ];
  for (const [name, input, expected] of cases) {
    assert.deepEqual(await page.evaluate((value) => catalogueSongs(value), input), expected, name);
  }
  // A key named "__proto__" in the service's JSON stays a plain member of the song.
  const guarded = await page.evaluate(() => {
    const text = '[{"id": "abcdefghijk", "title": "T", "artist": "A", "__proto__": {"polluted": 1}}]';
    const [song] = catalogueSongs(JSON.parse(text));
    return {
      prototype: Object.getPrototypeOf(song) === Object.prototype,
      polluted: song.polluted,
      own: Object.hasOwn(song, "__proto__"),
    };
  });
  assert.deepEqual(guarded, {prototype: true, polluted: undefined, own: true});
  assert.deepEqual(problems, []);
});

// ---------------------------------------------------------------------------------------------
// Home view

test("a home list of 20 songs shows one featured song and 12 cards, is cached, and the last card plays on into the 14th", async (t) => {
  const list = entries(20);
  const fake = await fakeCatalogue(t, {home: {items: list}});
  const {page, problems} = await catalogueSession(t, fake);
  await until(async () => (await homeView(page)).featured === "Song 1", "the service's list");
  assert.deepEqual(await homeView(page), {
    featured: "Song 1",
    cards: titles(list, 1, 13),
    placeholders: 0,
    busy: "false",
    status: "",
    refresh: ["Refresh", false],
  });
  const card = await page.$eval("#home-tracks .music-card:last-child", (button) => ({
    type: button.type,
    track: button.dataset.track,
    label: button.getAttribute("aria-label"),
    tooltip: button.title,
    artist: button.querySelector("small").textContent,
    badge: button.querySelector(".card-play").getAttribute("aria-hidden"),
    icon: button.querySelector(".card-play svg") !== null,
  }));
  assert.deepEqual(card, {
    type: "button",
    track: list[12].id,
    label: "Play Song 13 by Artist 13",
    tooltip: "Song 13 · Artist 13",
    artist: "Artist 13",
    badge: "true",
    icon: true,
  });
  assert.equal(await page.getAttribute("#featured-play", "aria-label"), "Play Song 1 by Artist 1");
  assert.equal(await page.textContent("#featured-artist"), "Artist 1");
  const cached = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), homeKey);
  assert.deepEqual(
    cached.map((song) => song.id),
    list.map((song) => song.id),
  );
  assert.ok(cached.every((song) => song.stream.endsWith("/tolva/api/discovery/audio/" + song.id)));

  await page.click("#home-tracks .music-card:last-child");
  const played = await pageValue(page, "({selected: selected.id, queue, source: audio.getAttribute('src')})");
  assert.equal(played.selected, list[12].id);
  assert.equal(played.queue[played.queue.indexOf(list[12].id) + 1], list[13].id, "the 14th song follows");
  assert.ok(played.source.endsWith("/tolva/api/discovery/audio/" + list[12].id));
  assert.equal(await page.getAttribute("#home-tracks .music-card:last-child", "class"), "music-card is-current");

  await page.click("#featured-play");
  const featured = await pageValue(page, "({selected: selected.id, queue})");
  assert.deepEqual(featured, {selected: list[0].id, queue: list.map((song) => song.id)});
  assert.deepEqual(problems, []);
});

test("the featured block keeps its images while its song and cover stay the same", async (t) => {
  const fake = await fakeCatalogue(t, {home: {items: entries(3)}});
  const {page} = await catalogueSession(t, fake);
  await until(async () => (await homeView(page)).featured === "Song 1", "the service's list");
  const same = await page.evaluate(() => {
    const before = document.querySelector(".featured-cover .cover");
    renderHome();
    return document.querySelector(".featured-cover .cover") === before;
  });
  assert.equal(same, true, "a redraw with the same song keeps the cover element");
  const changed = await page.evaluate(() => {
    const before = document.querySelector(".featured-cover .cover");
    homeSongs = catalogueSongs([{...homeSongs[0], cover: "https://covers.example/new.jpg"}]);
    renderHome();
    return {
      replaced: document.querySelector(".featured-cover .cover") !== before,
      washes: document.querySelectorAll(".featured-wash .cover").length,
      cover: document.getElementById("featured").dataset.cover,
    };
  });
  assert.deepEqual(changed, {replaced: true, washes: 1, cover: "https://covers.example/new.jpg"});
});

test("at start the cached list shows at once, without the seed list, until the service answers", async (t) => {
  const answer = deferred();
  const live = entries(4, 100);
  const fake = await fakeCatalogue(t, {home: {hold: answer.promise, items: live}});
  const cache = catalogueSongsLike(entries(5, 50));
  const {page, problems} = await catalogueSession(t, fake, {cache, load: false});
  const seedRequests = [];
  page.on("request", (request) => request.url().endsWith("/home-catalogue.json") && seedRequests.push(request.url()));
  await until(() => homeRequests(fake) === 1, "the home request");
  assert.deepEqual(await homeView(page), {
    featured: "Song 50",
    cards: titles(cache, 1),
    placeholders: 0,
    busy: "false",
    status: "",
    refresh: ["Refreshing…", true],
  });
  await page.click("#refresh-home", {force: true});
  await page.evaluate(() => refreshHome());
  answer.release();
  await until(async () => (await homeView(page)).featured === "Song 100", "the live list");
  assert.equal(homeRequests(fake), 1, "one refresh at a time");
  assert.deepEqual(seedRequests, [], "the seed list is not needed");
  assert.deepEqual((await homeView(page)).refresh, ["Refresh", false]);
  assert.deepEqual(problems, []);
});

// A stored home cache holds songs as the page normalised them, with their stream addresses.
function catalogueSongsLike(list) {
  return list.map((song) => ({...song, stream: "https://stale.example/" + song.id}));
}

test("a first start of a build that asks the service shows the seed list, then the service's list replaces it", async (t) => {
  const answer = deferred();
  const live = entries(13, 200);
  const fake = await fakeCatalogue(t, {home: {hold: answer.promise, items: live}});
  const seed = JSON.parse(await readFile(seedFile, "utf8"));
  const {page, problems} = await catalogueSession(t, fake, {source: "service"});
  assert.equal(await pageValue(page, "catalogueSource"), "service");
  await until(() => homeRequests(fake) === 1, "the home request after the seed list");
  assert.deepEqual(await homeView(page), {
    featured: seed[0].title,
    cards: titles(seed, 1),
    placeholders: 0,
    busy: "false",
    status: "",
    refresh: ["Refreshing…", true],
  });
  for (const width of widths) {
    await page.setViewportSize({width, height: 800});
    await screenshot(page, `home-seed-${width}`);
  }
  answer.release();
  await until(async () => (await homeView(page)).featured === "Song 200", "the live list");
  assert.deepEqual((await homeView(page)).cards, titles(live, 1));
  for (const width of widths) {
    await page.setViewportSize({width, height: 800});
    await screenshot(page, `home-live-${width}`);
  }
  assert.deepEqual(problems, []);
});

test("home refresh failures keep what is shown and say so", async (t) => {
  const cases = [
    {name: "service down, list shown", home: {status: 503, body: "busy"}, cache: entries(3), message: staleMessage},
    {
      name: "only invalid entries, list shown",
      home: {items: [{id: "bad", title: "T", artist: "A"}, {id: "audius:" + "a".repeat(17), title: "T", artist: "A"}]},
      cache: entries(3),
      message: staleMessage,
    },
    {name: "items missing, list shown", home: {status: 200, body: "{}"}, cache: entries(3), message: staleMessage},
    {name: "service down, nothing shown", home: {status: 503, body: "busy"}, message: nothingMessage},
  ];
  for (const {name, home, cache, message} of cases) {
    await t.test(name, async (t) => {
      const fake = await fakeCatalogue(t, {home});
      const {page} = await catalogueSession(t, fake, {cache: cache && catalogueSongsLike(cache), noSeed: !cache});
      const loading = ["", "Finding music…"];
      await until(async () => !loading.includes((await homeView(page)).status), "the failure message");
      const view = await homeView(page);
      assert.equal(view.status, message);
      assert.equal(view.featured, cache ? "Song 1" : null);
      assert.deepEqual(view.cards, cache ? titles(cache, 1) : []);
      assert.deepEqual(view.refresh, ["Refresh", false]);
      assert.equal(view.busy, "false");
      if (cache) {
        const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), homeKey);
        assert.equal(stored[0].stream, "https://stale.example/" + cache[0].id, "the cache is left as it was");
      }
    });
  }
});

test("while nothing is loaded the home view shows placeholders, then the failure, and Refresh tries again", async (t) => {
  let answer = deferred();
  const fake = await fakeCatalogue(t);
  fake.state.home = () => ({hold: answer.promise, status: 503, body: ""});
  const library = await libraryWith(t, [{title: "Local One", artist: "Me"}]);
  const {page, problems} = await catalogueSession(t, fake, {noSeed: true, library});
  await until(() => homeRequests(fake) === 1, "the home request");
  await until(async () => (await homeView(page)).placeholders === 6, "the placeholders");
  assert.deepEqual(await homeView(page), {
    featured: null,
    cards: [],
    placeholders: 6,
    busy: "true",
    status: "Finding music…",
    refresh: ["Refreshing…", true],
  });
  for (const width of widths) {
    await page.setViewportSize({width, height: 800});
    await screenshot(page, `home-loading-${width}`);
  }
  answer.release();
  await until(async () => (await homeView(page)).status === nothingMessage, "the failure message");
  assert.deepEqual(await homeView(page), {
    featured: null,
    cards: [],
    placeholders: 0,
    busy: "false",
    status: nothingMessage,
    refresh: ["Refresh", false],
  });
  assert.equal(await page.isVisible("#home-library"), true, "the library section still shows");
  for (const width of widths) {
    await page.setViewportSize({width, height: 800});
    await screenshot(page, `home-failed-${width}`);
  }

  answer = deferred();
  answer.release();
  fake.state.home = {items: entries(2)};
  await page.click("#refresh-home");
  await until(async () => (await homeView(page)).featured === "Song 1", "the list after Refresh");
  assert.deepEqual(await homeView(page), {
    featured: "Song 1",
    cards: ["Song 2"],
    placeholders: 0,
    busy: "false",
    status: "",
    refresh: ["Refresh", false],
  });
  // The seed list's answer and the failing home call are the only errors the browser reports.
  assert.deepEqual(
    problems.filter((problem) => !problem.includes("404") && !problem.includes("500")),
    [],
  );
});

test("an older back end without a home list is asked for popular songs", async (t) => {
  const fake = await fakeCatalogue(t, {search: (query) => ({items: query === "popular songs" ? entries(2) : []})});
  // The older bridge: only an empty library and the search, which the same shell carries.
  const olderBridge = `Object.defineProperty(window, "orlune", {value: {desktop: {
    Library: async () => [],
    SearchCatalogue: (query) =>
      fetch("/__shell/call/SearchCatalogue", {method: "POST", body: JSON.stringify([query])}).then((r) => r.json()),
  }, mediaBase: ""}});`;
  const {page, problems} = await catalogueSession(t, fake, {shellArgs: ["--no-bridge"], initScript: olderBridge});
  await until(async () => (await homeView(page)).featured === "Song 1", "the popular songs");
  assert.deepEqual(searchRequests(fake), ["popular songs"]);
  assert.equal(homeRequests(fake), 0);
  assert.deepEqual(problems, []);
});

test("From your library lists the first five library songs and plays with the whole library as the queue", async (t) => {
  const fake = await fakeCatalogue(t, {home: {items: entries(2)}});
  const songs = Array.from({length: 7}, (_, index) => ({title: "Local " + (index + 1), artist: "Band"}));
  const library = await libraryWith(t, songs);
  const {page, problems} = await catalogueSession(t, fake, {library});
  await until(() => page.isVisible("#home-library"), "the library section");
  const rows = await page.$$eval("#home-library-tracks .track-row", (items) =>
    items.map((row) => ({
      title: row.querySelector("strong").textContent,
      artist: row.querySelector("small").textContent,
      label: row.querySelector(".pick").getAttribute("aria-label"),
      cover: row.querySelector(".pick .cover.small") !== null,
      buttons: row.querySelectorAll("button").length,
    })),
  );
  assert.deepEqual(
    rows,
    songs.slice(0, 5).map((song) => ({
      title: song.title,
      artist: "Band",
      label: "Play " + song.title + " by Band",
      cover: true,
      buttons: 1,
    })),
  );
  await page.click("#home-library-tracks .track-row:nth-child(2) .pick");
  const played = await pageValue(page, "({selected: selected.title, queue: queue.length})");
  assert.deepEqual(played, {selected: "Local 2", queue: 7});
  const secondRow = await page.getAttribute("#home-library-tracks .track-row:nth-child(2)", "class");
  assert.equal(secondRow, "track-row is-current");
  await page.click("#open-library");
  assert.equal(await page.isVisible("#library-view"), true);
  // The listed tracks have no audio files: their addresses answer 404.
  assert.deepEqual(
    problems.filter((problem) => !problem.includes("404")),
    [],
  );
});

test("with an empty library the From your library section is hidden", async (t) => {
  const fake = await fakeCatalogue(t, {home: {items: entries(2)}});
  const {page} = await catalogueSession(t, fake);
  await until(async () => (await homeView(page)).featured === "Song 1", "the service's list");
  assert.equal(await page.isHidden("#home-library"), true);
  assert.equal(await page.$$eval("#home-library-tracks > *", (rows) => rows.length), 0);
});

// ---------------------------------------------------------------------------------------------
// Online search

test("the online search waits 250 ms after the last keystroke and needs two units", async (t) => {
  const fake = await fakeCatalogue(t, {search: (query) => ({items: [entry(1, {title: "Found " + query})]})});
  const {page, problems} = await catalogueSession(t, fake);
  await until(() => homeRequests(fake) === 1, "the home request");
  // The page's clock stands still from here on; only runFor moves it.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 60000);
  const pending = () => pageValue(page, "catalogueTimer !== null");

  await page.fill("#search", "a");
  assert.equal(await page.isHidden("#catalogue"), true, "one character hides the section");
  assert.equal(await pending(), false);

  await page.fill("#search", "ab");
  assert.equal(await page.isVisible("#catalogue"), true);
  assert.equal(await page.textContent("#catalogue-status"), "Searching…");
  await page.clock.runFor(249);
  assert.equal(await pending(), true, "no request before 250 ms");

  await page.fill("#search", "abc");
  await page.clock.runFor(200);
  assert.equal(await pending(), true, "the keystroke restarted the wait");
  await page.clock.runFor(50);
  await until(async () => (await onlineRows(page)).length === 1, "the online result");
  assert.deepEqual(searchRequests(fake), ["abc"]);
  assert.deepEqual(await onlineRows(page), ["Found abc"]);
  assert.equal(await page.textContent("#catalogue-status"), "");

  await page.fill("#search", "x".repeat(99) + "😀" + "tail");
  await page.clock.runFor(250);
  await until(() => searchRequests(fake).length === 2, "the long query");
  assert.equal(searchRequests(fake)[1], "x".repeat(99), "at most 100 units, never half a character");

  await page.fill("#search", "");
  assert.equal(await page.isHidden("#catalogue"), true);
  assert.equal(await page.$$eval("#catalogue-tracks > *", (rows) => rows.length), 0);
  assert.deepEqual(problems, []);
});

test("an answer overtaken by a newer keystroke is dropped, whether it succeeds or fails", async (t) => {
  for (const late of [{items: [entry(9, {title: "Late"})]}, {status: 503, body: ""}]) {
    await t.test(late.items ? "a late list" : "a late failure", async (t) => {
      const slow = deferred();
      const fake = await fakeCatalogue(t, {
        search: (query) =>
          query === "slow" ? {...late, hold: slow.promise} : {items: [entry(1, {title: "Now " + query})]},
      });
      const {page} = await catalogueSession(t, fake);
      await page.evaluate(() => {
        window.shownRows = [];
        new MutationObserver(() => {
          for (const row of document.querySelectorAll("#catalogue-tracks strong")) {
            window.shownRows.push(row.textContent);
          }
          window.shownRows.push("status:" + document.getElementById("catalogue-status").textContent);
        }).observe(document.getElementById("catalogue"), {childList: true, subtree: true, characterData: true});
      });
      await page.fill("#search", "slow");
      await until(() => searchRequests(fake).includes("slow"), "the slow request");
      await page.fill("#search", "fast");
      await until(async () => (await onlineRows(page)).includes("Now fast"), "the newer answer");
      const lateArrived = page.waitForEvent("requestfinished", (request) =>
        (request.postData() || "").includes("slow"),
      );
      slow.release();
      await lateArrived;
      // A newer search after the late answer arrived: once it shows, the late one was handled.
      await page.fill("#search", "after");
      await until(async () => (await onlineRows(page)).includes("Now after"), "the next answer");
      const shown = await pageValue(page, "window.shownRows");
      assert.ok(!shown.includes("Late"), "the late rows never showed");
      assert.ok(!shown.includes("status:Online search is temporarily unavailable."), "the late failure never showed");
      assert.equal(await page.textContent("#catalogue-status"), "");
    });
  }
});

test("online results hide songs of the library but still queue them; failures and empty answers say so", async (t) => {
  const library = await libraryWith(t, [
    {title: "Dancing Queen", artist: "ABBA"},
    {title: "a b", artist: "c"},
  ]);
  const answer = [
    entry(1, {title: "DÁNCING queen", artist: "abba"}),
    entry(2, {title: "Waterloo", artist: "ABBA"}),
    entry(3, {title: "a", artist: "b c"}),
    {id: "bad", title: "Invalid", artist: "ABBA"},
  ];
  const fake = await fakeCatalogue(t, {search: () => ({items: answer})});
  const {page, problems} = await catalogueSession(t, fake, {library});
  await until(() => page.$$eval("#tracks .track-row", (rows) => rows.length === 2), "the library");
  await page.fill("#search", "abba");
  await until(async () => (await onlineRows(page)).length > 0, "the online rows");
  assert.deepEqual(await onlineRows(page), ["Waterloo", "a"]);
  const row = await page.$eval("#catalogue-tracks .track-row", (item) => ({
    track: item.dataset.track,
    label: item.querySelector(".pick").getAttribute("aria-label"),
    type: item.querySelector(".pick").type,
    cover: item.querySelector(".pick .cover.small") !== null,
    artist: item.querySelector("small").textContent,
  }));
  assert.deepEqual(row, {
    track: answer[1].id,
    label: "Play Waterloo by ABBA",
    type: "button",
    cover: true,
    artist: "ABBA",
  });
  for (const width of widths) {
    await page.setViewportSize({width, height: 800});
    await screenshot(page, `search-online-${width}`);
  }
  await page.click("#catalogue-tracks .track-row .pick");
  const played = await pageValue(page, "({selected: selected.id, queue})");
  assert.deepEqual(played, {selected: answer[1].id, queue: answer.slice(0, 3).map((song) => song.id)});
  assert.equal(await page.getAttribute("#catalogue-tracks .track-row", "class"), "track-row is-current");

  fake.state.search = () => ({items: []});
  await page.fill("#search", "nothing here");
  await until(async () => (await page.textContent("#catalogue-status")) === "No online matches.", "the empty answer");

  fake.state.search = () => ({status: 500, body: "down"});
  await page.fill("#search", "broken");
  await until(
    async () => (await page.textContent("#catalogue-status")) === "Online search is temporarily unavailable.",
    "the failure",
  );
  assert.deepEqual(await onlineRows(page), []);
  assert.deepEqual(
    problems.filter((problem) => !problem.includes("500")),
    [],
  );
});

test("one character outside the Basic Multilingual Plane is two units: it is sent and finds nothing", async (t) => {
  const fake = await fakeCatalogue(t, {search: () => ({items: entries(1)})});
  const {page, problems} = await catalogueSession(t, fake);
  await page.fill("#search", "𝄞");
  assert.equal(await page.textContent("#catalogue-status"), "Searching…");
  await until(async () => (await page.textContent("#catalogue-status")) === "No online matches.", "the empty answer");
  assert.deepEqual(searchRequests(fake), [], "the back end counts one character and asks nothing");
  assert.deepEqual(problems, []);
});

test("without the bridge the online search finds nothing", async (t) => {
  const fake = await fakeCatalogue(t);
  const {page, problems} = await catalogueSession(t, fake, {shellArgs: ["--no-bridge"]});
  await page.fill("#search", "abba");
  await until(async () => (await page.textContent("#catalogue-status")) === "No online matches.", "the answer");
  assert.deepEqual(problems, []);
});
