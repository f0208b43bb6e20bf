import {test} from "node:test";
import assert from "node:assert/strict";
import {defaultAppearance, libraryWith, load, openPage, pageValue, screenshot} from "./support.mjs";

const preferencesKey = "orlune.desktop.preferences.v1";
const darkText = {ink: "#faf9f7", sub: "#bfbdba"};
const lightText = {ink: "#171714", sub: "#48504a"};

// Expected colours, written out again here so that a slip in the page's table shows.
const samplePalettes = [
  {key: "carbon", family: "Studio", bg: "#141414", panel: "#282727", accent: "#ff776d", ...darkText, scheme: "dark"},
  {key: "aurora", family: "Live", bg: "#0d1b1b", panel: "#1c3433", accent: "#80e7b7", ...darkText, scheme: "dark"},
  {key: "tolva", family: "Originals", bg: "#0b1110", panel: "#1a231c", accent: "#38db7b", ...darkText, scheme: "dark"},
  {key: "parchment", family: "Studio", bg: "#f4eedf", panel: "#e6ddca", accent: "#784128", ...lightText, scheme: "light"},
  {key: "cloud", family: "Originals", bg: "#f2f6fa", panel: "#e0eaf2", accent: "#244d86", ...lightText, scheme: "light"},
];
const lightKeys = ["parchment", "alpine", "cloud", "legacy-cloud", "legacy-daylight"];

async function pageWith(t, stored, options = {}) {
  const opened = await openPage(t, {...options, load: false});
  const {page, shell} = opened;
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(shell.url);
  await page.evaluate(
    ([name, text]) => {
      localStorage.clear();
      if (text !== undefined) localStorage.setItem(name, text);
    },
    [preferencesKey, stored === undefined ? undefined : JSON.stringify(stored)],
  );
  await load(page, shell.url);
  return opened;
}

function rootLook(page) {
  return page.evaluate(() => {
    const root = document.documentElement;
    const style = getComputedStyle(root);
    const variable = (name) => style.getPropertyValue(name).trim();
    return {
      bg: variable("--bg"),
      panel: variable("--panel"),
      ink: variable("--ink"),
      sub: variable("--sub"),
      accent: variable("--accent"),
      onAccent: variable("--on-accent"),
      glass: variable("--glass"),
      blur: variable("--blur"),
      scheme: style.colorScheme,
      surface: root.dataset.surface,
      motion: root.dataset.motion,
      pressed: Array.from(document.querySelectorAll("#palettes [aria-pressed=true]"), (button) => button.dataset.palette),
    };
  });
}

function stored(page) {
  return page.evaluate((name) => JSON.parse(localStorage.getItem(name) || "null"), preferencesKey);
}

function groups(page) {
  return page.$$eval("#palettes fieldset", (sets) =>
    sets.map((set) => [
      set.querySelector("legend").textContent,
      Array.from(set.querySelectorAll("button"), (button) => [button.dataset.palette, button.textContent]),
    ]),
  );
}

test("the palette dialog lists every family in order, and each button applies and saves its palette", async (t) => {
  const {page, problems} = await pageWith(t, undefined);
  const families = await groups(page);
  assert.deepEqual(
    families.map(([label, buttons]) => [label, buttons.map(([key]) => key)]),
    [
      ["Studio", ["carbon", "oxide", "parchment", "alpine", "cobalt", "saffron", "rose", "lagoon"]],
      ["Live", ["aurora", "wavelength", "afterglow", "orbit"]],
      ["Originals", ["tolva", "midnight", "ocean", "violet", "ember", "cloud"]],
    ],
  );
  assert.equal(families[0][1][6][1], "Rosewood");
  assert.equal(families[2][1][0][1], "Orlune Dark");
  assert.equal(families[2][1][3][1], "After Hours");
  const dot = await page.$eval("[data-palette=aurora] .palette-dot", (item) => getComputedStyle(item).backgroundColor);
  assert.equal(dot, "rgb(128, 231, 183)");

  await page.click("#appearance");
  for (const sample of samplePalettes) {
    await page.click(`#palettes [data-palette=${sample.key}]`);
    const look = await rootLook(page);
    const {key, family, scheme, ...colours} = sample;
    assert.deepEqual(
      {bg: look.bg, panel: look.panel, accent: look.accent, ink: look.ink, sub: look.sub, scheme: look.scheme},
      {...colours, scheme},
      `${key} of ${family}`,
    );
    assert.deepEqual(look.pressed, [key]);
    assert.equal(await page.inputValue("#custom-accent"), sample.accent, "the colour field shows the palette's accent");
    assert.deepEqual((await stored(page)).appearance, {...defaultAppearance, palette: key});
  }
  assert.deepEqual(problems, []);
});

