import {test} from "node:test";
import assert from "node:assert/strict";
import {defaultAppearance, load, openPage} from "./support.mjs";
import {startFakeCatalogue} from "../fake_catalogue/fake_catalogue.mjs";

const preferencesKey = "orlune.desktop.preferences.v1";
const homeKey = "orlune.desktop.home.v1";
const playheadKey = "orlune.desktop.playhead.v1";
const refusedMessage = "Orlune could not save preferences on this computer.";

const firstRun = {
  appearance: defaultAppearance,
  savedLegacy: "",
  floating: {enabled: true, edge: "top"},
  lists: [],
  volume: 0.85,
  shuffle: false,
  repeat: false,
  selected: null,
  online: [],
  savedPosition: {},
  homeSongs: [],
  status: "",
};

// Replaces the page's storage with the given raw texts and loads the page again.
async function reloadWith(page, stored) {
  await page.evaluate((entries) => {
    localStorage.clear();
    for (const [name, text] of Object.entries(entries)) localStorage.setItem(name, text);
  }, stored);
  await load(page, page.url());
}

function loadedState(page) {
  return page.evaluate(() => ({
    appearance,
    savedLegacy,
    floating,
    lists,
    volume: audio.volume,
    shuffle,
    repeat,
    selected,
    online: Array.from(onlineTracks.keys()),
    savedPosition,
    homeSongs: homeSongs.map((song) => song.id),
    status: document.getElementById("status").textContent,
  }));
}

const validSong = {id: "abcdefghijk", title: "Tide", artist: "Sea", cover: "https://i.scdn.co/a", mirrors: []};
const preferences = (record) => ({[preferencesKey]: JSON.stringify(record)});

// Each row: what storage holds before the page loads, and what differs from a first run.
const loadRules = [
  ["no keys at all", {}, {}],
  ["text that is not JSON", {[preferencesKey]: "{oops", [playheadKey]: "nope"}, {}],
  ["null", {[preferencesKey]: "null"}, {}],
  ["false", {[preferencesKey]: "false"}, {}],
  ["zero", {[preferencesKey]: "0"}, {}],
  ["empty text", {[preferencesKey]: '""'}, {}],
  ["a number", {[preferencesKey]: "42"}, {}],
  ["a text", {[preferencesKey]: '"carbon"'}, {}],
  ["an array", {[preferencesKey]: "[1,2]"}, {}],
  [
    "an earlier palette without a version is renamed",
    preferences({appearance: {palette: "ocean"}}),
    {appearance: {...defaultAppearance, palette: "legacy-ocean"}, savedLegacy: "ocean"},
  ],
  [
    "the same palette with version 2 is kept",
    preferences({appearance: {palette: "ocean", paletteVersion: 2}}),
    {appearance: {...defaultAppearance, palette: "ocean"}},
  ],
  [
    "an appearance without palette and version is the earlier carbon",
    preferences({appearance: {}}),
    {appearance: {...defaultAppearance, palette: "legacy-carbon"}, savedLegacy: "carbon"},
  ],
  [
    "a palette that is not an earlier one stays without a version",
    preferences({appearance: {palette: "oxide", blur: 3}}),
    {appearance: {...defaultAppearance, palette: "oxide", blur: 3}},
  ],
  [
    "unknown appearance members are kept, stored members win",
    preferences({appearance: {paletteVersion: 2, surface: "liquid", extra: [1]}}),
    {appearance: {...defaultAppearance, surface: "liquid", extra: [1]}},
  ],
  ["an appearance that is not an object", preferences({appearance: "ocean", floating: [false]}), {}],
  ["a volume above 1 is clamped", preferences({volume: 1.7}), {volume: 1}],
  ["a volume below 0 is clamped", preferences({volume: -2}), {volume: 0}],
  ["a volume given as text is the default", preferences({volume: "0.5"}), {volume: 0.85}],
  ["a volume in range is used", preferences({volume: 0.25}), {volume: 0.25}],
  ["shuffle and repeat by truthiness", preferences({shuffle: 1, repeat: "yes"}), {shuffle: true, repeat: true}],
  ["falsy flags", preferences({shuffle: 0, repeat: ""}), {}],
  [
    "floating members are laid over the defaults",
    preferences({floating: {enabled: false, side: "x"}}),
    {floating: {enabled: false, edge: "top", side: "x"}},
  ],
  ["an unknown edge is taken as stored", preferences({floating: {edge: "middle"}}), {floating: {enabled: true, edge: "middle"}}],
  [
    "playlists that are not well formed are dropped",
    preferences({
      lists: [
        {id: 5, name: "Number id", tracks: []},
        {id: "a", name: "Kept", tracks: ["x", 3], note: "kept too"},
        null,
        "text",
        {id: "b", name: "Tracks not a list", tracks: "x"},
        {id: "c", tracks: []},
      ],
    }),
    {lists: [{id: "a", name: "Kept", tracks: ["x", 3], note: "kept too"}]},
  ],
  ["playlists that are not a list", preferences({lists: {id: "a", name: "A", tracks: []}}), {}],
  [
    "saved catalogue songs are normalised",
    preferences({
      catalogue: [
        validSong,
        {...validSong, title: "Repeated"},
        {id: "audius:Ab12", title: "A", artist: "B"},
        {id: "audius:toolongtoolongtoo", title: "A", artist: "B"},
        {id: "short", title: "A", artist: "B"},
        {id: "zyxwvutsrqp", title: 5, artist: "B"},
        null,
      ],
    }),
    {online: ["abcdefghijk", "audius:Ab12"]},
  ],
  [
    "the playhead record is read",
    {[playheadKey]: JSON.stringify({id: "t1", position: 12.5})},
    {savedPosition: {id: "t1", position: 12.5}},
  ],
  [
    "the home cache is read and normalised",
    {[homeKey]: JSON.stringify([validSong, {id: "bad id", title: "A", artist: "B"}, {...validSong, id: "audius:X"}])},
    {homeSongs: ["abcdefghijk", "audius:X"]},
  ],
  ["a home cache that is not JSON", {[homeKey]: "[{"}, {}],
];

