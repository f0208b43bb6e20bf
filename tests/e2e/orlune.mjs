// Starting the real program with a home of its own inside an X session.
import { spawn } from "node:child_process";
import { mkdtempSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";
import { buildDir } from "./x_session.mjs";

// Fresh XDG folders for one user of the program.
export function newHome() {
  const home = mkdtempSync(join(tmpdir(), "orlune-home-"));
  const dirs = { home, config: join(home, "config"), data: join(home, "data"), cache: join(home, "cache") };
  for (const dir of [dirs.config, dirs.data, dirs.cache]) mkdirSync(dir);
  dirs.library = join(dirs.config, "Orlune Music");
  return dirs;
}

// Starts the program; resolves the child process, whose output is collected in .output.
export function launch(session, home, { binary = join(buildDir, "orlune"), args = [], env = {} } = {}) {
  const child = spawn(binary, args, {
    env: { ...session.env, HOME: home.home, XDG_CONFIG_HOME: home.config, XDG_DATA_HOME: home.data, XDG_CACHE_HOME: home.cache, ...env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  child.output = "";
  child.stdout.on("data", (chunk) => (child.output += chunk));
  child.stderr.on("data", (chunk) => (child.output += chunk));
  child.exited = once(child, "exit").then(([code]) => code);
  return child;
}

export async function quit(child) {
  if (child.exitCode === null) {
    child.kill("SIGTERM");
    await child.exited;
  }
}
