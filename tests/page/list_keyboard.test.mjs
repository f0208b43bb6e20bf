// The library list from the keyboard and for screen readers: long lists draw only the rows near
// the view, yet Tab, Shift+Tab and the arrow keys reach every song in order, each control acts on
// the song it names, and every row tells its place in the whole list.
import {test} from "node:test";
import assert from "node:assert/strict";
import {existsSync, readFileSync} from "node:fs";
import {writeFile} from "node:fs/promises";
import path from "node:path";
import {libraryWith, openPage, screenshot} from "./support.mjs";

const count = 150;
const names = Array.from({length: count}, (_, index) => "Song " + String(index + 1).padStart(3, "0"));
const artistOf = (title) => "Artist " + title.slice(5);
const idOf = (position) => (position + 1).toString(16).padStart(64, "0"); // as libraryWith numbers them
const preferencesKey = "orlune.desktop.preferences.v1";

// A library of 150 songs whose audio files exist (any bytes will do for listing and removing).
async function longLibrary(t) {
  const folder = await libraryWith(
    t,
    names.map((title) => ({title, artist: artistOf(title)})),
  );
  for (let position = 0; position < count; position++) {
    await writeFile(path.join(folder, idOf(position) + ".mp3"), "not really audio " + position);
  }
  return folder;
}

async function openLibrary(t, {preferences, viewport} = {}) {
  const library = await longLibrary(t);
  const opened = await openPage(t, {library, load: false, viewport});
  if (preferences) {
    await opened.page.addInitScript(
      ([storageKey, value]) => localStorage.setItem(storageKey, value),
      [preferencesKey, JSON.stringify(preferences)],
    );
  }
  await opened.page.goto(opened.shell.url);
  await opened.page.waitForFunction(() => document.getElementById("nav-home").querySelector("svg") !== null);
  await opened.page.click("#nav-library");
  await opened.page.waitForFunction(() => document.querySelectorAll("#tracks .track-row").length > 0 && tracks.length > 0);
  return {...opened, library};
}

// The focused element: the label it is announced with, and for a list control its row's place,
// the song the row shows, whether it is whole in the view, and how many rows are drawn.
function focusState(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    const row = active.closest("#tracks .track-row");
    const view = document.querySelector("main").getBoundingClientRect();
    const box = active.getBoundingClientRect();
    return {
      label: active.getAttribute("aria-label") || active.id,
      inList: row !== null,
      place: row && Number(row.getAttribute("aria-posinset")),
      size: row && Number(row.getAttribute("aria-setsize")),
      title: row && row.querySelector("strong").textContent,
      inView: box.height > 0 && box.top >= view.top && box.bottom <= view.bottom,
      built: document.querySelectorAll("#tracks .track-row").length,
    };
  });
}

async function press(page, key, times = 1) {
  for (let pressed = 0; pressed < times; pressed++) await page.keyboard.press(key);
  return focusState(page);
}

// Checks that the focus is on the named control of the song at place (0-based), in view.
function assertFocusOn(state, kind, place, what) {
  const title = names[place];
  assert.equal(state.label, (kind === "pick" ? "Play " : "Remove ") + title, what);
  assert.deepEqual(
    {place: state.place, size: state.size, title: state.title, inView: state.inView},
    {place: place + 1, size: count, title, inView: true},
    `${what}: ${state.label}`,
  );
}

test("Tab and Shift+Tab walk both controls of every song in order, each one in view", async (t) => {
  const {page, problems} = await openLibrary(t);
  await page.focus("#new-playlist");
  const walk = async (key) => {
    const states = [];
    for (let step = 0; step < 2 * count; step++) states.push(await press(page, key));
    return states;
  };
  const expected = names.flatMap((title) => ["Play " + title, "Remove " + title]);

  const forward = await walk("Tab");
  assert.deepEqual(forward.map((state) => state.label), expected);
  forward.forEach((state, step) => assertFocusOn(state, step % 2 ? "remove" : "pick", step >> 1, `Tab ${step + 1}`));
  assert.ok(Math.max(...forward.map((state) => state.built)) < 60, "only rows near the view are drawn");
  const beyond = await press(page, "Tab");
  assert.equal(beyond.inList, false, "Tab on the last song's last control leaves the list");

  const backward = await walk("Shift+Tab");
  assert.deepEqual(backward.map((state) => state.label), expected.slice().reverse());
  backward.forEach((state, step) => {
    const index = 2 * count - 1 - step;
    assertFocusOn(state, index % 2 ? "remove" : "pick", index >> 1, `Shift+Tab ${step + 1}`);
  });
  assert.equal((await press(page, "Shift+Tab")).label, "new-playlist", "and Shift+Tab leaves it at the top");
  assert.deepEqual(problems, []);
});

