// Keyboard shortcuts, and the floating player's link: what the page tells it over the bridge and
// what its actions do to the deck.
import {test} from "node:test";
import assert from "node:assert/strict";
import {load, openPage, toneLibrary} from "./support.mjs";

const preferencesKey = "orlune.desktop.preferences.v1";

async function libraryPage(t, library, options = {}) {
  const opened = await openPage(t, {library: library.folder, ...options});
  await opened.page.waitForFunction((count) => document.querySelectorAll("#tracks .track-row").length === count, library.ids.length);
  return opened;
}

// What one key press did: the view, the focus, the search field, dialogs, the song, the deck's
// play button, and whether the page suppressed the key's own action.
async function press(page, combination) {
  await page.evaluate(() => {
    window.lastKey = null;
    window.playClicks = 0;
  });
  await page.keyboard.press(combination);
  return page.evaluate(() => {
    const field = document.getElementById("search");
    return {
      prevented: window.lastKey ? window.lastKey.defaultPrevented : null,
      view: currentView,
      focus: document.activeElement ? document.activeElement.id : "",
      search: field.value,
      selection: [field.selectionStart, field.selectionEnd],
      dialog: document.querySelector("dialog[open]")?.id || "",
      selected: selected ? selected.id : "",
      playClicks: window.playClicks,
      shuffle,
    };
  });
}

// Each case: the key, where the focus is, whether a song is selected and which dialog is open
// before the press, and the parts of press()'s answer that must come out.
const keyCases = [
  {name: "Control+1 in the search field empties it, shows home and focuses its button", key: "Control+1", focus: "search", text: "wave", song: true, view: "library",
    expect: {prevented: true, view: "home", focus: "nav-home", search: ""}},
  {name: "Meta+2 works like Control+2", key: "Meta+2", focus: "body", expect: {prevented: true, view: "library", focus: "nav-library"}},
  {name: "Control+F selects the search field's text", key: "Control+f", focus: "body", text: "abc", expect: {prevented: true, focus: "search", selection: [0, 3]}},
  {name: "Meta+F does the same", key: "Meta+f", focus: "body", expect: {prevented: true, focus: "search"}},
  {name: "Control+F with a dialog open is left alone", key: "Control+f", focus: "body", dialog: "settings", expect: {prevented: false, dialog: "settings"}},
  {name: "Control+Shift+F does nothing", key: "Control+Shift+F", focus: "body", expect: {prevented: false, focus: ""}},
  {name: "Alt+F does nothing", key: "Alt+f", focus: "body", expect: {prevented: false, focus: ""}},
  {name: "Control+Alt+1 does nothing", key: "Control+Alt+1", focus: "body", view: "library", expect: {prevented: false, view: "library"}},
  {name: "Control+, opens the settings", key: "Control+,", focus: "body", expect: {prevented: true, dialog: "settings"}},
  {name: "Control+, with the settings open does nothing", key: "Control+,", focus: "body", dialog: "settings", expect: {prevented: false, dialog: "settings"}},
  {name: "Control+2 with a dialog open does nothing", key: "Control+2", focus: "body", dialog: "queue-dialog", song: true, expect: {prevented: false, view: "home"}},
  {name: "Control+Right skips to the next song", key: "Control+ArrowRight", focus: "body", song: true, expect: {prevented: true, selected: 1}},
  {name: "Meta+Left goes to the previous song, round to the last", key: "Meta+ArrowLeft", focus: "body", song: true, expect: {prevented: true, selected: 2}},
  {name: "Control+Right in the search field is left to the field", key: "Control+ArrowRight", focus: "search", text: "two words", song: true,
    expect: {prevented: false, selected: 0}},
  {name: "Control+Right on the volume slider skips", key: "Control+ArrowRight", focus: "volume", song: true, expect: {prevented: true, selected: 1}},
  {name: "Control+Right with nothing selected does nothing", key: "Control+ArrowRight", focus: "body", expect: {prevented: false, selected: ""}},
  {name: "Space plays or pauses without scrolling", key: " ", focus: "body", song: true, expect: {prevented: true, playClicks: 1}},
  {name: "Space in the search field types a space", key: " ", focus: "search", song: true, expect: {prevented: false, playClicks: 0, search: " "}},
  {name: "Space on a focused button activates that button", key: " ", focus: "shuffle", song: true, expect: {prevented: false, playClicks: 0, shuffle: true}},
  {name: "Space with nothing selected does nothing", key: " ", focus: "body", expect: {prevented: false, playClicks: 0}},
  {name: "Space with a dialog open leaves the deck alone", key: " ", focus: "body", dialog: "queue-dialog", song: true, expect: {playClicks: 0}},
  {name: "Escape in the search field holding only spaces empties it", key: "Escape", focus: "search", text: "   ", view: "library", expect: {prevented: false, search: "", view: "library"}},
  {name: "Escape in an empty search field does nothing", key: "Escape", focus: "search", expect: {prevented: false, search: ""}},
];

