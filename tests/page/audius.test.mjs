// The home list and the online search of a build that asks Audius, against the loopback
// stand-in of its API: what the page shows, what it plays, and how it takes failures.
import {test} from "node:test";
import assert from "node:assert/strict";
import {execFileSync} from "node:child_process";
import path from "node:path";
import {deferred, libraryWith, openPage, pageValue, screenshot, tempFolder, until} from "./support.mjs";
import {audiusTrack, startFakeAudius} from "../fake_catalogue/fake_audius.mjs";

const homeKey = "orlune.desktop.home.v1";
const staleMessage = "Live music couldn’t refresh. Showing a saved selection.";
const nothingMessage = "Music couldn’t load. Refresh to try again, or open your library.";
const searchFailedMessage = "Online search is temporarily unavailable.";

function tracks(count, from = 1) {
  return Array.from({length: count}, (_, index) =>
    audiusTrack("T" + (from + index), "Trending " + (from + index), "Artist " + (from + index)),
  );
}

async function fakeAudius(t, answers = {}) {
  const folder = await tempFolder("orlune-audius-");
  const tone = path.join(folder, "tone.wav");
  execFileSync("sox", ["-n", "-r", "44100", "-c", "2", tone, "synth", "30", "sine", "392"]);
  const fake = await startFakeAudius({audio: tone});
  t.after(() => fake.stop());
  Object.assign(fake.state, answers);
  return fake;
}

// The browser asks the build's Audius address (HTTPS); the answer comes from the stand-in,
// whose redirect to its content node is followed on the way, byte ranges and all. (Chromium
// does not hand a redirect that a route answered back to the routes, so the browser cannot
// follow it itself here; the end-to-end test has WebKitGTK follow the real redirect.)
function throughStandIn(origin) {
  return async (route) => {
    const url = new URL(route.request().url());
    const response = await route.fetch({url: origin + url.pathname + url.search});
    await route.fulfill({response});
  };
}

// A page on a shell whose catalogue calls reach the stand-in. Options as openPage's, plus
// cache (a home list stored before the page's scripts run).
async function audiusSession(t, fake, options = {}) {
  const {cache, ...rest} = options;
  const opened = await openPage(t, {
    ...rest,
    load: false,
    shellArgs: ["--audius", fake.base, ...(rest.shellArgs || [])],
    initScript:
      cache === undefined
        ? undefined
        : `if (!sessionStorage.getItem("cached")) {
             sessionStorage.setItem("cached", "1");
             localStorage.setItem(${JSON.stringify(homeKey)}, ${JSON.stringify(JSON.stringify(cache))});
           }`,
  });
  const {page} = opened;
  await page.route(/^https:\/\/[^/]+\/v1\/tracks\/[A-Za-z0-9]+\/stream\?/, throughStandIn(fake.base));
  opened.seedRequests = [];
  page.on("request", (request) => request.url().endsWith("/home-catalogue.json") && opened.seedRequests.push(1));
  await page.goto(opened.shell.url);
  return opened;
}

function apiRequests(fake, pathname) {
  return fake.requests.filter((request) => request.origin === "api" && request.path === pathname);
}

function homeView(page) {
  return page.evaluate(() => {
    const featured = document.getElementById("featured");
    const grid = document.getElementById("home-tracks");
    return {
      featured: featured.hidden ? null : document.getElementById("featured-title").textContent,
      cards: Array.from(grid.querySelectorAll(".music-card strong"), (title) => title.textContent),
      placeholders: grid.querySelectorAll(".music-placeholder").length,
      status: document.getElementById("home-status").textContent,
      toLibrary: !document.getElementById("home-offline-library").hidden,
    };
  });
}

function onlineRows(page) {
  return page.$$eval("#catalogue-tracks .track-row strong", (rows) => rows.map((row) => row.textContent));
}

test("a first start shows placeholders, never the seed list, then Audius's trending songs", async (t) => {
  const answer = deferred();
  const trending = tracks(14);
  const fake = await fakeAudius(t, {trending: {hold: answer.promise, tracks: trending}});
  const {page, problems, seedRequests} = await audiusSession(t, fake);
  await until(() => apiRequests(fake, "/v1/tracks/trending").length === 1, "the trending request");
  assert.deepEqual(await homeView(page), {
    featured: null,
    cards: [],
    placeholders: 6,
    status: "Finding music…",
    toLibrary: false,
  });
  await screenshot(page, "audius-home-waiting");
  answer.release();
  await until(async () => (await homeView(page)).featured === "Trending 1", "the trending list");
  assert.deepEqual((await homeView(page)).cards, trending.slice(1, 13).map((track) => track.title));
  assert.equal(apiRequests(fake, "/v1/tracks/trending")[0].appName, "Orlune");
  assert.equal(seedRequests.length, 0, "the seed list's songs cannot play here");
  const card = await page.$eval(".music-card", (element) => ({
    label: element.getAttribute("aria-label"),
    cover: element.querySelector("img")?.getAttribute("src"),
  }));
  // The cover the floating player can fetch comes first.
  assert.deepEqual(card, {
    label: "Play Trending 2 by Artist 2",
    cover: "https://creatornode2.audius.co/content/T2/480x480.jpg",
  });
  const stored = JSON.parse(await page.evaluate((key) => localStorage.getItem(key), homeKey));
  assert.deepEqual(stored.slice(0, 1).map((song) => [song.id, song.stream]), [
    ["audius:T1", (await pageValue(page, "audiusBase")) + "/v1/tracks/T1/stream?app_name=Orlune"],
  ]);
  await screenshot(page, "audius-home");
  assert.deepEqual(problems, []);
});