// Each row: the stored appearance, then the palette loaded, its colours, and the earlier palette
// offered in a "Previous palette" group (or none).
const migrations = [
  ["an earlier key without version", {palette: "ocean"}, "legacy-ocean", {bg: "#102027", ink: "#eefbff", sub: "#b4ced6", accent: "#77dbc9"}, "Deep Ocean"],
  ["the same key with version 2 is the current palette", {palette: "ocean", paletteVersion: 2}, "ocean", {bg: "#0b1a20", ink: "#faf9f7", accent: "#83e9de"}, null],
  ["no palette and no version: the earlier carbon", {}, "legacy-carbon", {bg: "#151515", ink: "#fafafa", accent: "#dddeda"}, "Carbon"],
  ["version 0 counts as missing", {palette: "studio", paletteVersion: 0}, "legacy-studio", {bg: "#1c1c1e", accent: "#ff453a"}, "Charcoal & red"],
  ["an empty version counts as missing", {palette: "daylight", paletteVersion: ""}, "legacy-daylight", {bg: "#f2efe8", ink: "#22221c", scheme: "light"}, "Daylight"],
  ["a light earlier palette", {palette: "cloud"}, "legacy-cloud", {bg: "#edf1f8", panel: "#fafbff", ink: "#151b2a", scheme: "light"}, "Cloud"],
  ["a current key without version stays", {palette: "oxide"}, "oxide", {bg: "#201413", accent: "#ff9b77"}, null],
  ["an earlier palette already renamed stays", {palette: "legacy-indigo", paletteVersion: 2}, "legacy-indigo", {bg: "#171a24", sub: "#adb5cc"}, "Indigo"],
  ["an earlier key the table lacks falls back", {palette: "legacy-neon", paletteVersion: 2}, "carbon", {bg: "#141414"}, null],
  ["an unknown key falls back", {palette: "plaid", paletteVersion: 2}, "carbon", {bg: "#141414"}, null],
  ["a prototype member name falls back", {palette: "constructor", paletteVersion: 2}, "carbon", {bg: "#141414"}, null],
  ["a palette that is not text falls back", {palette: ["ocean"], paletteVersion: 2}, "carbon", {bg: "#141414"}, null],
];

test("saved palettes migrate and fall back by the table", async (t) => {
  const {page, problems} = await openPage(t);
  for (const [name, appearance, palette, colours, previous] of migrations) {
    await page.evaluate(
      ([key, text]) => {
        localStorage.clear();
        localStorage.setItem(key, text);
      },
      [preferencesKey, JSON.stringify({appearance})],
    );
    await load(page, page.url());
    assert.equal(await pageValue(page, "appearance.palette"), palette, name);
    const look = await rootLook(page);
    for (const [member, value] of Object.entries(colours)) assert.equal(look[member], value, `${name}: ${member}`);
    assert.deepEqual(look.pressed, [palette], name);
    const last = (await groups(page)).at(-1);
    if (previous) assert.deepEqual(last, ["Previous palette", [[palette, previous]]], name);
    else assert.notEqual(last[0], "Previous palette", name);
    assert.match(await page.evaluate((key) => localStorage.getItem(key), preferencesKey), /"appearance"/, "the boot writes nothing");
  }
  assert.deepEqual(problems, []);
});

test("the previous palette can be taken back until a reload saved with another palette", async (t) => {
  const {page} = await pageWith(t, {appearance: {palette: "midnight"}});
  await page.click("#appearance");
  await page.click("#palettes [data-palette=cobalt]");
  assert.equal((await stored(page)).appearance.palette, "cobalt");
  assert.equal((await groups(page)).at(-1)[0], "Previous palette", "the group stays");
  await page.click("#palettes [data-palette=legacy-midnight]");
  assert.deepEqual((await stored(page)).appearance, {...defaultAppearance, palette: "legacy-midnight"});
  assert.equal((await rootLook(page)).ink, "#faf4ff");

  await load(page, page.url());
  assert.equal(await pageValue(page, "appearance.palette"), "legacy-midnight", "version 2 now, still the earlier palette");
  await page.click("#appearance");
  await page.click("#palettes [data-palette=violet]");
  await load(page, page.url());
  assert.equal((await groups(page)).at(-1)[0], "Originals", "gone for good");
  await page.evaluate(() => {
    appearance.palette = "legacy-midnight";
    applyAppearance();
  });
  assert.equal(await pageValue(page, "appearance.palette"), "carbon", "the earlier palette cannot be forced back");
});

