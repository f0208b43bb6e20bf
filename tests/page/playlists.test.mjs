// Playlists: the selector and its filter, the editor, the picker, catalogue songs kept by
// playlists, and saving every change.
import {test} from "node:test";
import assert from "node:assert/strict";
import {libraryWith, openPage, pageValue, screenshot} from "./support.mjs";

const preferencesKey = "orlune.desktop.preferences.v1";
const refusedMessage = "Orlune could not save preferences on this computer.";
const online = {id: "kept0000001", title: "Online One", artist: "Online Artist", cover: "", mirrors: []};

async function openLibrary(t, titles = ["Alpha", "Beta"]) {
  const library = await libraryWith(
    t,
    titles.map((title) => ({title})),
  );
  const opened = await openPage(t, {library});
  await opened.page.waitForFunction((count) => tracks.length === count, titles.length);
  return opened;
}

// Puts a song into the deck without playing it: the picker only needs the selection.
function selectSong(page, song) {
  return page.evaluate((entry) => {
    selected = typeof entry === "string" ? localTrack(entry) || tracks.find((t) => t.title === entry) : null;
    if (!selected) selected = catalogueSongs([entry])[0];
    renderDeck();
  }, song);
}

function savedLists(page) {
  return page.evaluate((storageKey) => JSON.parse(localStorage.getItem(storageKey) || "{}").lists, preferencesKey);
}

function listRows(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll("#tracks .track-row strong"), (title) => title.textContent),
  );
}

function selectorOptions(page) {
  return page.evaluate(() =>
    Array.from(document.getElementById("playlists").options, (option) => [option.textContent, option.value]),
  );
}

function pickerOptions(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll("#playlist-options button"), (button) => ({
      name: button.textContent,
      className: button.className,
      type: button.type,
      disabled: button.disabled,
    })),
  );
}

const dialogOpen = (page, id) => page.evaluate((dialog) => document.getElementById(dialog).open, id);

async function createInEditor(page, name) {
  await page.fill("#playlist-name", name);
  await page.click("#playlist-editor button.primary");
}

// ---------------------------------------------------------------------------------------------

test("ids are three base-36 numbers from the cryptographic source, joined by hyphens", async (t) => {
  const {page} = await openPage(t, {shellArgs: ["--no-bridge"]});
  const ids = await page.evaluate(() => {
    const real = crypto.getRandomValues.bind(crypto);
    const made = [];
    for (const parts of [
      [0, 1, 35],
      [36, 0xffffffff, 1295],
    ]) {
      crypto.getRandomValues = (array) => array.set(parts) || array;
      made.push(playlistID());
    }
    crypto.getRandomValues = real;
    for (let count = 0; count < 50; count++) made.push(playlistID());
    return made;
  });
  assert.equal(ids[0], "0-1-z");
  assert.equal(ids[1], "10-1z141z3-zz");
  for (const id of ids.slice(2)) assert.match(id, /^(0|[1-9a-z][0-9a-z]{0,6})(-(0|[1-9a-z][0-9a-z]{0,6})){2}$/);
  assert.equal(new Set(ids).size, ids.length);
});

