// The shared layout checks in WebKitGTK, the engine users see, driven through WebKitWebDriver
// under Xvfb against the same test shell. WebKitWebDriver comes with webkit2gtk-driver (in the
// test packages); without it these tests fail rather than pass unseen.
import {after, before, test} from "node:test";
import assert from "node:assert/strict";
import {layoutChecks, songs} from "./layout_checks.mjs";
import {libraryWith, load, screenshot, startShell, withCatalogue} from "./support.mjs";
import {launchWebKit} from "../webkit/driver.mjs";

// Script errors the page raises while a check runs, collected by the page itself once it has
// started (WebKitWebDriver does not pass the page's console on; an error while starting shows
// as a check waiting in vain).
function watchErrors() {
  const errors = (window[Symbol.for("page errors")] = []);
  addEventListener("error", (event) => errors.push("page error: " + event.message));
  addEventListener("unhandledrejection", (event) => errors.push("unhandled rejection: " + event.reason));
}

let webkit = null;
before(async () => (webkit = await launchWebKit()));
after(() => webkit?.close());

for (const check of layoutChecks) {
  test(`WebKitGTK: ${check.name}`, async (t) => {
    const library = check.songs ? await libraryWith(t, songs) : undefined;
    const shell = await startShell({library, args: await withCatalogue(t)});
    t.after(() => shell.stop());
    const page = await webkit.newPage({viewport: check.viewport});
    t.after(() => page.close());
    await load(page, shell.url);
    await page.evaluate(watchErrors);
    await check.run(page, (name) => screenshot(page, `webkit-${name}`));
    assert.deepEqual(await page.evaluate(() => window[Symbol.for("page errors")]), []);
  });
}