test("entering the list by Tab starts at its first song, by Shift+Tab at its last, wherever it is scrolled", async (t) => {
  const {page} = await openLibrary(t);
  await page.evaluate(() => {
    const main = document.querySelector("main");
    main.scrollTop = main.scrollHeight / 2;
  });
  await page.waitForFunction(() => !document.querySelector("#tracks .track-row[aria-posinset='1']"));
  await page.focus("#new-playlist");
  assertFocusOn(await press(page, "Tab"), "pick", 0, "Tab into the list");

  await page.evaluate(() => {
    document.querySelector("main").scrollTop = 0;
  });
  await page.waitForFunction(() => !document.querySelector(`#tracks .track-row[aria-posinset='150']`));
  await page.focus("#shuffle");
  let state = await focusState(page);
  // Shift+Tab from the deck goes back through what lies between it and the list.
  for (let step = 0; step < 10 && !state.inList; step++) state = await press(page, "Shift+Tab");
  assertFocusOn(state, "remove", count - 1, "Shift+Tab into the list");
});

test("the focused control keeps its song while the view scrolls away, and Tab goes on from that song", async (t) => {
  const {page, problems} = await openLibrary(t);
  await page.focus("#new-playlist");
  assertFocusOn(await press(page, "Tab", 19), "pick", 9, "ten songs down");
  // The mouse wheel takes the view far from the focus: new rows are drawn, the focused one stays.
  await page.mouse.move(600, 400);
  for (let turn = 0; turn < 10; turn++) await page.mouse.wheel(0, 600);
  await page.waitForFunction(() => {
    const drawn = document.querySelector("#tracks .track-row:not(.is-detached)");
    return document.querySelector("main").scrollTop > 4000 && Number(drawn.getAttribute("aria-posinset")) > 50;
  });
  const away = await focusState(page);
  assert.deepEqual([away.label, away.place, away.title, away.inView], ["Play Song 010", 10, "Song 010", false]);
  await screenshot(page, "list-keyboard-focus-away");
  assertFocusOn(await press(page, "Tab"), "remove", 9, "Tab after scrolling away");
  assertFocusOn(await press(page, "Tab"), "pick", 10, "and the next song");
  assert.deepEqual(problems, []);
});

test("a new list keeps the focus on its song, wherever that song now stands", async (t) => {
  const {page, problems} = await openLibrary(t);
  await page.focus("#new-playlist");
  assertFocusOn(await press(page, "Tab", 99), "pick", 49, "Song 050");
  const focused = () => page.evaluate(() => [document.activeElement.getAttribute("aria-label"), document.activeElement.closest(".track-row").getAttribute("aria-posinset")]);
  // The library comes back in another order (as a reload after an import may give it).
  await page.evaluate(() => {
    tracks = tracks.map((track) => ({...track})).reverse();
    localTracks = null;
    renderTracks();
  });
  assert.deepEqual(await focused(), ["Play Song 050", "101"]);
  assert.equal((await press(page, "Tab")).label, "Remove Song 050");
  assert.equal((await press(page, "Tab")).label, "Play Song 049", "Tab goes on in the new order");
  assert.equal((await focusState(page)).inView, true);
  assert.deepEqual(problems, []);
});

test("arrow keys, Home and End move between songs; Enter and Space play the song announced", async (t) => {
  const {page} = await openLibrary(t);
  await page.focus("#new-playlist");
  assertFocusOn(await press(page, "Tab"), "pick", 0, "first song");
  assertFocusOn(await press(page, "ArrowUp"), "pick", 0, "ArrowUp on the first song stays");
  assertFocusOn(await press(page, "ArrowDown", 40), "pick", 40, "ArrowDown");
  assertFocusOn(await press(page, "End"), "pick", count - 1, "End");
  assertFocusOn(await press(page, "ArrowDown"), "pick", count - 1, "ArrowDown on the last song stays");
  assertFocusOn(await press(page, "ArrowUp", 30), "pick", count - 31, "ArrowUp");
  assertFocusOn(await press(page, "Tab"), "remove", count - 31, "Tab to the remove button");
  assertFocusOn(await press(page, "ArrowUp", 2), "remove", count - 33, "ArrowUp keeps to remove buttons");
  assertFocusOn(await press(page, "Home"), "remove", 0, "Home");
  assertFocusOn(await press(page, "End"), "remove", count - 1, "End");

  // Deep in the list, Enter plays the song its focused control named, with the whole list queued.
  assertFocusOn(await press(page, "Shift+Tab"), "pick", count - 1, "back to Play");
  assertFocusOn(await press(page, "ArrowUp", 23), "pick", count - 24, "a deep song");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => selected !== null);
  const played = () => page.evaluate(() => ({title: selected.title, queue: queue.length, first: queue[0]}));
  assert.deepEqual(await played(), {title: names[count - 24], queue: count, first: idOf(0)});
  assertFocusOn(await focusState(page), "pick", count - 24, "the focus stays on the song");
  assertFocusOn(await press(page, "ArrowUp", 60), "pick", count - 84, "another song");
  await page.keyboard.press(" ");
  await page.waitForFunction((title) => selected.title === title, names[count - 84]);
  assert.equal((await played()).title, names[count - 84]);
  const current = await page.$$eval("#tracks .track-row.is-current strong", (titles) => titles.map((title) => title.textContent));
  assert.deepEqual(current, [names[count - 84]]);
});