test("the key handler, case by case", async (t) => {
  const library = await toneLibrary(t, [{title: "One"}, {title: "Two"}, {title: "Three"}]);
  const {page, problems} = await libraryPage(t, library);
  await page.evaluate(() => {
    window.addEventListener("keydown", (event) => (window.lastKey = event));
    document.getElementById("play").addEventListener("click", () => window.playClicks++);
  });
  for (const item of keyCases) {
    await t.test(item.name, async () => {
      await page.evaluate(
        ({view, text, song, dialog, ids}) => {
          for (const open of document.querySelectorAll("dialog[open]")) open.close();
          audio.pause();
          if (shuffle) toggleShuffle();
          selected = null;
          queue = [];
          if (song) playSelection(localTrack(ids[0]), ids.map((id) => localTrack(id)));
          audio.pause();
          navigate(view);
          document.getElementById("search").value = text;
          if (document.activeElement) document.activeElement.blur();
          if (dialog) openDialog(dialog);
        },
        {view: item.view || "home", text: item.text || "", song: Boolean(item.song), dialog: item.dialog || "", ids: library.ids},
      );
      if (item.focus !== "body") await page.focus("#" + item.focus);
      const outcome = await press(page, item.key);
      const expected = {...item.expect};
      if (typeof expected.selected === "number") expected.selected = library.ids[expected.selected];
      const got = Object.fromEntries(Object.keys(expected).map((name) => [name, outcome[name]]));
      assert.deepEqual(got, expected);
      assert.equal(await page.getAttribute("html", "data-keyboard"), "true", "every key sets the keyboard flag");
    });
  }
  await page.evaluate(() => audio.pause());
  assert.deepEqual(problems, []);
});

const labels = {
  other: {
    platform: "Linux x86_64",
    expect: [
      ["nav-home", "Control+1", "Home (Ctrl+1)"],
      ["nav-library", "Control+2", "Library (Ctrl+2)"],
      ["next", "Control+ArrowRight", "Next song (Ctrl+Right Arrow)"],
      ["previous", "Control+ArrowLeft", "Previous song (Ctrl+Left Arrow)"],
      ["search", "Control+f", "Search music (Ctrl+F)"],
      ["appearance", "Control+,", "Appearance (Ctrl+,)"],
    ],
  },
  mac: {
    platform: "MacIntel",
    expect: [
      ["nav-home", "Meta+1", "Home (Command+1)"],
      ["nav-library", "Meta+2", "Library (Command+2)"],
      ["next", "Meta+ArrowRight", "Next song (Command+Right Arrow)"],
      ["previous", "Meta+ArrowLeft", "Previous song (Command+Left Arrow)"],
      ["search", "Meta+f", "Search music (Command+F)"],
      ["appearance", "Meta+,", "Appearance (Command+,)"],
    ],
  },
};

test("shortcut labels name the platform's own modifier", async (t) => {
  for (const [name, {platform, expect}] of Object.entries(labels)) {
    await t.test(name, async (st) => {
      const {page, shell} = await openPage(st, {load: false});
      await page.addInitScript((reported) => Object.defineProperty(Navigator.prototype, "platform", {get: () => reported}), platform);
      await load(page, shell.url);
      const got = await page.evaluate(
        (ids) => ids.map((id) => [id, document.getElementById(id).getAttribute("aria-keyshortcuts"), document.getElementById(id).title]),
        expect.map(([id]) => id),
      );
      assert.deepEqual(got, expect);
    });
  }
});

// The floating player's calls the page made so far, through the test shell's record.
async function notchCalls(shell) {
  const calls = await (await fetch(new URL("__shell/calls", shell.url))).json();
  return calls.filter((call) => call.method.startsWith("DisplayNotch"));
}