test("a card plays through the stream's redirect to a content node", async (t) => {
  const fake = await fakeAudius(t, {trending: {tracks: tracks(3)}});
  const {page, problems} = await audiusSession(t, fake);
  await until(async () => (await homeView(page)).cards.length === 2, "the cards");
  await page.click(".music-card >> nth=0");
  await until(() => page.evaluate(() => el("audio").currentTime > 1), "the time to advance", 60000);
  const stream = apiRequests(fake, "/v1/tracks/T2/stream");
  assert.equal(stream.length > 0 && stream[0].appName, "Orlune");
  const content = fake.requests.filter((request) => request.origin === "content");
  assert.ok(
    content.some((request) => request.path === "/tracks/cidstream/T2" && /^bytes=\d+-/.test(request.range)),
    "the audio came from the node, in byte ranges",
  );
  assert.equal(await page.textContent("#track-title"), "Trending 2");
  assert.deepEqual(problems, []);
});

test("a search shows Audius's songs under the library's, without the library's own songs", async (t) => {
  const library = await libraryWith(t, [{title: "Waterloo", artist: "ABBA"}]);
  const found = [
    audiusTrack("W1", "Waterloo", "ABBA"),
    audiusTrack("W2", "Waterloo Sunset", "The Kinks"),
    audiusTrack("W3", "Waterloo (live)", "Tribute", {is_streamable: false}),
  ];
  const fake = await fakeAudius(t, {
    trending: {tracks: tracks(2)},
    search: (query) => ({tracks: query === "waterloo" ? found : []}),
  });
  const {page, problems} = await audiusSession(t, fake, {library});
  await page.fill("#search", "waterloo");
  await until(async () => (await onlineRows(page)).length > 0, "the online rows");
  assert.deepEqual(await onlineRows(page), ["Waterloo Sunset"]);
  assert.deepEqual(await page.$$eval("#tracks .track-row strong", (rows) => rows.map((row) => row.textContent)), [
    "Waterloo",
  ]);
  const [search] = apiRequests(fake, "/v1/tracks/search");
  assert.deepEqual([search.query, search.appName], ["waterloo", "Orlune"]);
  await screenshot(page, "audius-search");
  assert.deepEqual(problems, []);
});

test("failing and late answers: the home view keeps what it has, the search says so", async (t) => {
  const fake = await fakeAudius(t, {trending: {status: 503, body: "busy"}});
  const {page, problems} = await audiusSession(t, fake);
  await until(async () => (await homeView(page)).status === nothingMessage, "the failure");
  assert.deepEqual(await homeView(page), {featured: null, cards: [], placeholders: 0, status: nothingMessage, toLibrary: true});
  await screenshot(page, "audius-home-offline");

  // Only songs that cannot stream is no list either; then a list arrives, and a later failure
  // keeps it.
  fake.state.trending = {tracks: [audiusTrack("X1", "Gated", "A", {is_stream_gated: true})]};
  await page.click("#refresh-home");
  await until(() => apiRequests(fake, "/v1/tracks/trending").length === 2, "the second request");
  await until(async () => !(await page.isDisabled("#refresh-home")), "the refresh to end");
  assert.equal((await homeView(page)).status, nothingMessage);
  fake.state.trending = {tracks: tracks(3)};
  await page.click("#refresh-home");
  await until(async () => (await homeView(page)).featured === "Trending 1", "the list");
  assert.equal((await homeView(page)).toLibrary, false);
  fake.state.trending = {delay: 200, status: 500, body: ""};
  await page.click("#refresh-home");
  await until(async () => (await homeView(page)).status === staleMessage, "the stale message");
  assert.equal((await homeView(page)).featured, "Trending 1");

  // The way on from an empty home view is the library.
  fake.state.trending = {status: 503, body: ""};
  await page.evaluate(() => {
    homeSongs = [];
    refreshHome();
  });
  await until(async () => (await homeView(page)).toLibrary, "the way to the library");
  await page.click("#home-offline-library");
  assert.equal(await page.isVisible("#library-view"), true);

  // A failing search says so; an answer overtaken by a newer keystroke is dropped.
  const late = deferred();
  fake.state.search = (query) =>
    query === "slow" ? {hold: late.promise, tracks: [audiusTrack("S1", "Slow song", "A")]} : query === "broken"
      ? {status: 500, body: ""}
      : {tracks: [audiusTrack("F1", "Fast song", "B")]};
  await page.fill("#search", "broken");
  await until(async () => (await page.textContent("#catalogue-status")) === searchFailedMessage, "the failure");
  await page.fill("#search", "slow");
  await until(() => apiRequests(fake, "/v1/tracks/search").some((request) => request.query === "slow"), "slow");
  await page.fill("#search", "fast");
  await until(async () => (await onlineRows(page)).length === 1, "the newer answer");
  late.release();
  await until(() => page.evaluate(() => catalogueTimer === null), "no waiting search");
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(await onlineRows(page), ["Fast song"]);
  // The failing bridge calls are the only errors the browser reports.
  assert.deepEqual(
    problems.filter((problem) => !problem.startsWith("console: Failed to load resource")),
    [],
  );
});
