// The floating player's X11 window under Xvfb with the openbox window manager, driven by the
// floating_player_driver program (records in on standard input, shell requests out).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { XSession } from './x_session.mjs';

const build = resolve(process.env.ORLUNE_BUILD || 'build');
const driverPath = join(build, 'floating_player_driver');
const env = { ...process.env };
delete env.XAUTHORITY;
const deadline = 20000;
const background = [];
let home;
let session;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function x(command, ...args) {
  return execFileSync(command, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

function tryX(command, ...args) {
  try {
    return x(command, ...args);
  } catch {
    return null;
  }
}

// Polls check until it returns a value other than undefined/null/false.
async function until(what, check, ms = deadline) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await check();
    if (last !== undefined && last !== null && last !== false) return last;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(40);
  }
}

function startBackground(command, args) {
  const child = spawn(command, args, { env, stdio: 'ignore' });
  background.push(child);
  return child;
}

// The driver process: send records, read what it prints.
class Driver {
  constructor(extraEnv = {}) {
    this.lines = [];
    this.child = spawn(driverPath, [], { env: { ...env, ...extraEnv }, stdio: ['pipe', 'pipe', 'inherit'] });
    createInterface({ input: this.child.stdout }).on('line', (line) => this.lines.push(line));
  }
  publish(record) {
    this.child.stdin.write(JSON.stringify({ enabled: true, edge: 'top', playing: false, ...record }) + '\n');
  }
  song(extra = {}) {
    this.publish({ id: 'abc', title: 'Midnight City', artist: 'M83', ...extra });
  }
  // Waits for the next printed line that starts with prefix, consuming lines up to it.
  async next(prefix) {
    return until(`a line "${prefix}…"`, () => {
      const at = this.lines.findIndex((line) => line.startsWith(prefix));
      if (at < 0) return undefined;
      const [line] = this.lines.splice(0, at + 1).slice(-1);
      return line;
    });
  }
  async stop() {
    this.child.stdin.end();
    this.child.kill();
    await new Promise((done) => (this.child.exitCode !== null ? done() : this.child.on('exit', done)));
  }
}

function windowId(name) {
  const out = tryX('xdotool', 'search', '--name', name);
  return out ? out.trim().split('\n')[0] : undefined;
}

// Absolute geometry and map state of a window.
function geometry(id) {
  const info = tryX('xwininfo', '-id', id);
  if (!info) return undefined;
  const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    rx: number('Relative upper-left X'),
    ry: number('Relative upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    viewable: /Map State: IsViewable/.test(info),
  };
}

const playerId = () => windowId('^Orlune floating player');

async function waitGeometry(what, want) {
  return until(what, () => {
    const id = playerId();
    const g = id && geometry(id);
    if (!g || !g.viewable) return undefined;
    return Object.entries(want).every(([key, value]) => g[key] === value) ? g : undefined;
  });
}

function workArea() {
  const values = x('xprop', '-root', '_NET_WORKAREA').match(/=\s*(.*)$/m)[1].split(',').map(Number);
  return { left: values[0], top: values[1], right: values[0] + values[2], bottom: values[1] + values[3] };
}

function control(name) {
  const id = windowId(`^${name}$`);
  return id && geometry(id);
}

