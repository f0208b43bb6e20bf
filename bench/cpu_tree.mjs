// CPU use of the whole program (main, web, network processes and their helpers) under Xvfb and
// openbox, at rest (nothing playing, the floating player shown) and while a local MP3 plays,
// against references measured in the same run: a bare WebKitGTK window showing a trivial page
// (bench/startup/bare_window.c) at rest and playing the same MP3 in an audio element while it
// shows the time played, a bare GStreamer playbin playing it, and Rhythmbox (a peer desktop
// player, installed by `scripts/setup.sh --bench`) at rest and playing the same MP3 in turns
// with Orlune.
// Figures are CPU time of the whole process tree (user + system, from /proc) over the phase,
// as % of one core.
// Usage: ORLUNE_BUILD=build node bench/cpu_tree.mjs [seconds per phase, 40 by default]
//   [rounds of Orlune and Rhythmbox playing in turns, 3 by default]
// (it runs `scripts/setup.sh --bench` first)
// With ORLUNE_BENCH_PROFILE=FILE, Orlune's first playing phase is also sampled with perf
// (cpu-clock, call graphs) into FILE, for `perf report -i FILE`.
import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, writeFileSync, mkdirSync, rmSync } from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir, loadavg } from "node:os";
import { join } from "node:path";
import { XSession, buildDir, waitFor, sleep } from "../tests/e2e/x_session.mjs";
import { newHome, launch, quit, startDrawn } from "../tests/e2e/orlune.mjs";

const seconds = Number(process.argv[2] || 40);
const rounds = Number(process.argv[3] || 3);
const setup = spawnSync(new URL("../scripts/setup.sh", import.meta.url).pathname, ["--bench"], { stdio: "inherit" });
if (setup.status !== 0) process.exit(1);
const hz = Number(spawnSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).stdout.trim()) || 100;
const work = mkdtempSync(join(tmpdir(), "orlune-cpu-"));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// Every process under root (root included), by parent links.
function processTree(root) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // gone meanwhile
    }
  }
  const inside = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [pid, ppid] of parent) {
      if (!inside.has(pid) && inside.has(ppid)) inside.add(pid), (grew = true);
    }
  }
  return [...inside];
}

// User + system clock ticks of the processes (their threads included, ended ones too).
function ticks(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
      total += Number(fields[11]) + Number(fields[12]);
    } catch {
      // gone meanwhile
    }
  }
  return total;
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

// % of one core the tree under root uses over the phase; with a share per process and per
// thread name of the busiest process on standard error, to show where it goes.
async function measure(root, label) {
  const pids = processTree(root);
  const before = new Map(pids.map((pid) => [pid, ticks([pid])]));
  const threadTicks = (pid) => {
    const out = new Map();
    try {
      for (const task of readdirSync(`/proc/${pid}/task`)) {
        try {
          const name = readFileSync(`/proc/${pid}/task/${task}/comm`, "utf8").trim();
          const fields = readFileSync(`/proc/${pid}/task/${task}/stat`, "utf8").split(") ")[1].split(" ");
          out.set(name, (out.get(name) || 0) + Number(fields[11]) + Number(fields[12]));
        } catch {
          // ended meanwhile
        }
      }
    } catch {
      // gone
    }
    return out;
  };
  const threadsBefore = new Map(pids.map((pid) => [pid, threadTicks(pid)]));
  const profile = label === "Orlune playing, round 1" && process.env.ORLUNE_BENCH_PROFILE;
  const perf = profile
    ? spawn("perf", ["record", "-q", "-e", "cpu-clock", "-g", "-p", pids.join(","), "-o", profile], { stdio: "ignore" })
    : null;
  await sleep(seconds * 1000);
  if (perf) {
    perf.kill("SIGINT");
    await new Promise((resolve) => perf.once("exit", resolve));
  }
  const parts = [];
  let total = 0;
  for (const pid of pids) {
    // A process that ended meanwhile takes its last figures with it: it counts up to the start.
    const used = Math.max(0, ticks([pid]) - before.get(pid));
    total += used;
    if (used === 0) continue;
    const threads = [];
    for (const [name, value] of threadTicks(pid)) {
      const delta = value - (threadsBefore.get(pid).get(name) || 0);
      if (delta > 0) threads.push(`${name} ${((100 * delta) / hz / seconds).toFixed(2)}`);
    }
    parts.push(`${commandName(pid)} ${((100 * used) / hz / seconds).toFixed(2)} % [${threads.join(", ")}]`);
  }
  console.error(`  ${label}: ${parts.join("; ")}`);
  return (100 * total) / hz / seconds;
}