test("the editor: blank names create nothing, names are trimmed and may repeat, Cancel keeps the text", async (t) => {
  const {page, problems} = await openLibrary(t);
  await page.click("#nav-library");
  await page.click("#new-playlist");
  assert.equal(await dialogOpen(page, "playlist-editor"), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), "playlist-name");

  await createInEditor(page, "    ");
  assert.equal(await dialogOpen(page, "playlist-editor"), true, "a name of only spaces leaves the editor open");
  assert.equal(await page.inputValue("#playlist-name"), "    ");
  assert.deepEqual(await page.evaluate(() => lists), []);

  await page.fill("#playlist-name", "Half typed");
  await page.click("[data-cancel='playlist-editor']");
  assert.equal(await dialogOpen(page, "playlist-editor"), false);
  await page.click("#new-playlist");
  assert.equal(await page.inputValue("#playlist-name"), "Half typed", "the editor shows the old text again");

  await createInEditor(page, "  Evening  ");
  assert.equal(await dialogOpen(page, "playlist-editor"), false);
  assert.equal(await page.textContent("#status"), "", "an empty playlist is made without a message");
  await page.click("#new-playlist");
  assert.equal(await page.inputValue("#playlist-name"), "", "the name field was emptied");
  await createInEditor(page, "Evening");

  const lists = await page.evaluate(() => lists);
  assert.deepEqual(
    lists.map(({name, tracks}) => ({name, tracks})),
    [
      {name: "Evening", tracks: []},
      {name: "Evening", tracks: []},
    ],
  );
  assert.notEqual(lists[0].id, lists[1].id);
  assert.deepEqual(await savedLists(page), lists, "every creation is saved");
  assert.deepEqual(await selectorOptions(page), [
    ["All tracks", ""],
    ["Evening", lists[0].id],
    ["Evening", lists[1].id],
  ]);
  assert.equal(await page.inputValue("#playlists"), lists[1].id, "the new playlist is shown");
  assert.equal(await page.textContent("#library-title"), "Evening");
  assert.equal(await page.inputValue("#playlist-name"), "");
  assert.equal(
    await page.evaluate(() => document.getElementById("playlist-name").maxLength),
    80,
    "names are limited to 80 units",
  );
  assert.deepEqual(problems, []);
});

test("the picker: only New playlist at first, which seeds the new playlist; held playlists are disabled", async (t) => {
  const {page, problems} = await openLibrary(t);
  await page.click("#nav-library");
  assert.equal(await page.isDisabled("#save-to-playlist"), true, "nothing selected, nothing to add");
  await page.evaluate(() => playlistPicker());
  assert.equal(await dialogOpen(page, "playlist-picker"), false);

  await selectSong(page, "Alpha");
  await page.click("#save-to-playlist");
  assert.equal(await dialogOpen(page, "playlist-picker"), true);
  assert.deepEqual(await pickerOptions(page), [
    {name: "New playlist", className: "primary", type: "button", disabled: false},
  ]);
  await page.click("#playlist-options button.primary");
  assert.equal(await dialogOpen(page, "playlist-picker"), false);
  assert.equal(await dialogOpen(page, "playlist-editor"), true);
  await createInEditor(page, "Mornings");
  assert.equal(await page.textContent("#status"), "Added to Mornings.");
  assert.deepEqual(await listRows(page), ["Alpha"]);

  // A playlist from the tools row starts empty, even after the picker's seed was cancelled.
  await page.click("#save-to-playlist");
  await page.click("#playlist-options button.primary");
  await page.click("[data-cancel='playlist-editor']");
  await page.evaluate(() => status(""));
  await page.click("#new-playlist");
  await createInEditor(page, "Empty");
  assert.equal(await page.textContent("#status"), "");
  assert.deepEqual(await listRows(page), []);

  await page.click("#save-to-playlist");
  assert.deepEqual(await pickerOptions(page), [
    {name: "New playlist", className: "primary", type: "button", disabled: false},
    {name: "Mornings", className: "quiet", type: "button", disabled: true},
    {name: "Empty", className: "quiet", type: "button", disabled: false},
  ]);
  await screenshot(page, "playlists-picker");
  // The song is the one selected as the picker opened, whatever plays meanwhile.
  await selectSong(page, "Beta");
  await page.click("#playlist-options button:text-is('Empty')");
  assert.equal(await dialogOpen(page, "playlist-picker"), false);
  assert.equal(await page.textContent("#status"), "Added to Empty.");
  const ids = await page.evaluate(() => tracks.map((track) => track.id));
  assert.deepEqual(
    (await savedLists(page)).map((list) => list.tracks),
    [[ids[0]], [ids[0]]],
  );
  assert.deepEqual(await listRows(page), ["Alpha"], "the shown playlist follows at once");
  assert.deepEqual(problems, []);
});