test("text on the accent is black from a luminance of 0.175 up", async (t) => {
  const {page} = await openPage(t);
  const answers = await page.evaluate(() => ({
    grey757575: textContrast("#757575"),
    grey747474: textContrast("#747474"),
    white: textContrast("#FFFFFF"),
    black: textContrast("#000000"),
    current: Object.entries(palettes).map(([key, row]) => [key, textContrast(row.accent)]),
    earlier: Object.entries(legacyColours).map(([key, row]) => ["legacy-" + key, textContrast(row.accent)]),
    earlierKeys: Object.keys(legacyColours),
    migratedKeys: legacyPaletteKeys,
  }));
  assert.equal(answers.grey757575, "#000");
  assert.equal(answers.grey747474, "#fff");
  assert.equal(answers.white, "#000");
  assert.equal(answers.black, "#fff");
  assert.equal(answers.current.length, 18);
  assert.equal(answers.earlier.length, 8);
  for (const [key, text] of [...answers.current, ...answers.earlier]) {
    assert.equal(text, lightKeys.includes(key) ? "#fff" : "#000", key);
  }
  assert.deepEqual(answers.earlierKeys, answers.migratedKeys, "the migration knows exactly the earlier palettes");
});

test("a custom accent applies while valid, and choosing a palette clears it", async (t) => {
  const {page} = await pageWith(t, {appearance: {palette: "cobalt", paletteVersion: 2}});
  await page.click("#appearance");
  for (const [typed, onAccent] of [["#757575", "#000"], ["#747474", "#fff"]]) {
    await page.locator("#custom-accent").fill(typed);
    const look = await rootLook(page);
    assert.equal(look.accent, typed);
    assert.equal(look.onAccent, onAccent, typed);
    assert.equal((await stored(page)).appearance.accent, typed);
  }
  const button = await page.$eval("#play-list", (item) => [getComputedStyle(item).backgroundColor, getComputedStyle(item).color]);
  assert.deepEqual(button, ["rgb(116, 116, 116)", "rgb(255, 255, 255)"], "primary buttons take the accent and its text");

  await page.click("#palettes [data-palette=saffron]");
  assert.equal((await stored(page)).appearance.accent, "");
  assert.equal((await rootLook(page)).accent, "#f3c15e");
  assert.equal(await page.inputValue("#custom-accent"), "#f3c15e");

  // Stored accents: valid in either case, anything else is kept but has no effect.
  for (const [accent, inForce] of [
    ["#ABCDEF", "#ABCDEF"],
    ["#abc", "#9db6ff"],
    ["#1234567", "#9db6ff"],
    ["red", "#9db6ff"],
    [" #123456", "#9db6ff"],
    [7, "#9db6ff"],
  ]) {
    await page.evaluate((value) => {
      appearance = {...appearance, palette: "cobalt", accent: value};
      applyAppearance(false);
    }, accent);
    assert.equal((await rootLook(page)).accent, inForce, String(accent));
    assert.equal(await page.inputValue("#custom-accent"), inForce.toLowerCase());
    assert.deepEqual(await pageValue(page, "appearance.accent"), accent, "kept in the record");
  }
});

