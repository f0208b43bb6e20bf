// Drives the page in WebKitGTK, the engine users see, through WebKitWebDriver (a W3C WebDriver
// server from Debian's webkit2gtk-driver that launches WebKitGTK's MiniBrowser) inside a
// private X session. Plain HTTP with fetch, no client library.
//
// The page object offers the few Playwright page methods that the shared checks and the page
// benchmark use (goto, evaluate, waitForFunction, $eval, setViewportSize, click, hover,
// keyboard.press, screenshot, close), with the same meaning, so one piece of measuring code
// serves both engines.
import {spawn} from "node:child_process";
import {mkdir, mkdtemp, rm, writeFile} from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import {XSession, sleep, waitFor} from "../e2e/x_session.mjs";

export const webDriverProgram = "WebKitWebDriver";
export const miniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

// The W3C name of the key under which an element reference travels.
const elementKey = "element-6066-11e4-a52e-4f735466cecf";
// Key names the tests use, as WebDriver's code points.
const keys = {Tab: "\uE004", Enter: "\uE007", Escape: "\uE00C"};
// WebDriver errors of an element that is not there yet, or not where the pointer can reach it.
const notYetActionable = new Set(["no such element", "element not interactable", "element click intercepted", "stale element reference", "move target out of bounds"]);
// How long one request waits for a page script's result before asking again, and how long
// WebKitWebDriver lets it wait when the page is too busy to answer (one long task; just under
// the five minutes after which fetch gives up on an answer).
const answerWaitMs = 20_000;
const scriptTimeoutMs = 280_000;
const defaultWaitMs = 60_000;
const browserOptions = {
  binary: miniBrowser,
  // The outside world is out of reach, as in the Chromium tests: every address but loopback
  // goes to a proxy that does not exist, so it fails at once instead of reaching the network.
  args: ["--automation", "--proxy=http://127.0.0.1:9", "--ignore-host=127.0.0.1"],
};

// MiniBrowser's toolbar keeps its window from being narrower than about 450 px, while the page
// must be checked down to 400 px. A style sheet of its own lets the toolbar shrink; the page is
// not touched by it (WebKitGTK draws the page's controls itself, not with GTK's theme).
const toolbarStyle = "button, entry, box { min-width: 0; min-height: 0; padding: 0; margin: 0; border-width: 0; }\n";

async function shrinkableToolbarConfig() {
  const config = await mkdtemp(path.join(os.tmpdir(), "orlune-minibrowser-"));
  await mkdir(path.join(config, "gtk-3.0"));
  await writeFile(path.join(config, "gtk-3.0", "gtk.css"), toolbarStyle);
  return config;
}