test("a catalogue song in a playlist joins the library list, outlasts a reload and leaves with its last reference", async (t) => {
  const {page, problems} = await openLibrary(t);
  await page.evaluate(() => {
    lists.push({id: "a", name: "A", tracks: []}, {id: "b", name: "B", tracks: []});
    renderLists();
  });
  await selectSong(page, online);
  for (const name of ["A", "B"]) {
    await page.click("#save-to-playlist");
    await page.click(`#playlist-options button:text-is('${name}')`);
  }
  await page.evaluate(() => {
    selected = null;
    queue = [];
    renderDeck();
    savePreferences();
  });
  await page.click("#nav-home");
  const homeRows = () =>
    page.evaluate(() =>
      Array.from(document.querySelectorAll("#home-library-tracks strong"), (title) => title.textContent),
    );
  assert.deepEqual(await homeRows(page), ["Alpha", "Beta", "Online One"], "after every library track");

  await page.reload();
  await page.waitForFunction(() => tracks.length === 2);
  await page.click("#nav-library");
  assert.deepEqual(await listRows(page), ["Alpha", "Beta", "Online One"], "kept after a restart");
  assert.equal(await pageValue(page, "onlineTracks.get('kept0000001').stream !== ''"), true);

  for (const id of ["a", "b"]) {
    await page.selectOption("#playlists", id);
    await page.click("#tracks .track-row .icon");
  }
  assert.equal(await page.textContent("#status"), "Removed from B.");
  await page.selectOption("#playlists", "");
  assert.deepEqual(await listRows(page), ["Alpha", "Beta"], "gone with its last reference");
  assert.equal(await pageValue(page, "onlineTracks.size"), 0);
  assert.deepEqual(
    await page.evaluate((storageKey) => JSON.parse(localStorage.getItem(storageKey)).catalogue, preferencesKey),
    [],
  );
  assert.deepEqual(problems, []);
});

test("choosing a playlist empties its filter; the filter narrows it by the search's matching", async (t) => {
  const {page, problems} = await openLibrary(t, ["Alpha Song", "Beta Song", "Gamma"]);
  await page.evaluate(() => {
    const [alpha, beta, gamma] = tracks.map((track) => track.id);
    lists.push({id: "one", name: "One", tracks: [alpha, beta, gamma]}, {id: "two", name: "Two", tracks: [gamma]});
    renderLists();
  });
  await page.click("#nav-library");
  await page.selectOption("#playlists", "one");
  assert.deepEqual(await listRows(page), ["Alpha Song", "Beta Song", "Gamma"]);
  await page.fill("#playlist-filter", "sogn");
  assert.deepEqual(await listRows(page), ["Alpha Song", "Beta Song"], "one typing error is forgiven");
  await page.fill("#playlist-filter", "beta");
  assert.deepEqual(await listRows(page), ["Beta Song"]);
  await screenshot(page, "playlists-selector");
  await page.selectOption("#playlists", "two");
  assert.equal(await page.inputValue("#playlist-filter"), "");
  assert.deepEqual(await listRows(page), ["Gamma"]);
  await page.selectOption("#playlists", "");
  assert.equal(await page.textContent("#library-title"), "Your library");
  assert.deepEqual(problems, []);
});

test("a playlist made while the home view shows is the one the library opens on", async (t) => {
  const {page, problems} = await openLibrary(t);
  await selectSong(page, "Beta");
  await page.click("#save-to-playlist");
  await page.click("#playlist-options button.primary");
  await page.fill("#playlist-name", "From home");
  await screenshot(page, "playlists-editor");
  await page.click("#playlist-editor button.primary");
  assert.equal(await page.isVisible("#home-view"), true, "the view stays");
  await page.click("#nav-library");
  assert.equal(await page.textContent("#library-title"), "From home");
  assert.deepEqual(await listRows(page), ["Beta"]);
  assert.deepEqual(problems, []);
});

test("with storage refusing writes, adding and creating say so and go on from memory", async (t) => {
  const {page} = await openLibrary(t);
  await page.evaluate(() => {
    Storage.prototype.setItem = () => {
      throw new DOMException("full", "QuotaExceededError");
    };
  });
  await page.click("#nav-library");
  await page.click("#new-playlist");
  await createInEditor(page, "Unsaved");
  assert.equal(await page.textContent("#status"), refusedMessage);
  await page.evaluate(() => status(""));
  await selectSong(page, "Alpha");
  await page.click("#save-to-playlist");
  await page.click("#playlist-options button:text-is('Unsaved')");
  assert.equal(await page.textContent("#status"), refusedMessage, "the failure is not covered by “Added to”");
  assert.deepEqual(await listRows(page), ["Alpha"]);
});