// A page whose home list stays what the cache gave: the seed list and the service offer no songs.
async function openWithoutNewHomeSongs(t) {
  const catalogue = await startFakeCatalogue();
  t.after(() => catalogue.stop());
  const opened = await openPage(t, {shellArgs: ["--catalogue", catalogue.base], load: false});
  await opened.page.route("**/home-catalogue.json", (route) =>
    route.fulfill({contentType: "application/json", body: "[]"}),
  );
  await load(opened.page, opened.shell.url);
  return opened;
}

test("saved state is read at load by the stated rules", async (t) => {
  const {page, problems} = await openWithoutNewHomeSongs(t);
  for (const [name, stored, differences] of loadRules) {
    await reloadWith(page, stored);
    assert.deepEqual(await loadedState(page), {...firstRun, ...differences}, name);
  }
  assert.deepEqual(problems, []);
});

test("the boot writes nothing, and the next save writes the whole record in its order", async (t) => {
  const {page} = await openPage(t);
  await reloadWith(
    page,
    preferences({
      appearance: {palette: "ocean"},
      lists: [{id: 7, name: "Gone", tracks: []}, {id: "p", name: "Mix", tracks: ["abcdefghijk"]}],
      catalogue: [{...validSong, album: "Deep", genre: "ambient", stream: "http://elsewhere/"}, {...validSong, id: "audius:Q1", album: ""}],
      volume: 0.5,
      shuffle: true,
      unknownMember: 1,
    }),
  );
  const storedText = () => page.evaluate((name) => localStorage.getItem(name), preferencesKey);
  assert.match(await storedText(), /unknownMember/, "loading does not rewrite the record");

  await page.evaluate(() => savePreferences());
  const expected = {
    appearance: {...defaultAppearance, palette: "legacy-ocean"},
    floating: {enabled: true, edge: "top"},
    lists: [{id: "p", name: "Mix", tracks: ["abcdefghijk"]}],
    queue: [],
    originalOrder: [],
    catalogue: [
      {id: "abcdefghijk", title: "Tide", artist: "Sea", album: "Deep", cover: "https://i.scdn.co/a", mirrors: []},
      {id: "audius:Q1", title: "Tide", artist: "Sea", cover: "https://i.scdn.co/a", mirrors: []},
    ],
    position: 0,
    volume: 0.5,
    shuffle: true,
    repeat: false,
  };
  assert.equal(await storedText(), JSON.stringify(expected));

  // A selected song, its queue and a pending seek join the record in their places.
  await page.evaluate(() => {
    selected = {id: "abcdefghijk", title: "Tide"};
    queue = ["abcdefghijk", "audius:Q1"];
    originalOrder = ["audius:Q1", "abcdefghijk"];
    pendingSeek = 42.5;
    savePreferences();
  });
  const record = JSON.parse(await storedText());
  assert.deepEqual(Object.keys(record), [
    "appearance",
    "floating",
    "lists",
    "selected",
    "queue",
    "originalOrder",
    "catalogue",
    "position",
    "volume",
    "shuffle",
    "repeat",
  ]);
  assert.equal(record.selected, "abcdefghijk");
  assert.deepEqual(record.queue, ["abcdefghijk", "audius:Q1"]);
  assert.equal(record.position, 42.5);

  // Round trip: the record written is read back into the same state.
  await load(page, page.url());
  const state = await loadedState(page);
  assert.equal(state.appearance.palette, "legacy-ocean");
  assert.equal(state.savedLegacy, "ocean");
  assert.deepEqual(state.lists, expected.lists);
  assert.deepEqual(state.online, ["abcdefghijk", "audius:Q1"]);
  assert.equal(state.volume, 0.5);
  const options = await page.$$eval("#playlists option", (items) => items.map((item) => [item.text, item.value]));
  assert.deepEqual(options, [
    ["All tracks", ""],
    ["Mix", "p"],
  ]);
});

