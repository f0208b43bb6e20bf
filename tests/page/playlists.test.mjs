// Playlists: the selector, the editor, the picker and the catalogue songs they keep.
import {test} from "node:test";
import assert from "node:assert/strict";
import {libraryWith, load, openPage, screenshot} from "./support.mjs";

const preferencesKey = "orlune.desktop.preferences.v1";
const online = {id: "kept0000001", title: "Online One", artist: "Online Artist", cover: "", mirrors: []};

function saved(page) {
  return page.evaluate((storageKey) => JSON.parse(localStorage.getItem(storageKey) || "{}"), preferencesKey);
}

function selectorOptions(page) {
  return page.evaluate(() =>
    Array.from(document.getElementById("playlists").options, (option) => [option.textContent, option.value]),
  );
}

async function createPlaylist(page, name) {
  await page.click("#new-playlist");
  await page.fill("#playlist-name", name);
  await page.click("#playlist-form button.primary");
}

const dialogOpen = (page, id) => page.evaluate((dialog) => document.getElementById(dialog).open, id);

test("the tools row creates playlists: trimmed names, blank names ignored, repeated names allowed", async (t) => {
  const library = await libraryWith(t, [{title: "Hello", artist: "Adele"}]);
  const {page, problems} = await openPage(t, {library});
  await page.click("#nav-library");
  await page.waitForFunction(() => document.querySelectorAll("#tracks .track-row").length === 1);

  await createPlaylist(page, "    ");
  assert.equal(await dialogOpen(page, "playlist-editor"), true, "a blank name leaves the editor open");
  assert.equal(await page.inputValue("#playlist-name"), "    ");
  await page.click("[data-cancel='playlist-editor']");
  assert.equal(await dialogOpen(page, "playlist-editor"), false);
  await page.click("#new-playlist");
  assert.equal(await page.inputValue("#playlist-name"), "    ", "the editor shows the old text again");
  await page.click("[data-cancel='playlist-editor']");

  await createPlaylist(page, "  Road trip  ");
  await createPlaylist(page, "Road trip");
  const {lists} = await saved(page);
  assert.deepEqual(lists.map((list) => [list.name, list.tracks]), [["Road trip", []], ["Road trip", []]]);
  for (const list of lists) assert.match(list.id, /^[0-9a-z]{1,7}-[0-9a-z]{1,7}-[0-9a-z]{1,7}$/);
  assert.notEqual(lists[0].id, lists[1].id);
  assert.deepEqual(await selectorOptions(page), [["All tracks", ""], ["Road trip", lists[0].id], ["Road trip", lists[1].id]]);
  assert.equal(await page.inputValue("#playlists"), lists[1].id, "the new playlist is chosen");
  assert.equal(await page.textContent("#library-title"), "Road trip");
  assert.equal(await page.textContent("#empty-title"), "This playlist is empty");
  assert.equal(await page.textContent("#status"), "", "an empty playlist is made without a message");

  // Choosing another playlist empties the filter.
  await page.fill("#playlist-filter", "something");
  await page.selectOption("#playlists", "");
  assert.equal(await page.inputValue("#playlist-filter"), "");
  assert.equal(await page.textContent("#library-title"), "Your library");
  assert.deepEqual(problems, []);
});

test("the picker adds the selected song, disables playlists that hold it, and seeds a new playlist", async (t) => {
  const library = await libraryWith(t, [{title: "Hello", artist: "Adele"}]);
  const {page, problems} = await openPage(t, {library});
  await page.waitForFunction(() => tracks.length === 1);
  const options = () =>
    page.evaluate(() =>
      Array.from(document.querySelectorAll("#playlist-options button"), (button) => [
        button.textContent,
        button.className,
        button.disabled,
      ]),
    );

  await page.evaluate(() => {
    selected = tracks[0];
    renderDeck();
  });
  await page.click("#save-to-playlist");
  assert.deepEqual(await options(), [["New playlist", "primary", false]], "no playlists yet");
  await screenshot(page, "playlist-picker-empty");
  await page.click("#playlist-options button.primary");
  assert.equal(await dialogOpen(page, "playlist-picker"), false);
  assert.equal(await dialogOpen(page, "playlist-editor"), true);
  await page.fill("#playlist-name", "Favourites");
  await screenshot(page, "playlist-editor");
  await page.click("#playlist-form button.primary");
  assert.equal(await page.textContent("#status"), "Added to Favourites.");

  // The home view was showing: the library shows the new playlist when it is opened.
  assert.equal(await page.isVisible("#home-view"), true);
  await page.click("#nav-library");
  assert.equal(await page.textContent("#library-title"), "Favourites");
  await createPlaylist(page, "Second");

  await page.click("#save-to-playlist");
  assert.deepEqual(await options(), [
    ["New playlist", "primary", false],
    ["Favourites", "quiet", true],
    ["Second", "quiet", false],
  ]);
  await screenshot(page, "playlist-picker");
  // The song stays the one selected when the picker opened.
  await page.evaluate(() => {
    selected = null;
  });
  await page.click("#playlist-options button:has-text('Second')");
  assert.equal(await page.textContent("#status"), "Added to Second.");
  const {lists} = await saved(page);
  const id = "1".padStart(64, "0");
  assert.deepEqual(lists.map((list) => [list.name, list.tracks]), [["Favourites", [id]], ["Second", [id]]]);
  assert.deepEqual(problems, []);
});

test("a catalogue song in a playlist stays in the library list after a reload until its last reference goes", async (t) => {
  const library = await libraryWith(t, [{title: "Hello", artist: "Adele"}]);
  const {page, shell, problems} = await openPage(t, {library});
  await page.waitForFunction(() => tracks.length === 1);
  await page.evaluate((song) => {
    selected = Object.assign({}, song, {stream: "https://catalogue.orlune.app/tolva/api/discovery/audio/" + song.id});
    renderDeck();
  }, online);
  await page.click("#save-to-playlist");
  await page.click("#playlist-options button.primary");
  await page.fill("#playlist-name", "Online");
  await page.click("#playlist-form button.primary");
  assert.deepEqual((await saved(page)).catalogue.map((song) => song.id), [online.id]);

  await load(page, shell.url);
  await page.waitForFunction(() => tracks.length === 1);
  await page.click("#nav-library");
  const titles = () => page.evaluate(() => Array.from(document.querySelectorAll("#tracks strong"), (title) => title.textContent));
  assert.deepEqual(await titles(), ["Hello", "Online One"], "after all library tracks");

  await page.selectOption("#playlists", {label: "Online"});
  await page.click("#tracks .track-row .icon");
  assert.equal(await page.textContent("#status"), "Removed from Online.");
  await page.selectOption("#playlists", "");
  assert.deepEqual(await titles(), ["Hello"]);
  assert.deepEqual((await saved(page)).catalogue, []);
  assert.deepEqual(problems, []);
});