function makeSong(folder) {
  const wav = join(folder, "song.wav");
  const mp3 = join(folder, "song.mp3");
  // Three minutes of a chord in stereo at 44.1 kHz, 192 kbit/s: what a real song costs to decode.
  spawnSync("sox", ["-n", "-r", "44100", "-c", "2", wav, "synth", "180", "sine", "220", "sine", "330"]);
  spawnSync("lame", ["--quiet", "-b", "192", wav, mp3]);
  spawnSync("mid3v2", ["-t", "Benchmark song", "-a", "Orlune", "-A", "Bench", mp3]);
  rmSync(wav);
  return mp3;
}

function songLibrary(home, mp3) {
  mkdirSync(home.library);
  const bytes = readFileSync(mp3);
  const id = createHash("sha256").update(bytes).digest("hex");
  writeFileSync(join(home.library, `${id}.mp3`), bytes);
  const track = { id, title: "Benchmark song", artist: "Orlune", album: "Bench", ext: ".mp3", art: "" };
  writeFileSync(join(home.library, "library.json"), JSON.stringify([track], null, 2));
}

const session = new XSession();
const results = {};
const children = [];
try {
  await session.start();
  const mp3 = makeSong(work);
  const fmt = (value) => `${value.toFixed(3)} %`;

  // Bare WebKitGTK window at rest.
  const bare = join(work, "bare_window");
  const cflags = spawnSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1", "gtk+-3.0"], { encoding: "utf8" }).stdout.trim().split(/\s+/);
  spawnSync("gcc", ["-O2", "-o", bare, new URL("startup/bare_window.c", import.meta.url).pathname, ...cflags], { stdio: "inherit" });
  const bareHome = newHome();
  const bareChild = launch(session, bareHome, { binary: bare });
  children.push(bareChild);
  await waitFor(() => session.windows("^Bare$")[0], "the bare window", 60000);
  await sleep(8000);
  results.bareRest = await measure(bareChild.pid, "bare window at rest");
  await quit(bareChild);

  // The same window playing the song in an audio element, showing the time played.
  const barePlayer = launch(session, newHome(), { binary: bare, env: { BARE_AUDIO: `file://${mp3}` } });
  children.push(barePlayer);
  await waitFor(() => session.windows("^Bare$")[0], "the bare window playing", 60000);
  await sleep(5000);
  results.bareAudio = await measure(barePlayer.pid, "bare window playing");
  await quit(barePlayer);

  // Bare playbin playing the song in real time.
  const playbin = spawn("gst-launch-1.0", ["-q", "playbin", `uri=file://${mp3}`], { env: session.env, stdio: "ignore" });
  children.push(playbin);
  await sleep(3000);
  results.playbin = playbin.exitCode === null ? await measure(playbin.pid, "bare playbin") : NaN;
  if (playbin.exitCode === null) playbin.kill("SIGTERM");

  // Rhythmbox and Orlune then stay open side by side. Each is measured at rest, then they play
  // the song in turns, one paused while the other plays, so that a busy moment of the machine
  // falls on both; each playing figure is the median of the rounds.
  // Rhythmbox starts with a fresh home, so it has no library to scan, and is told what to play
  // over its own D-Bus interface, as a desktop's file manager would.
  const peerHome = newHome();
  const rhythmbox = launch(session, peerHome, { binary: "/usr/bin/rhythmbox" });
  children.push(rhythmbox);
  await waitFor(() => session.windows("^Rhythmbox$")[0], "the Rhythmbox window", 60000);
  await sleep(8000);
  results.rhythmboxRest = await measure(rhythmbox.pid, "Rhythmbox at rest");
  const mpris = (player, ...args) => session.run("playerctl", [`--player=${player}`, ...args]).trim();
  const peerEnv = { ...session.env, HOME: peerHome.home, XDG_CONFIG_HOME: peerHome.config, XDG_DATA_HOME: peerHome.data, XDG_CACHE_HOME: peerHome.cache };
  spawnSync("rhythmbox-client", ["--no-start", `--play-uri=file://${mp3}`], { env: peerEnv });
  await waitFor(() => mpris("rhythmbox", "status") === "Playing", "Rhythmbox to play", 60000, 1000);
  mpris("rhythmbox", "pause");
  await waitFor(() => mpris("rhythmbox", "status") === "Paused", "Rhythmbox to pause", 60000, 1000);

  // Orlune: at rest with the floating player shown, then started from its window.
  const home = newHome();
  songLibrary(home, mp3);
  const { app, window } = await startDrawn(session, home, join(work, "start.png"));
  children.push(app);
  await waitFor(() => session.windows("^Orlune floating player")[0], "the floating player", 60000);
  await sleep(8000);
  results.orluneRest = await measure(app.pid, "Orlune at rest");
  const orlunePlayer = () => session.run("playerctl", ["--list-all"]).split("\n").find((name) => name && !name.startsWith("rhythmbox"));
  let orlune = "";
  await waitFor(() => {
    session.run("xdotool", ["mousemove", "--window", window, "32", "200", "click", "1"]);
    session.run("xdotool", ["mousemove", "--window", window, "174", "246", "click", "1"]);
    orlune = orlunePlayer() || "";
    return orlune && mpris(orlune, "status") === "Playing";
  }, "playback to start", 60000, 1000);
  mpris(orlune, "pause");
  await waitFor(() => mpris(orlune, "status") === "Paused", "Orlune to pause", 60000, 1000);
  // The pointer rests away from the deck and from the floating player.
  session.run("xdotool", ["mousemove", "1590", "990"]);

  const players = [
    { player: "rhythmbox", pid: rhythmbox.pid, name: "Rhythmbox", figures: [] },
    { player: orlune, pid: app.pid, name: "Orlune", figures: [] },
  ];
  for (let round = 1; round <= rounds; round++) {
    for (const { player, pid, name, figures } of players) {
      mpris(player, "play");
      await waitFor(() => mpris(player, "status") === "Playing", `${name} to play`, 60000, 1000);
      await sleep(3000);
      figures.push(await measure(pid, `${name} playing, round ${round}`));
      mpris(player, "pause");
      await waitFor(() => mpris(player, "status") === "Paused", `${name} to pause`, 60000, 1000);
    }
  }
  results.rhythmboxPlaying = median(players[0].figures);
  results.orlunePlaying = median(players[1].figures);
  await quit(app);
  await quit(rhythmbox);

  console.log(`CPU of the whole process tree, % of one core over ${seconds} s, playing against Rhythmbox the median of ${rounds} rounds (load average ${loadavg().map((l) => l.toFixed(2)).join(" ")}):`);
  console.log(`  at rest:  Orlune ${fmt(results.orluneRest)}   bare WebKitGTK window ${fmt(results.bareRest)}   ratio ${(results.orluneRest / results.bareRest).toFixed(2)}`);
  console.log(`  playing:  Orlune ${fmt(results.orlunePlaying)}   bare playbin ${fmt(results.playbin)}   ratio ${(results.orlunePlaying / results.playbin).toFixed(2)}`);
  console.log(`  playing:  Orlune ${fmt(results.orlunePlaying)}   bare WebKitGTK window playing it, showing the time ${fmt(results.bareAudio)}   ratio ${(results.orlunePlaying / results.bareAudio).toFixed(2)}`);
  console.log(`  playing:  Orlune ${fmt(results.orlunePlaying)}   Rhythmbox ${fmt(results.rhythmboxPlaying)}   ratio ${(results.orlunePlaying / results.rhythmboxPlaying).toFixed(2)}`);
  console.log(`  at rest:  Orlune ${fmt(results.orluneRest)}   Rhythmbox ${fmt(results.rhythmboxRest)}`);
} finally {
  for (const child of children) if (child.exitCode === null) child.kill("SIGTERM");
  await session.stop();
  rmSync(work, { recursive: true, force: true });
}