async function freeLoopbackPort() {
  const server = net.createServer();
  await new Promise((resolve, reject) => server.once("error", reject).listen(0, "127.0.0.1", resolve));
  const {port} = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// On a machine shared with other test runs an X session now and then fails to see its window
// manager come up; a second one started afresh does.
async function startXSession(attempts = 2) {
  for (let attempt = 1; ; attempt++) {
    const session = new XSession();
    try {
      return await session.start();
    } catch (error) {
      await session.stop();
      if (attempt === attempts) throw error;
    }
  }
}

// Starts an X session and WebKitWebDriver in it. Each newPage() is a fresh MiniBrowser (its
// own window, storage and cache); close() ends them all.
export async function launchWebKit() {
  const session = await startXSession();
  const config = await shrinkableToolbarConfig();
  const port = await freeLoopbackPort();
  const driver = spawn(webDriverProgram, [`--port=${port}`, "--host=127.0.0.1"], {
    env: {...session.env, XDG_CONFIG_HOME: config},
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const collect = (chunk) => (output = (output + chunk).slice(-4000));
  driver.stdout.on("data", collect);
  driver.stderr.on("data", collect);
  const failed = new Promise((resolve) => driver.once("error", resolve).once("exit", (code) => resolve(new Error(`exited with status ${code}`))));
  const stop = async () => {
    if (driver.exitCode === null && driver.signalCode === null) driver.kill("SIGTERM");
    await session.stop();
    await rm(config, {recursive: true, force: true});
  };
  const base = `http://127.0.0.1:${port}`;
  const ready = waitFor(async () => (await request(base, "GET", "/status").catch(() => ({}))).ready, "WebKitWebDriver", defaultWaitMs, 100);
  const outcome = await Promise.race([ready, failed]);
  if (outcome instanceof Error) {
    await stop();
    throw new Error(`${webDriverProgram} did not start (${outcome.message}); it comes with the package webkit2gtk-driver, which scripts/setup.sh --test installs\n${output}`);
  }
  const pages = new Set();
  return {
    session,
    async newPage({viewport = {width: 1190, height: 800}} = {}) {
      const page = await WebKitPage.open(base, () => output, (closed) => pages.delete(closed));
      pages.add(page);
      await page.setViewportSize(viewport);
      return page;
    },
    async close() {
      await Promise.allSettled([...pages].map((page) => page.close()));
      await stop();
    },
  };
}

// A WebDriver script that starts source with args (unless args is null) and answers its result
// ({value} or {error}), or {pending: true} when it has not ended within waitMs.
function pendingResult(source) {
  return `const [args, id, waitMs, done] = arguments;
    const pending = (window[Symbol.for("webdriver pending")] ||= new Map());
    if (args !== null) {
      pending.set(id, Promise.resolve()
        .then(() => (${source}).apply(null, args))
        .then((value) => ({value: value === undefined ? null : value}), (error) => ({error: String(error)})));
    }
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(resolve, waitMs, {pending: true})));
    Promise.race([pending.get(id), late]).then((answer) => {
      clearTimeout(timer);
      if (!answer?.pending) pending.delete(id);
      done(answer === undefined ? {error: "the page was left before the script ended"} : answer);
    });`;
}

// One WebDriver command; answers its value or throws the driver's error.
async function request(base, method, path, body) {
  const response = await fetch(base + path, {
    method,
    headers: {"content-type": "application/json"},
    body: body === undefined ? undefined : JSON.stringify(body),
  }).catch((error) => {
    // fetch gives up after five minutes without an answer: the page held its thread that long.
    throw new Error(`WebDriver ${method} ${path}: no answer from WebKitWebDriver (${error.cause?.code || error.message})`);
  });
  const {value} = await response.json();
  if (response.ok) return value;
  throw Object.assign(new Error(`WebDriver ${method} ${path}: ${value.error}: ${value.message}`), {code: value.error});
}

export class WebKitPage {
  static async open(base, driverOutput, onClose) {
    const capabilities = {
      browserName: "MiniBrowser",
      "webkitgtk:browserOptions": browserOptions,
      timeouts: {script: scriptTimeoutMs, pageLoad: defaultWaitMs},
    };
    try {
      const {sessionId} = await request(base, "POST", "/session", {capabilities: {alwaysMatch: capabilities}});
      return new WebKitPage(`${base}/session/${sessionId}`, onClose);
    } catch (error) {
      error.message += "\n" + driverOutput();
      throw error;
    }
  }

  constructor(sessionBase, onClose) {
    this.sessionBase = sessionBase;
    this.onClose = onClose;
    this.runs = 0;
    this.keyboard = {press: (key) => this.press(key)};
  }

  command(method, path, body) {
    return request(this.sessionBase, method, path, body);
  }

  async goto(url) {
    await this.command("POST", "/url", {url});
  }

  // Runs source (a function's text) in the page with args and answers its result, promises
  // awaited; an exception in the page becomes one here, with the page's message. A script may
  // run for minutes (a benchmark over a large library), longer than one HTTP request should
  // wait: the page keeps the pending result under a number and each request waits a while.
  async run(source, args) {
    const id = ++this.runs;
    let answer = await this.command("POST", "/execute/async", {script: pendingResult(source), args: [args, id, answerWaitMs]});
    while (answer.pending) answer = await this.command("POST", "/execute/async", {script: pendingResult("null"), args: [null, id, answerWaitMs]});
    if (answer.error !== undefined) throw new Error("in the page: " + answer.error);
    return answer.value;
  }

  evaluate(fn, arg) {
    return this.run(String(fn), arg === undefined ? [] : [arg]);
  }

  $eval(selector, fn, arg) {
    return this.run(`(selector, arg) => (${fn})(document.querySelector(selector), arg)`, [selector, arg ?? null]);
  }

  async waitForFunction(fn, arg, {timeout = defaultWaitMs} = {}) {
    return waitFor(() => this.evaluate(fn, arg), `${fn} in WebKitGTK`, timeout, 50);
  }

  // The window is sized so that the page's viewport (the window less MiniBrowser's toolbar)
  // has the given size.
  async setViewportSize({width, height}) {
    const viewport = () => this.evaluate(() => [innerWidth, innerHeight]);
    let [outerWidth, outerHeight] = [width, height];
    for (let attempt = 0; attempt < 3; attempt++) {
      await this.command("POST", "/window/rect", {width: outerWidth, height: outerHeight});
      const [innerWidth, innerHeight] = await waitFor(async () => {
        const first = await viewport();
        await sleep(50);
        const second = await viewport();
        return first.join() === second.join() && first;
      }, "a settled viewport");
      if (innerWidth === width && innerHeight === height) return;
      outerWidth += width - innerWidth;
      outerHeight += height - innerHeight;
    }
    throw new Error(`WebKitGTK keeps its viewport from being ${width} × ${height}: ${await viewport()}`);
  }

  // Does action with the element that selector finds once there is one the pointer can reach,
  // as Playwright waits for an element to be actionable.
  async withElement(selector, action) {
    const deadline = Date.now() + defaultWaitMs;
    for (;;) {
      try {
        const found = await this.command("POST", "/element", {using: "css selector", value: selector});
        return await action(found[elementKey]);
      } catch (error) {
        if (!notYetActionable.has(error.code) || Date.now() > deadline) throw error;
        await sleep(100);
      }
    }
  }

  // A real pointer click in the middle of the element, as WebDriver defines it.
  click(selector) {
    return this.withElement(selector, (element) => this.command("POST", `/element/${element}/click`, {}));
  }

  hover(selector) {
    return this.withElement(selector, (element) => {
      const move = {type: "pointerMove", x: 0, y: 0, origin: {[elementKey]: element}};
      return this.actions({type: "pointer", id: "mouse", parameters: {pointerType: "mouse"}, actions: [move]});
    });
  }

  async press(key) {
    const value = keys[key] ?? key;
    await this.actions({type: "key", id: "keyboard", actions: [{type: "keyDown", value}, {type: "keyUp", value}]});
  }

  async actions(source) {
    await this.command("POST", "/actions", {actions: [source]});
    await this.command("DELETE", "/actions");
  }

  // A PNG of the viewport, once transitions that end have ended (a dialog fading in) and the
  // page has drawn its latest changes (WebKitGTK takes the last frame it composited, which may
  // predate a change made just now).
  async screenshot({path}) {
    await this.evaluate(async () => {
      const ending = document
        .getAnimations()
        .filter((animation) => animation.playState === "running" && animation.effect?.getComputedTiming().iterations !== Infinity);
      const settled = Promise.all(ending.map((animation) => animation.finished.catch(() => {})));
      await Promise.race([settled, new Promise((resolve) => setTimeout(resolve, 2000))]);
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    });
    const png = Buffer.from(await this.command("GET", "/screenshot"), "base64");
    if (path) await writeFile(path, png);
    return png;
  }

  async close() {
    await this.command("DELETE", "").catch(() => {});
    this.onClose(this);
  }
}