// Colours of screen pixels from one screenshot of the root window.
function pixels(points) {
  const shot = join(home, 'shot.png');
  x('import', '-window', 'root', shot);
  return points.map(([px, py]) => {
    const text = x('convert', shot, '-crop', `1x1+${px}+${py}`, 'txt:');
    const match = text.match(/#([0-9A-Fa-f]{6})/);
    const hex = match[1];
    return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  });
}

function assertColour(actual, expected, tolerance, message) {
  const close = actual.every((value, i) => Math.abs(value - expected[i]) <= tolerance);
  assert.ok(close, `${message}: got rgb(${actual}) want rgb(${expected})`);
}

async function setDpi(dpi) {
  x('xprop', '-root', '-f', 'RESOURCE_MANAGER', '8s', '-set', 'RESOURCE_MANAGER', `Xft.dpi:\t${dpi}\n`);
}

// A focused ordinary window stands for the main window, as on a real desktop.
async function focusOtherWindow() {
  const id = await until('the other window', () => windowId('^xlogo$'));
  x('xdotool', 'windowactivate', '--sync', id);
  return id;
}

before(async () => {
  assert.ok(existsSync(driverPath), `build the driver first: ${driverPath}`);
  home = mkdtempSync(join(tmpdir(), 'orlune-floating-'));
  session = await new XSession({ width: 1920, height: 1080 }).start();
  Object.assign(env, session.env, { HOME: home });
  delete env.XAUTHORITY;
  await until('the work area', () => /=/.test(tryX('xprop', '-root', '_NET_WORKAREA') || ''));
  startBackground('xlogo', ['-geometry', '300x200+100+600']);
  await focusOtherWindow();
});

after(async () => {
  for (const child of background.reverse()) child.kill();
  await session?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('appears collapsed, centred 8 px below the top of the work area, with named controls', async () => {
  const driver = new Driver();
  try {
    await driver.next('ready');
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    const work = workArea();
    const g = await waitGeometry('the collapsed pill', { width: 112, height: 60 });
    assert.equal(g.x, Math.trunc((work.left + work.right - 112) / 2));
    assert.equal(g.y, work.top + 8);
    await until('the accessible name', () => windowId('^Orlune floating player: Midnight City\\. M83$'));
    for (const name of ['Previous song', 'Play', 'Next song', 'Open Orlune', 'Midnight City', 'M83'])
      assert.ok(windowId(`^${name}$`), `a control named ${name}`);
    assert.deepEqual(
      [control('Play').rx, control('Play').ry, control('Open Orlune').rx],
      [62, 10, 10],
    );
  } finally {
    await driver.stop();
  }
});

test('hovering expands it to 360 wide; leaving collapses it again', async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    const collapsed = await waitGeometry('the collapsed pill', { width: 112 });
    x('xdotool', 'mousemove', String(collapsed.x + 56), String(collapsed.y + 30));
    const expanded = await waitGeometry('the expanded pill', { width: 360, height: 60 });
    assert.equal(expanded.x, collapsed.x + 56 - 180);
    const next = await until('the next button', () => control('Next song')?.viewable && control('Next song'));
    assert.deepEqual([next.rx, next.ry], [312, 10]);
    x('import', '-window', 'root', '-crop', '380x80+770+0', join(home, 'expanded.png'));
    x('xdotool', 'mousemove', '5', '900');
    await waitGeometry('the collapsed pill again', { width: 112 });
  } finally {
    await driver.stop();
  }
});

test('the buttons emit actions only while a song is selected', async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.publish({ id: '', title: 'Orlune' });
    await until('the empty labels', () => windowId('^Orlune floating player: Choose a song\\. Open Orlune to get started$'));
    const g = await waitGeometry('the pill', { width: 112 });
    x('xdotool', 'mousemove', String(g.x + 82), String(g.y + 30), 'click', '1');  // disabled play
    driver.song();
    await until('the song', () => windowId('^Midnight City$'));
    const next = await until('the next button', () => control('Next song')?.viewable && control('Next song'));
    x('xdotool', 'mousemove', String(next.x + 20), String(next.y + 20), 'click', '1');
    assert.equal(await driver.next('action'), 'action next');
    const cover = control('Open Orlune');
    x('xdotool', 'mousemove', String(cover.x + 20), String(cover.y + 20), 'click', '1');
    assert.equal(await driver.next('show'), 'show');
  } finally {
    await driver.stop();
    await focusOtherWindow();
  }
});

test('the keyboard: Tab moves between buttons, Enter clicks, Escape collapses', async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    const g = await waitGeometry('the pill', { width: 112 });
    // A click on the pill's surface makes it the foreground window: it expands without animation.
    x('xdotool', 'mousemove', String(g.x + 56), String(g.y + 3), 'click', '1');
    const id = playerId();
    await until('the keyboard focus', () => tryX('xdotool', 'getwindowfocus')?.trim() === id);
    await waitGeometry('the expanded pill', { width: 360 });
    x('xdotool', 'mousemove', '5', '900');
    x('xdotool', 'key', 'Return');  // no focused button: the default, play
    assert.equal(await driver.next('action'), 'action play');
    x('xdotool', 'key', 'Tab', 'Tab', 'Tab', 'Return');  // previous, play, next
    assert.equal(await driver.next('action'), 'action next');
    // The focus rectangle is dotted on whole pixels, 2 px inside the button: every other pixel
    // of its top row is the text colour, the ones between are the surface.
    const next = control('Next song');
    const row = [4, 5, 6, 7, 8, 9].map((dx) => [next.x + dx, next.y + 2]);
    await until('the dotted focus rectangle', () =>
      pixels(row).every((colour, i) => colour.join() === (i % 2 === 0 ? '245,245,247' : '28,28,30')));
    x('xdotool', 'key', 'shift+Tab', 'space');
    assert.equal(await driver.next('action'), 'action play');
    x('xdotool', 'key', 'Escape');
    await waitGeometry('the collapsed pill', { width: 112 });
  } finally {
    await driver.stop();
    await focusOtherWindow();
  }
});

