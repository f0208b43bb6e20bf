import {test} from "node:test";
import assert from "node:assert/strict";
import {openPage, viewState} from "./support.mjs";

const homeShown = {home: true, library: false, navHome: "true", navLibrary: "false", navSearch: "false"};
const libraryShown = {home: false, library: true, navHome: "false", navLibrary: "true", navSearch: "false"};
const searching = {home: false, library: true, navHome: "false", navLibrary: "false", navSearch: "true"};

async function expectView(page, expected, why) {
  const state = await viewState(page);
  for (const [name, value] of Object.entries(expected)) assert.equal(state[name], value, why + ": " + name);
}

test("the rail and See all switch views, and every way home or to the library empties the search", async (t) => {
  const {page, problems} = await openPage(t);
  await expectView(page, {...homeShown, actions: true, tools: true}, "at start");

  await page.click("#nav-library");
  await expectView(page, libraryShown, "library button");
  await page.click("#nav-home");
  await expectView(page, homeShown, "home button");

  const routes = [
    ["#nav-library", libraryShown],
    ["#nav-home", homeShown],
    [".brand", homeShown],
    ["#open-library", libraryShown],
  ];
  for (const [control, expected] of routes) {
    await page.fill("#search", "anything");
    // "See all" belongs to the home view's library section, out of sight while it is empty.
    await page.evaluate((selector) => document.querySelector(selector).click(), control);
    assert.equal(await page.inputValue("#search"), "", control + " empties the search");
    await expectView(page, expected, control);
  }
  assert.equal(new URL(page.url()).hash, "", "the brand link does not navigate");
  assert.deepEqual(problems, []);
});

test("typing a search shows the library view without its actions and tools; clearing it goes back", async (t) => {
  const {page, problems} = await openPage(t);
  await page.fill("#search", "   ");
  await expectView(page, {...homeShown, actions: true, tools: true}, "only spaces is no search");

  await page.fill("#search", "abba");
  await expectView(page, {...searching, actions: false, tools: false}, "searching from home");
  assert.equal(await page.textContent("#library-title"), "Search results");
  assert.equal(await page.textContent("#track-count"), "0 songs in your library");
  assert.equal(await page.textContent("#empty-title"), "No matches");

  await page.fill("#search", "");
  await expectView(page, {...homeShown, actions: true, tools: true}, "cleared on home");

  await page.click("#nav-library");
  await page.fill("#search", "abba");
  await expectView(page, {...searching, actions: false, tools: false}, "searching from the library");
  await page.fill("#search", "");
  await expectView(page, {...libraryShown, actions: true, tools: true}, "cleared on the library");
  assert.deepEqual(problems, []);
});

test("the search button focuses and selects the field without changing the view", async (t) => {
  const {page} = await openPage(t);
  await page.click("#nav-search");
  await expectView(page, homeShown, "empty field");
  assert.equal(await page.evaluate(() => document.activeElement.id), "search");

  await page.fill("#search", "night");
  await page.click("#nav-library");
  await page.evaluate(() => {
    document.getElementById("search").value = "night";
    document.getElementById("nav-home").focus();
  });
  await page.click("#nav-search");
  const selection = await page.evaluate(() => {
    const field = document.getElementById("search");
    return [document.activeElement.id, field.selectionStart, field.selectionEnd];
  });
  assert.deepEqual(selection, ["search", 0, 5]);
  await expectView(page, libraryShown, "text put in without typing is not shown yet");
});

// Counts the element animations that the page starts from now on.
function countAnimations(page) {
  return page.evaluate(() => {
    window.startedAnimations = 0;
    const animate = Element.prototype.animate;
    Element.prototype.animate = function (...args) {
      window.startedAnimations += 1;
      return animate.apply(this, args);
    };
  });
}

test("a dialog opens once, with one entrance animation, and Cancel buttons close theirs", async (t) => {
  const {page, problems} = await openPage(t);
  await countAnimations(page);
  await page.click("#appearance");
  assert.equal(await page.evaluate(() => document.getElementById("settings").open), true);
  await page.evaluate(() => {
    window.firstAnimation = dialogAnimations.get(document.getElementById("settings"));
    openDialog("settings");
  });
  assert.equal(await page.evaluate(() => window.startedAnimations), 1);
  assert.equal(
    await page.evaluate(() => dialogAnimations.get(document.getElementById("settings")) === window.firstAnimation),
    true,
  );
  // Read from the recorded animation: it may have finished already.
  const keyframes = await page.evaluate(() => {
    const animation = dialogAnimations.get(document.getElementById("settings"));
    const timing = animation.effect.getTiming();
    return {
      frames: animation.effect.getKeyframes().map(({opacity, transform}) => [opacity, transform]),
      duration: timing.duration,
      easing: timing.easing,
    };
  });
  assert.deepEqual(keyframes, {
    frames: [
      ["0", "translateY(6px) scale(0.98)"],
      ["1", "translateY(0px) scale(1)"],
    ],
    duration: 180,
    easing: "cubic-bezier(0.23, 1, 0.32, 1)",
  });
  await page.click("#settings .dialog-header button");
  assert.equal(await page.evaluate(() => document.getElementById("settings").open), false);

  await page.evaluate(() => openDialog("playlist-editor"));
  await page.click("[data-cancel='playlist-editor']");
  assert.equal(await page.evaluate(() => document.getElementById("playlist-editor").open), false);
  assert.deepEqual(problems, []);
});

test("a key press turns on keyboard mode and a pointer press turns it off", async (t) => {
  const {page} = await openPage(t);
  const flag = () => page.evaluate(() => document.documentElement.getAttribute("data-keyboard"));
  const buttonTransition = () =>
    page.evaluate(() => getComputedStyle(document.getElementById("add-music")).transitionDuration);
  await countAnimations(page);
  const animationsOnOpen = () =>
    page.evaluate(() => {
      const before = window.startedAnimations;
      openDialog("queue-dialog");
      document.getElementById("queue-dialog").close();
      return window.startedAnimations - before;
    });

  assert.equal(await flag(), null);
  assert.match(await buttonTransition(), /0\.14s/);
  assert.equal(await animationsOnOpen(), 1);

  await page.keyboard.press("Shift");
  assert.equal(await flag(), "true");
  assert.equal(await buttonTransition(), "0s");
  assert.equal(await animationsOnOpen(), 0);

  await page.mouse.click(600, 300);
  assert.equal(await flag(), "false");
  assert.match(await buttonTransition(), /0\.14s/);
  assert.equal(await animationsOnOpen(), 1);
});

test("reduced motion, from the system or the appearance setting, opens dialogs without animation", async (t) => {
  const cases = [
    ["system preference", {contextOptions: {reducedMotion: "reduce"}}],
    [
      "appearance setting",
      {
        initScript: () =>
          localStorage.setItem(
            "orlune.desktop.preferences.v1",
            JSON.stringify({appearance: {paletteVersion: 2, reduce: true}}),
          ),
      },
    ],
  ];
  for (const [name, options] of cases) {
    await t.test(name, async (t) => {
      const {page} = await openPage(t, options);
      await countAnimations(page);
      await page.evaluate(() => openDialog("settings"));
      assert.equal(await page.evaluate(() => document.getElementById("settings").open), true);
      assert.equal(await page.evaluate(() => window.startedAnimations), 0);
    });
  }
});
