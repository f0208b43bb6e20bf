// Layout checks shared by both engines: Chromium (layout.test.mjs, through Playwright) and
// WebKitGTK, which users see (layout_webkit.test.mjs, through tests/webkit/driver.mjs). Each
// check takes a page object with Playwright's page methods and a function taking a screenshot
// under a name; it measures inside the page, so both engines answer the same questions.
import assert from "node:assert/strict";

export const songs = [
  {title: "Dancing Queen", artist: "ABBA", album: "Arrival"},
  {title: "Hello", artist: "Adele", album: "25"},
  {title: "Jóga", artist: "Björk", album: "Homogenic"},
  {title: "A rather long song title that has to be cut somewhere", artist: "Somebody with a long name"},
];

function layout(page) {
  return page.evaluate(() => {
    const box = (selector) => {
      const rect = document.querySelector(selector).getBoundingClientRect();
      return {left: rect.left, top: rect.top, right: rect.right, bottom: rect.bottom, width: rect.width, height: rect.height};
    };
    const deck = getComputedStyle(document.querySelector(".deck"));
    return {
      rail: box(".rail"),
      railDirection: getComputedStyle(document.querySelector(".rail")).flexDirection,
      navigation: ["#nav-home", "#nav-search", "#nav-library"].map(box),
      appearance: box("#appearance"),
      mast: box(".mast"),
      main: box("main"),
      deck: box(".deck"),
      deckAreas: deck.gridTemplateAreas,
      deckColumns: deck.gridTemplateColumns.split(" "),
      volumeCaption: box(".volume > span"),
      playbackStatus: box("#playback-status"),
      pageHeight: document.scrollingElement.scrollHeight,
      railWidthProperty: getComputedStyle(document.documentElement).getPropertyValue("--rail-width").trim(),
    };
  });
}

const close = (actual, expected, what) => assert.ok(Math.abs(actual - expected) <= 1, `${what}: ${actual} ≠ ${expected}`);

// Each row: window width and what the layout must show there.
export const breakpoints = [
  {
    width: 1190,
    check(shot) {
      assert.equal(shot.railWidthProperty, "64px");
      close(shot.rail.width, 64, "rail width");
      close(shot.rail.height, 800, "rail runs down the whole side");
      assert.equal(shot.railDirection, "column");
      close(shot.appearance.bottom, 800 - 15, "appearance sits at the bottom of the rail");
      assert.equal(shot.deckAreas, '"art title transport volume queue" "art status seek volume queue"');
      assert.equal(shot.deckColumns[0], "48px");
      assert.equal(shot.deckColumns[4], "36px");
      close(shot.deck.left, 64, "deck beside the rail");
      assert.ok(shot.volumeCaption.width > 1, "volume caption visible");
    },
  },
  {
    width: 700,
    check(shot) {
      assert.equal(shot.railWidthProperty, "52px");
      close(shot.rail.width, 52, "rail width");
      assert.equal(shot.railDirection, "column");
      assert.equal(shot.deckAreas, '"art title transport queue" "status status seek volume"');
      assert.equal(shot.deckColumns[0], "38px");
      assert.equal(shot.deckColumns[3], "96px", "the queue button and the volume share a column wide enough for both");
      close(shot.volumeCaption.width, 1, "volume caption visually hidden");
    },
  },
  {
    width: 480,
    check(shot) {
      assert.equal(shot.railDirection, "row");
      close(shot.rail.width, 480, "rail bar spans the window");
      close(shot.rail.top, 0, "rail bar on top");
      assert.ok(shot.rail.height < 60, "rail bar is one row high");
      close(shot.mast.top, shot.rail.bottom, "mast under the rail bar");
      const tops = new Set(shot.navigation.map((button) => Math.round(button.top)));
      assert.equal(tops.size, 1, "navigation in one row");
      close(shot.appearance.right, 480 - 12, "appearance at the far right");
      close(shot.deck.left, 0, "deck spans the window");
      assert.equal(
        shot.deckAreas,
        '"art title title queue" "seek seek seek seek" "transport transport volume volume"',
      );
      assert.equal(shot.deckColumns[0], "42px");
      assert.equal(shot.deckColumns[3], "38px");
      assert.ok(shot.volumeCaption.width > 1, "volume caption visible again");
      close(shot.playbackStatus.width, 1, "playback status visually hidden");
    },
  },
];

