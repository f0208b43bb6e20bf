// The real program under Xvfb, observed from outside: files on disk, windows, pixels, MPRIS.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, rmSync, readdirSync, readFileSync, writeFileSync, mkdirSync, statSync } from "node:fs";
import { spawn, spawnSync } from "node:child_process";
import { join } from "node:path";
import { XSession, sessionForFile, waitFor, sleep, buildDir } from "./x_session.mjs";
import { newHome, launch, quit } from "./orlune.mjs";

const shots = join(buildDir, "e2e-screenshots");
const mainWindow = "^Orlune$";
const session = sessionForFile();

function waitForMainWindow() {
  return waitFor(() => session.windows(mainWindow)[0], "the main window", 60000);
}

// Waits until the page has drawn something in the window. Until then the window must show
// nothing but its own background colour (no white flash while the page loads).
async function waitForPage(id, name) {
  const window = session.windowInfo(id);
  return waitFor(() => {
    const shot = session.screenshot(join(shots, name));
    const drawn = XSession.colours(shot, window.x, window.y, window.width, window.height) > 1;
    if (!drawn) assert.equal(XSession.pixel(shot, window.x + window.width / 2, window.y + window.height / 2), "#1A1C23");
    return drawn && shot;
  }, "the page to be drawn", 60000, 300);
}

// Where the page's controls are, relative to the window, at its first size of 1190 × 800.
const spots = { libraryButton: ["32", "200"], firstSongRow: ["174", "246"], addMusic: ["1096", "103"] };

test("first start creates the library folder, shows the window, and closing it ends the program writing nothing", async () => {
  const home = newHome();
  const app = launch(session, home);
  try {
    const id = await waitForMainWindow();
    const window = session.windowInfo(id);
    assert.equal(window.width, 1190);
    assert.equal(window.height, 800);
    // Centred on the 1600 × 1000 screen (the window manager's frame shifts it a little).
    assert.ok(Math.abs(window.x + window.width / 2 - 800) <= 8, `x ${window.x}`);
    assert.ok(Math.abs(window.y + window.height / 2 - 500) <= 40, `y ${window.y}`);
    // Only the lock that keeps a second instance off the library, empty.
    assert.deepEqual(readdirSync(home.library), [".lock"]);
    assert.equal(statSync(join(home.library, ".lock")).size, 0);
    assert.equal(statSync(home.library).mode & 0o777, 0o700);
    await waitForPage(id, "first-start.png");
    // Closing the window, as its close button does, ends the program normally.
    session.run("wmctrl", ["-i", "-c", id]);
    assert.equal(await app.exited, 0);
  } finally {
    await quit(app);
  }
  assert.deepEqual(readdirSync(home.library), [".lock"], "nothing is written at exit either");
});

test("a library.json that is not a list of tracks stops start-up with one log line and status 1", async () => {
  const home = newHome();
  mkdirSync(home.library);
  writeFileSync(join(home.library, "library.json"), '{"id": "x"}');
  const app = launch(session, home);
  assert.equal(await app.exited, 1);
  assert.match(app.output, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} read music library: .+\n$/);
  assert.deepEqual(session.windows(mainWindow), []);
});

for (const bus of ["a session bus", "no session bus"]) {
  test(`a second launch with ${bus} brings the minimised window back and ends with status 0`, async () => {
    const home = newHome();
    const env = bus === "no session bus" ? { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" } : {};
    const first = launch(session, home, { env });
    try {
      const id = await waitForMainWindow();
      session.run("xdotool", ["windowminimize", "--sync", id]);
      await waitFor(() => !session.windowInfo(id).viewable, "the window to be minimised");
      const second = launch(session, home, { env, args: ["/tmp/some song.mp3"] });
      assert.equal(await second.exited, 0);
      await waitFor(() => session.windowInfo(id).viewable, "the first window to come back");
      assert.deepEqual(session.windows(mainWindow), [id], "exactly one main window");
      assert.equal(existsSync(join(home.library, "library.json")), false, "nothing was imported");
    } finally {
      await quit(first);
    }
  });
}

// A launch on a session bus of its own (a dbus-run-session, a remote login) or on none is the
// primary there; the library folder's own lock still lets one instance run on it. The later
// launch hands over when it can reach the running one, and refuses to start when it cannot.
function otherBus() {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { env: session.env, stdio: ["ignore", "pipe", "ignore"] });
  const address = new Promise((resolve, reject) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    bus.on("exit", () => reject(new Error("dbus-daemon ended")));
  });
  return { bus, address };
}