test('a close request hides it and emits hide; disabled then enabled shows it again', async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    await waitGeometry('the pill', { width: 112 });
    x('wmctrl', '-i', '-c', playerId());
    assert.equal(await driver.next('action'), 'action hide');
    await until('the hidden window', () => geometry(playerId())?.viewable === false);
    // The window polls: it must see the disabled record on a tick before the enabled one.
    await until('the pill shown again', async () => {
      driver.song({ enabled: false });
      await sleep(250);
      driver.song();
      await sleep(250);
      return geometry(playerId())?.viewable;
    });
  } finally {
    await driver.stop();
  }
});

test('edges: left, right and bottom', async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '5');
    const work = workArea();
    const middleY = Math.trunc((work.top + work.bottom - 60) / 2);
    const middleX = Math.trunc((work.left + work.right - 112) / 2);
    const cases = [
      ['left', { x: work.left + 8, y: middleY }],
      ['right', { x: work.right - 112 - 8, y: middleY }],
      ['bottom', { x: middleX, y: work.bottom - 60 - 8 }],
    ];
    for (const [edge, want] of cases) {
      driver.song({ edge });
      await waitGeometry(`the pill on the ${edge} edge`, { ...want, width: 112, height: 60 });
    }
    // On the right edge it grows toward the screen's centre.
    driver.song({ edge: 'right' });
    const right = await waitGeometry('the pill on the right', { x: work.right - 120 });
    x('xdotool', 'mousemove', String(right.x + 50), String(right.y + 30));
    await waitGeometry('the expanded pill on the right', { x: work.right - 360 - 8, width: 360 });
  } finally {
    await driver.stop();
  }
});

test('Xft.dpi 144 lays it out at 144 DPI, also when it changes while shown', async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    await waitGeometry('the 96-DPI pill', { width: 112, height: 60 });
    await setDpi(144);
    const work = workArea();
    const collapsed = await waitGeometry('the 144-DPI pill', { width: 168, height: 90, y: work.top + 12 });
    x('xdotool', 'mousemove', String(collapsed.x + 84), String(collapsed.y + 45));
    const g = await waitGeometry('the expanded 144-DPI pill', { width: 540, height: 90 });
    assert.equal(g.x, Math.trunc((work.left + work.right - 540) / 2));
    const want = { 'Previous song': [343, 15], Play: [405, 15], 'Next song': [468, 15], 'Open Orlune': [15, 15] };
    for (const [name, [rx, ry]] of Object.entries(want)) {
      const c = await until(name, () => control(name)?.viewable && control(name));
      assert.deepEqual([c.rx, c.ry, c.width, c.height], [rx, ry, 60, 60], name);
    }
    const title = control('Midnight City');
    assert.deepEqual([title.rx, title.ry, title.width, title.height], [93, 17, 231, 30]);
  } finally {
    await setDpi(96);
    x('xdotool', 'mousemove', '5', '900');
    await driver.stop();
  }
});

