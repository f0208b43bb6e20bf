import {test} from "node:test";
import assert from "node:assert/strict";
import {layoutChecks, songs} from "./layout_checks.mjs";
import {libraryWith, openPage, screenshot} from "./support.mjs";

// The layout checks that WebKitGTK runs as well (layout_webkit.test.mjs).
for (const check of layoutChecks) {
  test(check.name, async (t) => {
    const library = check.songs ? await libraryWith(t, songs) : undefined;
    const {page, problems} = await openPage(t, {library, viewport: check.viewport});
    await check.run(page, (name) => screenshot(page, name));
    assert.deepEqual(
      problems.filter((problem) => !problem.includes("404")),
      [],
    );
  });
}

test("reduced motion, keyboard mode, more contrast and forced colours change the look", async (t) => {
  const transition = (page, selector) =>
    page.evaluate((target) => getComputedStyle(document.querySelector(target)).transitionDuration, selector);

  await t.test("the system prefers reduced motion", async (t) => {
    const {page} = await openPage(t, {contextOptions: {reducedMotion: "reduce"}});
    assert.equal(await transition(page, "#add-music"), "0s");
  });
  await t.test("the appearance asks for reduced motion", async (t) => {
    const {page} = await openPage(t);
    assert.match(await transition(page, "#add-music"), /0\.14s/);
    await page.evaluate(() => document.documentElement.setAttribute("data-motion", "reduce"));
    assert.equal(await transition(page, "#add-music"), "0s");
    assert.equal(await transition(page, ".card-play, .music-card, #nav-home"), "0s");
  });
  await t.test("more contrast", async (t) => {
    const {page} = await openPage(t, {contextOptions: {contrast: "more"}});
    const look = await page.evaluate(() => {
      const root = getComputedStyle(document.documentElement);
      const deck = getComputedStyle(document.querySelector(".deck"));
      const probe = document.createElement("div");
      probe.style.background = root.getPropertyValue("--bg");
      document.body.append(probe);
      return {deck: deck.backgroundColor, bg: getComputedStyle(probe).backgroundColor, line: root.getPropertyValue("--line")};
    });
    assert.equal(look.deck, look.bg);
    assert.match(look.line, /55%/);
  });
  await t.test("forced colours outline pressed buttons", async (t) => {
    const {page} = await openPage(t, {contextOptions: {forcedColors: "active"}});
    const outline = await page.evaluate(() => {
      const style = getComputedStyle(document.getElementById("nav-home"));
      return [style.outlineStyle, style.outlineWidth];
    });
    assert.deepEqual(outline, ["solid", "1px"]);
  });
});