test("surfaces, glass sliders and reset", async (t) => {
  const {page} = await pageWith(t, undefined);
  const deckLook = () =>
    page.evaluate(() => {
      const deck = getComputedStyle(document.querySelector(".deck"));
      return {
        filter: deck.backdropFilter,
        background: deck.backgroundColor,
        shadow: deck.boxShadow,
        opacity: document.getElementById("opacity").disabled,
        blur: document.getElementById("blur").disabled,
      };
    });
  await page.click("#appearance");
  const solid = await deckLook();
  assert.deepEqual(solid, {filter: "none", background: "rgb(40, 39, 39)", shadow: "none", opacity: true, blur: true});

  await page.selectOption("#surface", "frosted");
  const frosted = await deckLook();
  assert.equal(frosted.filter, "blur(22px) saturate(1.2)");
  assert.match(frosted.background, /^(rgba\(40, 39, 39, 0\.7\)|color\(srgb 0\.15\d* 0\.15\d* 0\.15\d* \/ 0\.7\))$/);
  assert.equal(frosted.shadow, "none");
  assert.deepEqual([frosted.opacity, frosted.blur], [false, false], "the glass sliders work on glass");

  await page.locator("#opacity").fill("40");
  await page.locator("#blur").fill("5");
  const changed = await deckLook();
  assert.equal(changed.filter, "blur(5px) saturate(1.2)");
  assert.match(changed.background, /0\.4\)$/);
  assert.deepEqual([(await rootLook(page)).glass, (await rootLook(page)).blur], ["40%", "5px"]);

  await page.selectOption("#surface", "liquid");
  const liquid = await deckLook();
  assert.equal(liquid.filter, "blur(5px) saturate(1.2)");
  assert.match(liquid.shadow, /inset$|^inset|inset/);
  assert.deepEqual((await stored(page)).appearance, {...defaultAppearance, surface: "liquid", opacity: 40, blur: 5});

  await page.click("#palettes [data-palette=orbit]");
  await page.locator("#custom-accent").fill("#123456");
  await page.check("#motion");
  await page.click("#reset");
  assert.deepEqual((await stored(page)).appearance, defaultAppearance);
  assert.deepEqual(await pageValue(page, "appearance"), defaultAppearance);
  const controls = await page.evaluate(() => ({
    accent: document.getElementById("custom-accent").value,
    surface: document.getElementById("surface").value,
    opacity: document.getElementById("opacity").value,
    blur: document.getElementById("blur").value,
    motion: document.getElementById("motion").checked,
  }));
  assert.deepEqual(controls, {accent: "#ff776d", surface: "solid", opacity: "70", blur: "22", motion: false});
  assert.deepEqual(await deckLook(), solid, "solid again with disabled sliders");
  assert.deepEqual((await rootLook(page)).pressed, ["carbon"]);
  assert.equal((await rootLook(page)).motion, "");
});

test("more contrast keeps the deck opaque on every surface", async (t) => {
  const {page} = await pageWith(t, {appearance: {palette: "aurora", paletteVersion: 2, surface: "liquid"}}, {contextOptions: {contrast: "more"}});
  const deck = await page.evaluate(() => {
    const style = getComputedStyle(document.querySelector(".deck"));
    return [style.backdropFilter, style.backgroundColor];
  });
  assert.deepEqual(deck, ["none", "rgb(13, 27, 27)"]);
});

test("reduced motion from the setting or the system stops transitions and the backdrop's timer", async (t) => {
  const transition = (page) => page.evaluate(() => getComputedStyle(document.getElementById("add-music")).transitionDuration);
  await t.test("the setting", async (t) => {
    const {page} = await pageWith(t, {appearance: {palette: "aurora", paletteVersion: 2}});
    assert.notEqual(await pageValue(page, "backdrop.timer"), 0);
    await page.click("#appearance");
    await page.check("#motion");
    assert.equal((await rootLook(page)).motion, "reduce");
    assert.equal(await transition(page), "0s");
    assert.equal(await pageValue(page, "backdrop.timer"), 0, "a still frame");
    assert.equal((await stored(page)).appearance.reduce, true);
    await page.uncheck("#motion");
    assert.notEqual(await pageValue(page, "backdrop.timer"), 0, "animated again");
  });
  await t.test("the system", async (t) => {
    const {page} = await pageWith(t, {appearance: {palette: "aurora", paletteVersion: 2}}, {contextOptions: {reducedMotion: "reduce"}});
    assert.equal(await transition(page), "0s");
    assert.equal(await pageValue(page, "backdrop.timer"), 0);
    assert.equal(await page.isVisible("#theme-backdrop"), true, "still drawn");
    await page.emulateMedia({reducedMotion: "no-preference"});
    await page.waitForFunction(() => backdrop.timer !== 0);
  });
});

// The page believes it has the window's focus while `window.focusedForTest` is true; blur and
// focus events then tell it about a change, as the window system does.
const controllableFocus = () => {
  window.focusedForTest = true;
  Document.prototype.hasFocus = () => window.focusedForTest;
};

function canvasPixels(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById("theme-backdrop");
    return Array.from(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data).join(",");
  });
}

async function setFocus(page, focused) {
  await page.evaluate((value) => {
    window.focusedForTest = value;
    window.dispatchEvent(new Event(value ? "focus" : "blur"));
  }, focused);
}