test("the play button's colours", async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.publish({ id: '', title: 'Orlune' });
    const g = await waitGeometry('the pill', { width: 112 });
    const play = [g.x + 62, g.y + 10];
    const at = (dx, dy) => [play[0] + dx, play[1] + dy];
    const surface = [g.x + 56, g.y + 30];
    await until('the disabled look', () => {
      const [circle, glyph] = pixels([at(8, 20), at(20, 20)]);
      return circle.join() === '58,56,56' && glyph.join() === '138,133,133';
    });
    driver.song();
    await until('the enabled look', () => pixels([at(8, 20)])[0].join() === '255,69,58');
    let [circle, glyph, pill] = pixels([at(8, 20), at(20, 20), surface]);
    assertColour(glyph, [255, 255, 255], 0, 'the white triangle');
    assertColour(pill, [28, 28, 30], 0, 'the surface');
    driver.song({ playing: true });
    await until('the pause glyph', () => {
      const [bar, gap] = pixels([at(17, 20), at(20, 20)]);
      return bar.join() === '255,255,255' && gap.join() === '255,69,58';
    });
    // Pressed: hover first so that the pill is fully expanded and the button stays put.
    x('xdotool', 'mousemove', String(g.x + 56), String(g.y + 30));
    await waitGeometry('the expanded pill', { width: 360 });
    const button = await until('the play button', () => control('Play') || control('Pause'));
    x('xdotool', 'mousemove', String(button.x + 8), String(button.y + 20), 'mousedown', '1');
    await until('the pressed look', () => pixels([[button.x + 8, button.y + 22]])[0].join() === '214,52,41');
    x('xdotool', 'mouseup', '1');
    assert.equal(await driver.next('action'), 'action play');
    // Next shows only its glyph until hovered, then a dark grey circle.
    const next = control('Next song');
    assertColour(pixels([[next.x + 6, next.y + 20]])[0], [28, 28, 30], 0, 'next without hover');
    x('xdotool', 'mousemove', String(next.x + 30), String(next.y + 30));
    await until('the hovered next button', () => pixels([[next.x + 6, next.y + 20]])[0].join() === '58,56,56');
  } finally {
    await driver.stop();
    await focusOtherWindow();
  }
});

test('covers are decoded apart: a picture bomb shows the placeholder, the next cover shows', async () => {
  const green = join(home, 'green.png');
  const bomb = join(home, 'scans.jpg');
  x('convert', '-size', '64x64', 'xc:#00ff00', green);
  // A progressive picture whose last scan comes a thousand times: refused, placeholder shown.
  x('convert', '-size', '64x64', 'gradient:red-blue', '-interlace', 'JPEG', bomb);
  const jpeg = readFileSync(bomb);
  const last = jpeg.lastIndexOf(Buffer.from([0xff, 0xda]));
  const end = jpeg.lastIndexOf(Buffer.from([0xff, 0xd9]));
  writeFileSync(bomb, Buffer.concat([jpeg.subarray(0, end), ...Array(1000).fill(jpeg.subarray(last, end)), jpeg.subarray(end)]));
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.song({ cover: bomb });
    const g = await waitGeometry('the pill', { width: 112 });
    const cover = [g.x + 10 + 8, g.y + 10 + 20];  // left of the placeholder's note
    await until('the placeholder', () => pixels([cover])[0].join() === '58,56,56');
    driver.song({ cover: green });
    await until('the green cover', () => {
      const [r, gr, b] = pixels([cover])[0];
      return r < 40 && gr > 215 && b < 40;
    });
  } finally {
    await driver.stop();
  }
});

test('a high-contrast theme from XSETTINGS recolours it, live', async () => {
  const config = join(home, 'xsettingsd.conf');
  writeFileSync(config, 'Net/ThemeName "HighContrast"\nGtk/EnableAnimations 0\n');
  const settings = spawn('xsettingsd', ['-c', config], { env, stdio: 'ignore' });
  const driver = new Driver();
  try {
    // The manager may come up after the floating player: its MANAGER announcement is followed.
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    const g = await waitGeometry('the pill', { width: 112 });
    const surface = [g.x + 56, g.y + 30];
    const circle = [g.x + 62 + 8, g.y + 30];
    const glyph = [g.x + 62 + 20, g.y + 30];
    await until('the high-contrast colours', () => {
      const [s, c, t] = pixels([surface, circle, glyph]);
      return s.join() === '255,255,255' && c.join() === '240,240,240' && t.join() === '0,0,0';
    });
    writeFileSync(config, 'Net/ThemeName "Adwaita"\nGtk/EnableAnimations 1\n');
    settings.kill('SIGHUP');
    await until('the normal colours', () => {
      const [s, c] = pixels([surface, circle]);
      return s.join() === '28,28,30' && c.join() === '255,69,58';
    });
  } finally {
    await driver.stop();
    settings.kill();
  }
});

test('it stays on screen on every workspace', async () => {
  const driver = new Driver();
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    await waitGeometry('the pill', { width: 112 });
    x('wmctrl', '-s', '1');
    await until('the second workspace', () => /^1 +\*/m.test(x('wmctrl', '-d')));
    await waitGeometry('the pill on the second workspace', { width: 112 });
  } finally {
    x('wmctrl', '-s', '0');
    await driver.stop();
  }
});