for (const where of ["another session bus", "no session bus", "another bus and runtime folder"]) {
  test(`a second launch on ${where} leaves the library to the running instance`, async () => {
    const home = newHome();
    const first = launch(session, home);
    const { bus, address } = otherBus();
    try {
      const id = await waitForMainWindow();
      session.run("xdotool", ["windowminimize", "--sync", id]);
      await waitFor(() => !session.windowInfo(id).viewable, "the window to be minimised");
      // What the running instance may be writing right now.
      const live = join(home.library, ".import-fedcba9876543210");
      writeFileSync(live, "being written");
      let env = { DBUS_SESSION_BUS_ADDRESS: await address };
      if (where === "no session bus") env = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" };
      if (where === "another bus and runtime folder") {
        const runtime = join(home.home, "other-runtime");
        mkdirSync(runtime, { mode: 0o700 });
        env = { ...env, XDG_RUNTIME_DIR: runtime, XDG_CACHE_HOME: join(home.home, "other-cache") };
      }
      const second = launch(session, home, { env });
      if (where === "another bus and runtime folder") {
        assert.equal(await second.exited, 1);
        assert.match(second.output, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} another instance of the program is using the library .+\n$/);
        assert.deepEqual(session.windows(mainWindow), [], "no window of its own (the first stays minimised)");
      } else {
        assert.equal(await second.exited, 0);
        await waitFor(() => session.windowInfo(id).viewable, "the first window to come back");
        assert.deepEqual(session.windows(mainWindow), [id], "exactly one main window");
      }
      assert.equal(readFileSync(live, "utf8"), "being written");
      assert.equal(existsSync(join(home.library, "library.json")), false, "nothing was saved over the index");
    } finally {
      await quit(first);
      bus.kill();
    }
  });
}