test("the backdrop animates the Live palettes only while focused, and resumes from the time reached", async (t) => {
  const {page, problems} = await pageWith(t, {appearance: {palette: "aurora", paletteVersion: 2}}, {
    initScript: controllableFocus,
    viewport: {width: 640, height: 400},
    beforeLoad: (page) => page.clock.install(),
  });
  const state = () =>
    page.evaluate(() => {
      const canvas = document.getElementById("theme-backdrop");
      return {hidden: canvas.hidden, width: canvas.width, height: canvas.height, running: backdrop.timer !== 0, time: backdrop.time};
    });
  // The installed clock runs with real time until paused; from here on only the test moves it,
  // so the rendering cost of frames measured on it means nothing: frames count as quick.
  await page.clock.pauseAt(Date.now() + 60000);
  await page.evaluate(() => {
    measureBackdropFrame = () => {};
    backdrop.frameCost = 0;
    refreshThemeBackdrop();
  });
  const started = await state();
  assert.deepEqual({...started, time: 0}, {hidden: false, width: 640, height: 400, running: true, time: 0});
  assert.equal(await pageValue(page, "backdrop.wait"), 1000 / 15, "quick frames: fifteen a second");
  const stillFrame = await page.evaluate(() => {
    const context = document.getElementById("theme-backdrop").getContext("2d");
    drawBackdropFrame(context, 0);
    return Array.from(context.getImageData(0, 0, 640, 400).data).join(",");
  });

  await page.clock.runFor(2000);
  const moving = await state();
  assert.ok(Math.abs(moving.time - started.time - 2) < 0.1, `two seconds of animation, not ${moving.time - started.time}`);
  assert.notEqual(await canvasPixels(page), stillFrame, "the picture moved");

  // Applying the same appearance again, as every slider movement does, leaves the timer alone.
  const timer = await pageValue(page, "backdrop.timer");
  await page.evaluate(() => applyAppearance(false));
  assert.equal(await pageValue(page, "backdrop.timer"), timer);

  await setFocus(page, false);
  assert.deepEqual(await state(), {...moving, running: false});
  assert.equal(await canvasPixels(page), stillFrame, "unfocused: the still frame of time 0");
  await page.clock.runFor(3000);
  assert.equal((await state()).time, moving.time, "time stands while paused");

  await setFocus(page, true);
  await page.clock.runFor(1000);
  const resumed = await state();
  assert.equal(resumed.running, true);
  assert.ok(Math.abs(resumed.time - moving.time - 1) < 0.1, `resumed from the time reached: ${resumed.time} after ${moving.time}`);

  await page.setViewportSize({width: 500, height: 300});
  await page.waitForFunction(() => document.getElementById("theme-backdrop").width === 500);
  assert.equal(await pageValue(page, "document.getElementById('theme-backdrop').height"), 300);

  await page.evaluate(() => {
    appearance.palette = "carbon";
    applyAppearance(false);
  });
  assert.deepEqual(await state(), {hidden: true, width: 500, height: 300, running: false, time: resumed.time});
  assert.deepEqual(problems, []);
});

test("where frames are slow to render, the backdrop draws them further apart", async (t) => {
  const {page, problems} = await pageWith(t, {appearance: {palette: "aurora", paletteVersion: 2}}, {
    initScript: controllableFocus,
    viewport: {width: 640, height: 400},
  });
  await page.waitForFunction(() => backdrop.frameCost > 0);

  // A drawing that keeps the page busy for 40 ms stands for a window repainted without help
  // from the graphics card.
  // The page's first frames may have been slow on a busy machine too, and the measurement of a
  // frame drawn before the change may still arrive after it; so it waits until slow drawings
  // have been measured and the measured cost has reached theirs.
  await page.evaluate(() => {
    const draw = backdropDrawings.aurora;
    window.slowDrawings = 0;
    backdropDrawings.aurora = (...drawing) => {
      const until = performance.now() + 40;
      while (performance.now() < until);
      draw(...drawing);
      window.slowDrawings += 1;
    };
  });
  await page.waitForFunction(() => window.slowDrawings >= 3 && backdrop.frameCost >= 40 && backdrop.wait === 2000, null, {
    timeout: 120000,
  });
  assert.equal(await pageValue(page, "backdrop.timer !== 0"), true, "still animated");
  assert.deepEqual(problems, []);
});