test("a panel's struts push it away from the edge, and it comes back when they go", async () => {
  const driver = new Driver();
  const panel = await until('the stand-in panel', () => windowId('^xlogo$'));
  try {
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    await waitGeometry('the pill', { width: 112, y: 8 });
    x('xprop', '-id', panel, '-f', '_NET_WM_STRUT_PARTIAL', '32c', '-set', '_NET_WM_STRUT_PARTIAL', '0,0,40,0,0,0,0,0,0,1919,0,0');
    await waitGeometry('the pill below the panel', { width: 112, y: 48 });
    x('xprop', '-id', panel, '-remove', '_NET_WM_STRUT_PARTIAL');
    await waitGeometry('the pill back at the top', { width: 112, y: 8 });
  } finally {
    tryX('xprop', '-id', panel, '-remove', '_NET_WM_STRUT_PARTIAL');
    await driver.stop();
  }
});

test('a broken X connection ends only the floating player, not the program', async () => {
  const driver = new Driver();
  try {
    await driver.next('ready');
    x('xdotool', 'mousemove', '5', '900');
    driver.song();
    await waitGeometry('the pill', { width: 112 });
    const id = playerId();
    x('xkill', '-id', id);
    await until('the pill gone', () => !windowId('^Orlune floating player'));
    // The program goes on: it answers, its toolkit's own connection works, and the floating
    // player's thread has ended quietly.
    await until('the floating player\'s thread to end', async () => {
      driver.child.stdin.write('{"cpu":true}\n');
      return (await driver.next('cpu')) === 'cpu -1';
    });
    driver.child.stdin.write('{"ping":true}\n');
    assert.equal(await driver.next('pong'), 'pong');
    driver.song({ title: 'After the break' });
    driver.child.stdin.write('{"ping":true}\n');
    assert.equal(await driver.next('pong'), 'pong');
    assert.equal(driver.child.exitCode, null, 'the program is still running');
  } finally {
    await driver.stop();
  }
});

// A second X server for the floating player alone, so that it can be killed while the toolkit's
// own connection lives on (as when an X server beside a Wayland session goes away).
async function startPlayerServer() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  });
  let text = '';
  for await (const chunk of server.stdio[3]) {
    text += chunk;
    if (text.includes('\n')) break;
  }
  return { server, display: `:${text.trim()}` };
}

test('its X server killed while the pill animates ends only the floating player, every time', async () => {
  for (let round = 1; round <= 8; round++) {
    const { server, display } = await startPlayerServer();
    const onPlayer = { ...env, DISPLAY: display };
    const driver = new Driver({ DISPLAY: display, ORLUNE_TOOLKIT_DISPLAY: env.DISPLAY });
    try {
      await driver.next('ready');
      execFileSync('xdotool', ['mousemove', '5', '700'], { env: onPlayer });
      driver.song();
      const id = await until(`the pill on its own server (round ${round})`, () => {
        try {
          return execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Orlune floating player'], {
            env: onPlayer, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim().split('\n')[0];
        } catch {
          return undefined;
        }
      });
      const info = execFileSync('xwininfo', ['-id', id], { env: onPlayer, encoding: 'utf8' });
      const at = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
      // Hovering starts the 180 ms expansion, repainted every 16 ms; the server goes as soon as
      // the pill is seen between its two widths (or at once, should the expansion be missed).
      execFileSync('xdotool', ['mousemove', String(at('Absolute upper-left X') + 50), String(at('Absolute upper-left Y') + 30)],
        { env: onPlayer });
      for (let look = 0; look < 20; look++) {
        const width = Number((execFileSync('xwininfo', ['-id', id], { env: onPlayer, encoding: 'utf8' })
          .match(/Width:\s+(\d+)/) || [])[1]);
        if (width > 112) break;
      }
      server.kill('SIGKILL');
      await until(`the floating player's thread to end (round ${round})`, async () => {
        driver.child.stdin.write('{"cpu":true}\n');
        return (await driver.next('cpu')) === 'cpu -1';
      });
      driver.child.stdin.write('{"ping":true}\n');
      assert.equal(await driver.next('pong'), 'pong');
      assert.equal(driver.child.exitCode, null, 'the program is still running');
    } finally {
      server.kill('SIGKILL');
      await driver.stop();
    }
  }
});