// The page at one breakpoint (800 px high, the four songs in the library): its measures, then
// screenshots of home, library, a song playing and the settings.
async function layoutAtBreakpoint(page, shoot, {width, check}) {
  await page.waitForFunction(() => document.querySelectorAll("#tracks .track-row").length === 4);
  const shot = await layout(page);
  check(shot);
  assert.equal(shot.pageHeight, 800, "the page itself never scrolls");
  close(shot.deck.bottom, 800, "deck at the bottom");
  await shoot(`home-${width}`);
  await page.click("#nav-library");
  await shoot(`library-${width}`);
  await page.click("#tracks .pick");
  await page.waitForFunction(() => document.getElementById("track-title").textContent === "Dancing Queen");
  await shoot(`playing-${width}`);
  await page.click("#appearance");
  await shoot(`settings-${width}`);
}

async function narrowStatusOnFailure(page) {
  await page.evaluate(() => document.getElementById("playback-status").setAttribute("data-urgent", "true"));
  const shown = await page.evaluate(() => {
    const status = document.getElementById("playback-status");
    const rect = status.getBoundingClientRect();
    const deck = document.querySelector(".deck").getBoundingClientRect();
    return {width: rect.width, deckWidth: deck.width, wraps: getComputedStyle(status).whiteSpace};
  });
  assert.ok(shown.width > shown.deckWidth - 40, "across the deck");
  assert.equal(shown.wraps, "normal");
}

async function hiddenOutranksDisplay(page) {
  const displays = await page.evaluate(() =>
    ["track-row", "library-actions", "music-grid", "deck", "dialog-body"].map((name) => {
      const element = document.createElement("div");
      element.className = name;
      document.querySelector("main").append(element);
      const shown = getComputedStyle(element).display;
      element.hidden = true;
      return [name, shown, getComputedStyle(element).display];
    }),
  );
  for (const [name, shown, hidden] of displays) {
    assert.notEqual(shown, "none", name);
    assert.equal(hidden, "none", name);
  }
}

async function hoverTints(page) {
  await page.click("#nav-library");
  const before = await page.evaluate(() => getComputedStyle(document.getElementById("add-music")).backgroundColor);
  await page.hover("#add-music");
  const after = await page.evaluate(() => getComputedStyle(document.getElementById("add-music")).backgroundColor);
  assert.notEqual(after, before);
  await page.click("#nav-home");
  await page.hover("#refresh-home");
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.getElementById("refresh-home")).textDecorationLine),
    "underline",
  );
}

async function dialogWidths(page) {
  for (const width of [400, 480, 491, 1190]) {
    await page.setViewportSize({width, height: 700});
    await page.click("#appearance");
    const box = await page.$eval("#settings", (dialog) => dialog.offsetWidth);
    assert.equal(box, Math.min(460, width - 32), `dialog width at ${width} px`);
    const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
    assert.equal(ring, "none", "opened with the pointer: no ring on the autofocused button");
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), "solid");
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => !document.getElementById("settings").open);
  }
}

// Where the deck's icons sit in their buttons and whether anything leaves the deck's padding box.
function deckGeometry(page) {
  return page.evaluate(() => {
    const deck = document.querySelector(".deck");
    const style = getComputedStyle(deck);
    const outer = deck.getBoundingClientRect();
    const inner = {left: outer.left + parseFloat(style.paddingLeft), right: outer.right - parseFloat(style.paddingRight)};
    const offCentre = Array.from(deck.querySelectorAll("button"), (button) => {
      const box = button.getBoundingClientRect();
      const glyph = button.querySelector("svg").getBoundingClientRect();
      return [button.id, glyph.left + glyph.width / 2 - (box.left + box.width / 2), box.width];
    });
    const overhangs = Array.from(deck.children)
      .filter((child) => getComputedStyle(child).position !== "absolute" && child.getBoundingClientRect().width > 1)
      .map((child) => [child.id || child.className, child.getBoundingClientRect()])
      .filter(([, box]) => box.left < inner.left - 0.5 || box.right > inner.right + 0.5)
      .map(([name]) => name);
    return {offCentre, overhangs, volume: document.getElementById("volume").getBoundingClientRect().width};
  });
}