test("the trash button of a deep song, pressed from the keyboard, removes exactly that song", async (t) => {
  const deep = 119; // "Song 120"
  const preferences = {lists: [{id: "mix", name: "Mix", tracks: [idOf(deep), idOf(4), idOf(deep), idOf(deep + 1)]}]};
  const {page, library, problems} = await openLibrary(t, {preferences});
  await page.focus("#new-playlist");
  await press(page, "Tab");
  await press(page, "End");
  await press(page, "ArrowUp", count - 1 - deep);
  assertFocusOn(await press(page, "Tab"), "remove", deep, "the deep song's trash button");

  // The dialog names the song it would remove; cancelling it gives the focus back to that song.
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("remove-confirm").open);
  const dialog = () =>
    page.evaluate(() => ({
      title: document.querySelector("#remove-song strong").textContent,
      artist: document.querySelector("#remove-song small").textContent,
      spoken: document.getElementById("remove-song").textContent,
      described: document.getElementById("remove-confirm").getAttribute("aria-describedby"),
      message: document.getElementById("remove-message").textContent,
    }));
  assert.deepEqual(await dialog(), {
    title: "Song 120",
    artist: "Artist 120",
    spoken: "Song 120 by Artist 120",
    described: "remove-song remove-message",
    message: "Orlune will remove its copy. The original audio file stays on your computer.",
  });
  await screenshot(page, "list-keyboard-remove-dialog");
  await page.keyboard.press("Escape");
  await page.waitForFunction(() => !document.getElementById("remove-confirm").open);
  await page.waitForFunction(() => document.activeElement.closest("#tracks") !== null);
  assertFocusOn(await focusState(page), "remove", deep, "Escape gives the focus back");

  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("remove-confirm").open);
  assert.equal((await dialog()).title, "Song 120");
  assert.equal((await press(page, "Tab")).label, "remove-track");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => !document.getElementById("remove-confirm").open);

  const stored = JSON.parse(readFileSync(path.join(library, "library.json"), "utf8")).map((track) => track.title);
  assert.deepEqual(stored, names.filter((_, position) => position !== deep), "only that song left the library");
  for (let position = 0; position < count; position++) {
    assert.equal(existsSync(path.join(library, idOf(position) + ".mp3")), position !== deep, names[position]);
  }
  const lists = await page.evaluate((storageKey) => JSON.parse(localStorage.getItem(storageKey)).lists, preferencesKey);
  assert.deepEqual(lists, [{id: "mix", name: "Mix", tracks: [idOf(4), idOf(deep + 1)]}]);
  assert.equal(await page.textContent("#track-count"), "149 songs");
  // The focus is on the song that took the removed one's place.
  await page.waitForFunction(() => document.activeElement.closest("#tracks") !== null);
  const after = await focusState(page);
  assert.deepEqual([after.label, after.place, after.size, after.inView], ["Remove Song 121", deep + 1, count - 1, true]);
  assert.deepEqual(problems, []);
});

test("removing from a playlist by keyboard moves the focus to the next song, and out when none is left", async (t) => {
  const preferences = {lists: [{id: "mix", name: "Mix", tracks: [idOf(0), idOf(1), idOf(2)]}]};
  const {page} = await openLibrary(t, {preferences});
  await page.selectOption("#playlists", "mix");
  await page.waitForFunction(() => document.getElementById("track-count").textContent === "3 songs");
  await page.focus("#playlist-filter");
  await press(page, "Tab", 4);
  const label = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.id);
  assert.equal(await label(), "Remove Song 002 from this playlist");
  await page.keyboard.press("Enter");
  assert.equal(await label(), "Remove Song 003 from this playlist");
  await page.keyboard.press("Enter");
  assert.equal(await label(), "Remove Song 001 from this playlist");
  await page.keyboard.press("Enter");
  assert.equal(await page.textContent("#track-count"), "0 songs");
  assert.equal(await label(), "playlists");
});