// The latest call that passes the check, once there is one. Calls travel on connections of
// their own, so two made in quick succession may be recorded in either order.
async function lastNotch(shell, check = () => true) {
  const giveUp = Date.now() + 60_000;
  for (;;) {
    const found = (await notchCalls(shell)).findLast((call) => check(call.arguments));
    if (found) return found;
    if (Date.now() > giveUp) throw new Error("no floating-player call passed the check");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test("the floating player hears of every change, with the first https cover as its artwork", async (t) => {
  const library = await toneLibrary(t, [{title: "Local", artist: "Here", cover: "teal", seconds: 3}, {title: "Second", artist: "Here"}]);
  const {page, shell, context, problems} = await libraryPage(t, library);
  // No outside service is reached: the stream and the cover addresses fail at once.
  for (const host of ["https://catalogue.orlune.app/**", "https://i.scdn.co/**"]) await context.route(host, (route) => route.abort());
  const first = (await notchCalls(shell))[0];
  assert.deepEqual(first, {method: "DisplayNotchWithArtwork", arguments: [true, "top", "", "", "", false, ""]}, "the boot's first call: no song");

  const track = library.tracks[0];
  await page.click("#nav-library");
  await page.locator("#tracks .pick").first().click();
  const playing = await lastNotch(shell, (args) => args[5] === true);
  assert.deepEqual(playing.arguments, [true, "top", track.id, "Local", "Here", true, ""], "a library track sends no artwork");
  await page.click("#play");
  await lastNotch(shell, (args) => args[2] === track.id && args[5] === false);

  const catalogue = {id: "catalogue01", title: "Far", artist: "Away", cover: "http://i.scdn.co/plain", mirrors: ["ftp://x", "https://i.scdn.co/secure", "https://i.scdn.co/later"]};
  await page.evaluate((entry) => {
    const [song] = catalogueSongs([entry]);
    choose(song, false);
  }, catalogue);
  const streamed = await lastNotch(shell, (args) => args[2] === catalogue.id);
  assert.deepEqual(streamed.arguments, [true, "top", "catalogue01", "Far", "Away", false, "https://i.scdn.co/secure"]);

  // Without the newer method the older one is used, without artwork.
  const fallback = await page.evaluate(() => {
    const made = [];
    const real = bridge;
    bridge = () => ({DisplayNotch: (...args) => (made.push(args), Promise.reject(new Error("refused")))});
    try {
      updateFloatingPlayer();
    } finally {
      bridge = real;
    }
    return made;
  });
  assert.deepEqual(fallback, [[true, "top", "catalogue01", "Far", "Away", false]]);
  await page.waitForFunction(() => document.querySelector("#art svg"), null, {timeout: 60000}); // every cover address failed
  assert.deepEqual(problems.filter((problem) => !problem.includes("ERR_FAILED")), []);
});

test("the floating-player settings load, change, save and are sent at once", async (t) => {
  const stored = {floating: {enabled: true, edge: "middle"}};
  const {page, shell} = await openPage(t, {load: false});
  await page.addInitScript(
    ({name, text}) => {
      if (!sessionStorage.getItem("seeded")) localStorage.setItem(name, text);
      sessionStorage.setItem("seeded", "yes");
    },
    {name: preferencesKey, text: JSON.stringify(stored)},
  );
  await load(page, shell.url);
  const controls = () =>
    page.evaluate(() => ({ticked: document.getElementById("floating-player").checked, edge: document.getElementById("floating-edge").selectedIndex}));
  assert.deepEqual(await controls(), {ticked: true, edge: -1}, "an unknown edge leaves the select without a choice");
  const saved = () => page.evaluate((name) => JSON.parse(localStorage.getItem(name)).floating, preferencesKey);

  await page.keyboard.press("Control+,");
  await page.click("#floating-player");
  assert.deepEqual(await saved(), {enabled: false, edge: ""}, "the next change saves an empty edge");
  await lastNotch(shell, (args) => args[0] === false && args[1] === "");
  await page.selectOption("#floating-edge", "left");
  assert.deepEqual(await saved(), {enabled: false, edge: "left"});
  await page.click("#floating-player");
  assert.deepEqual(await saved(), {enabled: true, edge: "left"});
  await lastNotch(shell, (args) => args[0] === true && args[1] === "left");

  await load(page, shell.url);
  assert.deepEqual(await page.evaluate(() => [document.getElementById("floating-player").checked, document.getElementById("floating-edge").value]), [true, "left"]);
});

test("the floating player's actions drive the deck like its own buttons, and hide switches it off", async (t) => {
  const library = await toneLibrary(t, [{title: "One", seconds: 3}, {title: "Two", seconds: 3}, {title: "Three", seconds: 3}]);
  const {page, shell, problems} = await libraryPage(t, library);
  const selectedId = () => page.evaluate(() => (selected ? selected.id : ""));

  for (const action of ["next", "previous", "play"]) await shell.emit("orlune:notch", action);
  await shell.emit("orlune:notch", "unknown");
  await shell.emit("orlune:notch", {not: "text"});
  assert.equal(await selectedId(), "", "with nothing selected the buttons do nothing");

  await page.click("#nav-library"); // the browser lets a page play sound once the user touched it
  await page.evaluate((ids) => {
    queue = ids.slice();
    choose(localTrack(ids[0]), false);
  }, library.ids);
  await shell.emit("orlune:notch", "next");
  await page.waitForFunction((id) => selected.id === id && !audio.paused, library.ids[1]);
  await shell.emit("orlune:notch", "play");
  await page.waitForFunction(() => audio.paused);
  await shell.emit("orlune:notch", "previous");
  await page.waitForFunction((id) => selected.id === id && !audio.paused, library.ids[0]);
  await shell.emit("orlune:notch", "play");
  await page.waitForFunction(() => audio.paused);

  await shell.emit("orlune:notch", "hide");
  await page.waitForFunction(() => !document.getElementById("floating-player").checked);
  assert.deepEqual(await page.evaluate((name) => JSON.parse(localStorage.getItem(name)).floating, preferencesKey), {enabled: false, edge: "top"});
  await lastNotch(shell, (args) => args[0] === false && args[2] === library.ids[0]);

  await page.keyboard.press("Control+,");
  await page.click("#floating-player");
  const shown = await lastNotch(shell, (args) => args[0] === true);
  assert.deepEqual(shown.arguments.slice(0, 4), [true, "top", library.ids[0], "One"], "ticking it again sends the current song at once");
  assert.deepEqual(problems, []);
});