test("the volume slider saves the volume, and the playhead record follows the selected song", async (t) => {
  const {page} = await openPage(t);
  await page.locator("#volume").fill("0.3");
  const stored = (name) => page.evaluate((key) => JSON.parse(localStorage.getItem(key)), name);
  assert.equal((await stored(preferencesKey)).volume, 0.3);
  assert.equal(await page.evaluate(() => audio.volume), 0.3);

  assert.equal(await page.evaluate(() => (savePosition(), localStorage.getItem("orlune.desktop.playhead.v1"))), null);
  const lastStored = await page.evaluate(() => {
    selected = {id: "song-1", title: "One"};
    savePosition(90.75);
    return lastStoredTime;
  });
  assert.equal(lastStored, 90);
  assert.deepEqual(await stored(playheadKey), {id: "song-1", position: 90.75});

  await page.evaluate(() => {
    pendingSeek = 12.5;
    savePosition();
  });
  assert.deepEqual(await stored(playheadKey), {id: "song-1", position: 12.5});
  await page.evaluate(() => {
    pendingSeek = 0;
    savePosition();
  });
  assert.deepEqual(await stored(playheadKey), {id: "song-1", position: 0});
});

test("storage that refuses writes shows the message once per change and the page goes on", async (t) => {
  const {page, problems} = await openPage(t);
  // Fill the origin's quota so that any further write is refused.
  await page.evaluate(() => {
    let size = 1 << 20;
    for (let index = 0; size >= 1; index += 1) {
      try {
        localStorage.setItem("filler-" + index, "x".repeat(size));
      } catch (error) {
        size = Math.floor(size / 4);
      }
    }
  });
  await page.locator("#volume").fill("0.4");
  assert.equal(await page.textContent("#status"), refusedMessage);
  assert.equal(await page.evaluate(() => audio.volume), 0.4, "the change holds in memory");
  assert.equal(await page.evaluate(() => localStorage.getItem("orlune.desktop.preferences.v1")), null);

  await page.evaluate(() => status(""));
  await page.evaluate(() => {
    selected = {id: "song-1", title: "One"};
    savePosition(5);
  });
  assert.equal(await page.textContent("#status"), "", "a refused playhead write says nothing");
  assert.equal(await page.evaluate(() => lastStoredTime), 5);

  await page.locator("#volume").fill("0.6");
  assert.equal(await page.textContent("#status"), refusedMessage, "the next change tries again");
  await page.click("#nav-library");
  assert.equal(await page.isVisible("#library-view"), true);
  assert.deepEqual(problems, []);
});

test("stored members named __proto__ stay data and invent nothing", async (t) => {
  const {page} = await openPage(t);
  // Written as raw text: an object literal in this file would turn the member into a prototype.
  const entry = '{"id":"defghijklmn","title":"T","artist":"C","__proto__":{"album":"Injected"}}';
  await reloadWith(page, {
    [preferencesKey]:
      '{"catalogue":[' + entry + '],"appearance":{"paletteVersion":2,"__proto__":{"palette":"x","polluted":1}},' +
      '"floating":{"__proto__":{"enabled":false}}}',
    [homeKey]: "[" + entry + "]",
  });
  const loaded = await page.evaluate(() => {
    const song = onlineTracks.get("defghijklmn");
    return {
      album: song.album,
      songPrototype: Object.getPrototypeOf(song) === Object.prototype,
      homeAlbum: homeSongs[0].album,
      appearancePrototype: Object.getPrototypeOf(appearance) === Object.prototype,
      polluted: appearance.polluted,
      floatingEnabled: floating.enabled,
    };
  });
  assert.deepEqual(loaded, {
    album: undefined,
    songPrototype: true,
    homeAlbum: undefined,
    appearancePrototype: true,
    polluted: undefined,
    floatingEnabled: true,
  });
  await page.evaluate(() => savePreferences());
  const saved = JSON.parse(await page.evaluate((name) => localStorage.getItem(name), preferencesKey));
  assert.deepEqual(saved.catalogue, [{id: "defghijklmn", title: "T", artist: "C", cover: "", mirrors: []}]);
  assert.equal(saved.appearance.palette, "carbon");
});