test("removing the only search result from the keyboard leaves the focus in the search field", async (t) => {
  const {page, library} = await openLibrary(t);
  await page.fill("#search", "50 1"); // short words match only as they stand: Song 150 alone
  await page.waitForFunction(() => document.getElementById("track-count").textContent === "1 song in your library");
  await page.focus("#search");
  const label = () => page.evaluate(() => document.activeElement.getAttribute("aria-label") || document.activeElement.id);
  await press(page, "Tab", 2);
  assert.equal(await label(), "Remove Song 150");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("remove-confirm").open);
  await press(page, "Tab");
  await page.keyboard.press("Enter");
  await page.waitForFunction(() => document.getElementById("track-count").textContent === "0 songs in your library");
  await page.waitForFunction(() => document.activeElement.id === "search");
  assert.equal(existsSync(path.join(library, idOf(count - 1) + ".mp3")), false);
});

test("the list tells assistive technology its name, its size and each row's place", async (t) => {
  const {page} = await openLibrary(t);
  const cdp = await page.context().newCDPSession(page);
  // The list and its items as Chromium's accessibility tree has them, and the items' places.
  const tree = async () => {
    const {nodes} = await cdp.send("Accessibility.getFullAXTree");
    const list = nodes.find((node) => node.role && node.role.value === "list" && node.name && node.name.value === "Your library");
    assert.ok(list, "the list is in the tree, named by the view's title");
    const items = nodes.filter((node) => node.parentId === list.nodeId);
    const places = await page.$$eval("#tracks .track-row", (rows) =>
      rows.map((row) => [row.getAttribute("role"), Number(row.getAttribute("aria-posinset")), Number(row.getAttribute("aria-setsize"))]),
    );
    return {roles: new Set(items.map((item) => item.role.value)), items: items.length, places};
  };
  const check = async (where) => {
    const {roles, items, places} = await tree();
    assert.deepEqual([...roles], ["listitem"], where);
    assert.equal(items, places.length, where);
    const first = places[0][1];
    assert.deepEqual(
      places,
      places.map((_, index) => ["listitem", first + index, count]),
      where,
    );
    return first;
  };
  assert.equal(await check("at the top"), 1);
  await page.evaluate(() => {
    const main = document.querySelector("main");
    main.scrollTop = main.scrollHeight;
  });
  await page.waitForFunction(() => document.querySelector("#tracks .track-row[aria-posinset='150']") !== null);
  assert.ok((await check("at the end")) > 100);
  // A search result list tells its own size.
  const found = names.filter((title) => title.includes("12")).length;
  await page.fill("#search", "song 12");
  await page.waitForFunction((size) => document.getElementById("track-count").textContent === size + " songs in your library", found);
  const rows = await page.$$eval("#tracks .track-row", (shown) => shown.map((row) => [row.getAttribute("aria-posinset"), row.getAttribute("aria-setsize")]));
  assert.deepEqual(rows, Array.from({length: found}, (_, index) => [String(index + 1), String(found)]));
});

test("the play queue's rows take the hover tint; the current one keeps its own", async (t) => {
  const {page} = await openLibrary(t);
  await page.locator("#tracks .pick").nth(1).click();
  await page.waitForFunction(() => selected !== null && !document.getElementById("show-queue").disabled);
  await page.click("#show-queue");
  await page.waitForFunction(() => document.getElementById("queue-dialog").open);
  const tint = (index) =>
    page.$eval(`#queue-tracks .queue-song:nth-child(${index + 1})`, (row) => getComputedStyle(row).backgroundColor);
  const colour = (name) =>
    page.evaluate((property) => {
      const probe = document.createElement("div");
      probe.style.background = `var(${property})`;
      document.getElementById("queue-tracks").append(probe);
      const value = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return value;
    }, name);
  // Buttons ease into their hover colours: wait for the tint to settle.
  const settlesTo = async (index, name) => {
    const wanted = await colour(name);
    await page.waitForFunction(
      ([selector, value]) => getComputedStyle(document.querySelector(selector)).backgroundColor === value,
      [`#queue-tracks .queue-song:nth-child(${index + 1})`, wanted],
    );
  };
  const plain = await tint(3);
  await page.hover("#queue-tracks .queue-song:nth-child(4)");
  await settlesTo(3, "--hover");
  assert.notEqual(await tint(3), plain);
  await page.hover("#queue-tracks .queue-song:nth-child(2)");
  await settlesTo(1, "--selection");
  await page.waitForFunction(
    ([selector, value]) => getComputedStyle(document.querySelector(selector)).backgroundColor === value,
    ["#queue-tracks .queue-song:nth-child(4)", plain],
  );
  await screenshot(page, "list-keyboard-queue-hover");
});
