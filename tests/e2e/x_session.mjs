// A private X session for end-to-end tests: Xvfb, a window manager and a D-Bus session bus,
// plus small helpers to watch windows from outside with xdotool, xwininfo and ImageMagick.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { once } from "node:events";
import { after, before } from "node:test";

export const buildDir = resolve(process.env.ORLUNE_BUILD || "build");

export function sleep(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

// Polls check() until it returns a truthy value or the deadline passes.
export async function waitFor(check, what, timeoutMs = 30000, intervalMs = 200) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(intervalMs);
  }
}

async function readFirstLine(stream) {
  let text = "";
  for await (const chunk of stream) {
    text += chunk;
    if (text.includes("\n")) return text.split("\n")[0].trim();
  }
  throw new Error("stream ended before a line");
}

// One X session for all the tests of a file: started before the first, stopped after the last.
export function sessionForFile(options) {
  const session = new XSession(options);
  before(() => session.start());
  after(() => session.stop());
  return session;
}

export class XSession {
  constructor({ width = 1600, height = 1000, dpi = 96 } = {}) {
    this.width = width;
    this.height = height;
    this.dpi = dpi;
    this.children = [];
    this.env = {};
  }

  async start() {
    const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", `${this.width}x${this.height}x24`, "-dpi", String(this.dpi), "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    this.children.push(xvfb);
    const display = await readFirstLine(xvfb.stdio[3]);
    const runtime = mkdtempSync(join(tmpdir(), "orlune-runtime-"));
    this.env = {
      ...process.env,
      DISPLAY: `:${display}`,
      XDG_RUNTIME_DIR: runtime,
      // GStreamer scans its plugins once per registry file; share it across runs.
      GST_REGISTRY: join(buildDir, "gstreamer-registry.bin"),
      GTK_USE_PORTAL: "0",
      NO_AT_BRIDGE: "1",
    };
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env: this.env, stdio: ["ignore", "pipe", "ignore"] });
    this.children.push(bus);
    this.env.DBUS_SESSION_BUS_ADDRESS = await readFirstLine(bus.stdout);
    const wm = spawn("openbox", ["--sm-disable"], { env: this.env, stdio: "ignore" });
    this.children.push(wm);
    await waitFor(() => this.run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).includes("window id"), "the window manager");
    return this;
  }

  async stop() {
    for (const child of this.children.reverse()) {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await Promise.race([once(child, "exit"), sleep(2000)]);
      }
    }
  }

  // Runs a command in the session and returns its standard output ("" on failure).
  run(command, args, extraEnv = {}) {
    const result = spawnSync(command, args, { env: { ...this.env, ...extraEnv }, encoding: "utf8", timeout: 20000 });
    return result.status === 0 ? result.stdout : "";
  }

  // Windows (visible ones unless told otherwise) whose name matches the regular expression.
  // This xdotool dies of an X error when any window goes away while it searches (a process that
  // has just ended may still have windows the server has not yet destroyed), and exits with 1
  // both then and when nothing matches: only an empty error output means "no such window".
  windows(namePattern, { onlyVisible = true } = {}) {
    const args = ["search", ...(onlyVisible ? ["--onlyvisible"] : []), "--name", namePattern];
    for (let attempt = 1; ; attempt++) {
      const result = spawnSync("xdotool", args, { env: this.env, encoding: "utf8", timeout: 20000 });
      const raced = result.status !== 0 && /X Error/.test(result.stderr || "");
      if (!raced || attempt === 5) return (result.status === 0 ? result.stdout : "").split("\n").filter(Boolean);
    }
  }

  windowInfo(id) {
    const text = this.run("xwininfo", ["-id", id]);
    const number = (label) => Number((text.match(new RegExp(`${label}:\\s+(-?\\d+)`)) || [])[1]);
    return {
      x: number("Absolute upper-left X"),
      y: number("Absolute upper-left Y"),
      width: number("Width"),
      height: number("Height"),
      viewable: /Map State:\s+IsViewable/.test(text),
    };
  }

  screenshot(path) {
    mkdirSync(resolve(path, ".."), { recursive: true });
    spawnSync("import", ["-window", "root", path], { env: this.env });
    return path;
  }

  // How many different colours a rectangle of a screenshot holds (1: nothing drawn there).
  static colours(path, x, y, width, height) {
    const out = spawnSync("convert", [path, "-crop", `${width}x${height}+${x}+${y}`, "-format", "%k", "info:"], { encoding: "utf8" }).stdout;
    return Number(out.trim());
  }

  // The colour of one pixel of a screenshot as "#RRGGBB".
  static pixel(path, x, y) {
    const out = spawnSync("convert", [path, "-crop", `1x1+${x}+${y}`, "-depth", "8", "txt:-"], { encoding: "utf8" }).stdout;
    return (out.match(/#[0-9A-F]{6}/i) || [""])[0].toUpperCase();
  }
}