// Without a session bus the single-instance lock and socket must sit where no other user can
// take them first: a runtime folder that others may write to is passed over for the user's own.
test("without a session bus, the single-instance lock stays out of a folder that others can write", async () => {
  const home = newHome();
  const shared = join(home.home, "shared-tmp");
  mkdirSync(shared);
  chmodSync(shared, 0o1777);
  const env = { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus", XDG_RUNTIME_DIR: shared };
  const first = launch(session, home, { env });
  try {
    const id = await waitForMainWindow();
    const own = join(home.cache, "orlune");
    await waitFor(() => existsSync(own) && readdirSync(own).some((name) => name.endsWith(".socket")), "the lock in the user's own folder");
    assert.equal(statSync(own).mode & 0o777, 0o700);
    assert.deepEqual(readdirSync(shared), [], "nothing in the shared folder");
    session.run("xdotool", ["windowminimize", "--sync", id]);
    await waitFor(() => !session.windowInfo(id).viewable, "the window to be minimised");
    const second = launch(session, home, { env });
    assert.equal(await second.exited, 0);
    await waitFor(() => session.windowInfo(id).viewable, "the first window to come back");
  } finally {
    await quit(first);
  }
});

test("the build with a library root override opens exactly that folder", { skip: !process.env.ORLUNE_OVERRIDE_BUILD }, async () => {
  const build = process.env.ORLUNE_OVERRIDE_BUILD;
  const root = readFileSync(join(build, "library-root.txt"), "utf8").trim();
  rmSync(root, { recursive: true, force: true });
  const home = newHome();
  const app = launch(session, home, { binary: join(build, "orlune") });
  try {
    await waitForMainWindow();
    assert.ok(existsSync(root), root);
    assert.equal(existsSync(home.library), false, "no Orlune Music folder in the configuration directory");
    assert.equal(existsSync(join(root, "Orlune Music")), false, "nothing appended to the override");
  } finally {
    await quit(app);
  }
});

function makeTone(path, seconds) {
  const made = spawnSync("sox", ["-n", "-r", "44100", "-c", "2", path, "synth", String(seconds), "sine", "440"]);
  assert.equal(made.status, 0, "sox makes the fixture");
}

// A 30-second tone in the library, as an import would have left it.
function libraryWithOneTrack(home) {
  mkdirSync(home.library);
  const wav = join(home.home, "tone.wav");
  makeTone(wav, 30);
  const bytes = readFileSync(wav);
  const id = createHash("sha256").update(bytes).digest("hex");
  writeFileSync(join(home.library, `${id}.wav`), bytes);
  const track = { id, title: "Test tone", artist: "Orlune tests", album: "", ext: ".wav", art: "" };
  writeFileSync(join(home.library, "library.json"), JSON.stringify([track], null, 2));
  return track;
}

function mpris(...args) {
  return session.run("playerctl", args).trim();
}

test("a library track plays and seeks in the web view", async () => {
  const home = newHome();
  libraryWithOneTrack(home);
  const app = launch(session, home);
  try {
    const id = await waitForMainWindow();
    await waitForPage(id, "home.png");
    await waitFor(() => {
      session.run("xdotool", ["mousemove", "--window", id, ...spots.libraryButton, "click", "1"]);
      session.run("xdotool", ["mousemove", "--window", id, ...spots.firstSongRow, "click", "1"]);
      return mpris("status") === "Playing";
    }, "playback to start", 60000, 1000);
    await sleep(1500);  // let the page draw the deck's new state before the picture
    session.screenshot(join(shots, "playing.png"));
    await waitFor(() => Number(mpris("position")) > 1, "the position to advance");
    mpris("position", "20");
    await waitFor(() => Number(mpris("position")) >= 20, "the seek to land", 20000);
  } finally {
    await quit(app);
  }
  // The page's storage lives in the user's data folder, so it outlasts the run.
  // (The web process may still be folding its write-ahead log into the database as it ends.)
  const storage = join(home.data, "orlune", "localstorage");
  const readQuietly = (name) => {
    try {
      return readFileSync(join(storage, name)).toString("latin1");
    } catch {
      return "";
    }
  };
  const stored = () => readdirSync(storage).map(readQuietly).join("");
  await waitFor(() => /orlune\.desktop\.playhead\.v1/.test(stored()), "the page's storage on disk", 10000);
});

test("Add music imports a file chosen in the real file chooser", async () => {
  const home = newHome();
  const song = join(home.home, "Chosen Tone.wav");
  makeTone(song, 2);
  const app = launch(session, home);
  try {
    const id = await waitForMainWindow();
    await waitForPage(id, "before-import.png");
    const chooser = await waitFor(() => {
      session.run("xdotool", ["mousemove", "--window", id, ...spots.libraryButton, "click", "1"]);
      session.run("xdotool", ["mousemove", "--window", id, ...spots.addMusic, "click", "1"]);
      return session.windows("^Add music to Orlune$")[0];
    }, "the file chooser", 30000, 1000);
    session.screenshot(join(shots, "file-chooser.png"));
    const index = join(home.library, "library.json");
    // A click into the chooser's file list gives it the keyboard; Ctrl+L opens its location
    // field, which takes a moment to appear, and then takes the whole path. Synthetic keys can
    // get lost while the field appears, so a chooser still open after a while is typed into again.
    await waitFor(async () => {
      if (session.windows("^Add music to Orlune$").length > 0) {
        session.run("xdotool", ["mousemove", "--window", chooser, "600", "300", "click", "1"]);
        session.run("xdotool", ["key", "ctrl+l"]);
        await sleep(700);
        session.run("xdotool", ["key", "ctrl+a"]);
        session.run("xdotool", ["type", "--delay", "30", song]);
        await sleep(300);
        session.screenshot(join(shots, "file-chooser-typed.png"));
        session.run("xdotool", ["key", "Return"]);
      }
      for (let waited = 0; waited < 20 && !existsSync(index); waited++) await sleep(500);
      return existsSync(index);
    }, "the import to save the library", 60000, 0);
    const [track] = JSON.parse(readFileSync(index, "utf8"));
    assert.equal(track.title, "Chosen Tone");
    assert.equal(track.ext, ".wav");
    assert.ok(existsSync(join(home.library, track.id + ".wav")));
    await waitFor(() => session.windows("^Add music to Orlune$").length === 0, "the chooser to close");
    session.screenshot(join(shots, "after-import.png"));
  } finally {
    await quit(app);
  }
});

// Temporary files of an earlier run that ended abruptly go at the next start; a second launch
// hands over without touching anything, since the first may be writing them right now.
for (const bus of ["a session bus", "no session bus"]) {
  test(`start-up with ${bus} removes the leftovers of an abrupt end, a second launch removes nothing`, async () => {
    const home = newHome();
    const env = bus === "no session bus" ? { DBUS_SESSION_BUS_ADDRESS: "unix:path=/nonexistent/bus" } : {};
    const artwork = join(home.library, "Artwork");
    mkdirSync(artwork, { recursive: true });
    const leftovers = [join(home.library, ".import-0123456789abcdef"), join(home.library, ".library-0123456789abcdef"),
      join(artwork, ".artwork-0123456789abcdef")];
    const others = [join(home.library, "notes.import-1"), join(home.library, ".Import-1"), join(artwork, ".import-1")];
    for (const path of [...leftovers, ...others]) writeFileSync(path, "left behind");
    const first = launch(session, home, { env });
    try {
      await waitForMainWindow();
      for (const path of leftovers) assert.equal(existsSync(path), false, `${path} is removed`);
      for (const path of others) assert.equal(existsSync(path), true, `${path} is kept`);
      // What a long import and an artwork download of the running instance are writing.
      const live = [join(home.library, ".import-fedcba9876543210"), join(home.library, ".library-fedcba9876543210"),
        join(artwork, ".artwork-fedcba9876543210")];
      for (const path of live) writeFileSync(path, "being written");
      const second = launch(session, home, { env });
      assert.equal(await second.exited, 0);
      for (const path of live) assert.equal(readFileSync(path, "utf8"), "being written", `${path} is intact`);
    } finally {
      await quit(first);
    }
  });
}