test("each Live palette draws its own moving picture", async (t) => {
  const {page} = await pageWith(t, undefined, {viewport: {width: 400, height: 300}, initScript: controllableFocus});
  await setFocus(page, false);
  const frames = await page.evaluate(() => {
    const canvas = document.getElementById("theme-backdrop");
    const context = canvas.getContext("2d");
    const result = {};
    for (const palette of ["aurora", "afterglow", "orbit", "wavelength"]) {
      appearance.palette = palette;
      applyAppearance(false);
      const frame = (time) => {
        drawBackdropFrame(context, time);
        const data = context.getImageData(0, 0, canvas.width, canvas.height).data;
        let painted = 0;
        for (let index = 3; index < data.length; index += 4) if (data[index] > 0) painted += 1;
        return {painted, text: data.join(",")};
      };
      const start = frame(0);
      const later = frame(20);
      result[palette] = {
        hidden: canvas.hidden,
        painted: start.painted / (canvas.width * canvas.height),
        moves: start.text !== later.text,
        repeats: start.text === frame(80).text,
      };
    }
    return result;
  });
  for (const [palette, frame] of Object.entries(frames)) {
    assert.equal(frame.hidden, false, palette);
    assert.equal(frame.moves, true, palette);
    assert.equal(frame.repeats, true, palette);
    if (palette === "aurora" || palette === "afterglow") assert.ok(frame.painted > 0.9, `${palette} glows fill the window`);
    else assert.ok(frame.painted > 0.005 && frame.painted < 0.2, `${palette} draws thin lines: ${frame.painted}`);
  }
  const centre = await page.evaluate(() => {
    appearance.palette = "aurora";
    applyAppearance(false);
    const canvas = document.getElementById("theme-backdrop");
    const context = canvas.getContext("2d");
    drawBackdropFrame(context, 0);
    return Array.from(context.getImageData(200, 168, 1, 1).data);
  });
  // At time 0 the accent's glow is centred at (0.5 W, 0.56 H), at about 22 % before the cyan glow.
  assert.ok(centre[3] > 60 && centre[3] < 120, `alpha near the glow's centre: ${centre}`);
});

test("with reduced transparency the backdrop never shows", async (t) => {
  const {page} = await pageWith(t, undefined, {
    beforeLoad: async (page) => {
      const session = await page.context().newCDPSession(page);
      await session.send("Emulation.setEmulatedMedia", {features: [{name: "prefers-reduced-transparency", value: "reduce"}]});
    },
  });
  assert.equal(await pageValue(page, "matchMedia('(prefers-reduced-transparency: reduce)').matches"), true);
  await page.evaluate(() => {
    appearance.palette = "wavelength";
    applyAppearance(false);
  });
  assert.equal(await page.isVisible("#theme-backdrop"), false);
  assert.equal(await pageValue(page, "backdrop.timer"), 0);
});

// Screenshots wait until colour transitions have finished.
async function settledScreenshot(page, name) {
  await page.waitForFunction(() => document.getAnimations().every((animation) => animation.playState !== "running"));
  await screenshot(page, name);
}

const screenshotSongs = [
  {title: "Dancing Queen", artist: "ABBA", album: "Arrival"},
  {title: "Hello", artist: "Adele", album: "25"},
  {title: "Jóga", artist: "Björk", album: "Homogenic"},
];

for (const width of [1190, 480]) {
  test(`screenshots of palettes, surfaces and the dialog at ${width} px`, async (t) => {
    const library = await libraryWith(t, screenshotSongs);
    const {page, problems} = await pageWith(t, undefined, {library, viewport: {width, height: 800}, initScript: controllableFocus});
    await page.click("#nav-library");
    await page.click("#tracks .pick");
    await page.waitForFunction(() => document.getElementById("track-title").textContent === "Dancing Queen");
    await page.evaluate(() => document.getElementById("audio").pause());
    for (const palette of ["carbon", "aurora", "tolva", "parchment"]) {
      await page.evaluate((key) => {
        appearance.palette = key;
        applyAppearance(false);
      }, palette);
      await settledScreenshot(page, `appearance-${palette}-${width}`);
    }
    await page.evaluate(() => {
      appearance.palette = "aurora";
      applyAppearance(false);
    });
    await setFocus(page, false);
    for (const surface of ["solid", "frosted", "liquid"]) {
      await page.evaluate((value) => {
        appearance.surface = value;
        applyAppearance(false);
      }, surface);
      await settledScreenshot(page, `appearance-aurora-${surface}-${width}`);
    }
    await page.click("#appearance");
    await settledScreenshot(page, `appearance-dialog-${width}`);
    await page.evaluate(() => document.querySelector("#settings").scrollTo(0, 10000));
    await settledScreenshot(page, `appearance-dialog-end-${width}`);
    assert.deepEqual(
      problems.filter((problem) => !problem.includes("404")),
      [],
    );
  });
}