async function deckAtEveryWidth(page, shoot) {
  for (const width of [1190, 761, 760, 700, 576, 575, 480, 400]) {
    await page.setViewportSize({width, height: 700});
    const geometry = await deckGeometry(page);
    for (const [id, offset] of geometry.offCentre) assert.ok(Math.abs(offset) <= 0.5, `${id} icon ${offset} px off centre at ${width} px`);
    const widths = Object.fromEntries(geometry.offCentre.map(([id, , size]) => [id, size]));
    assert.equal(widths.play, 36);
    assert.equal(widths.previous, width <= 575 ? 30 : 28, "transport buttons keep their size");
    assert.equal(widths["save-to-playlist"], width <= 760 ? 28 : 36);
    assert.deepEqual(geometry.overhangs, [], `overhang at ${width} px`);
    assert.ok(geometry.volume >= 60, `volume slider usable at ${width} px: ${geometry.volume} px`);
    await shoot(`deck-${width}`);
  }
}

async function smallestWindow(page, shoot) {
  await page.click("#nav-library");
  const look = await page.evaluate(() => {
    const title = document.getElementById("library-title");
    return {
      overflow: getComputedStyle(document.getElementById("search")).textOverflow,
      titleLines: Math.round(title.getBoundingClientRect().height / parseFloat(getComputedStyle(title).lineHeight)),
    };
  });
  assert.deepEqual(look, {overflow: "ellipsis", titleLines: 1});
  await shoot("library-400x480");
}

async function playingRowTint(page) {
  await page.click("#nav-library");
  await page.click("#tracks .pick");
  await page.waitForFunction(() => document.querySelector("#tracks .track-row.is-current") !== null);
  const tint = () => page.$eval("#tracks .track-row.is-current", (row) => getComputedStyle(row).backgroundColor);
  const resting = await tint();
  await page.hover("#tracks .track-row.is-current");
  assert.equal(await tint(), resting);
  const select = await page.$eval("#playlists", (item) => {
    const style = getComputedStyle(item);
    return {appearance: style.appearance, arrow: style.backgroundImage.includes("gradient")};
  });
  assert.deepEqual(select, {appearance: "none", arrow: true});
}

// The checks as tests: a name, the page to open (viewport; songs: the library holds the four
// songs) and what to do on it.
export const layoutChecks = [
  ...breakpoints.map((breakpoint) => ({
    name: `layout at ${breakpoint.width} px wide`,
    viewport: {width: breakpoint.width, height: 800},
    songs: true,
    run: (page, shoot) => layoutAtBreakpoint(page, shoot, breakpoint),
  })),
  {
    name: "the narrow deck shows the playback status only while it reports a failure",
    viewport: {width: 480, height: 800},
    run: narrowStatusOnFailure,
  },
  {name: "the hidden attribute outranks flex and grid displays", run: hiddenOutranksDisplay},
  {name: "a fine pointer gets hover tints and underlined text actions", run: hoverTints},
  {
    name: "dialogs keep their stated width in narrow windows, and their focus ring is for keyboard users",
    viewport: {width: 400, height: 700},
    run: dialogWidths,
  },
  {name: "deck icons sit centred in their buttons and nothing overhangs the deck at any width", run: deckAtEveryWidth},
  {
    name: "at the smallest window the search hint ends in an ellipsis and the library title keeps one line",
    viewport: {width: 400, height: 480},
    run: smallestWindow,
  },
  {name: "the playing row keeps its tint under the pointer, and selects are drawn by the page", songs: true, run: playingRowTint},
];
