// The Windows floating player (floating_player_driver.exe, cross-built with mingw-w64) under
// Wine, in Xvfb with the openbox window manager. The driver takes the same records as the X11
// driver; it reports the window and its controls as Win32 sees them, and the tests also watch the
// X window that Wine makes of it and the pixels on screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { appendFileSync, closeSync, existsSync, mkdirSync, mkdtempSync, openSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { XSession } from '../e2e/x_session.mjs';

const build = resolve(process.env.ORLUNE_WINDOWS_BUILD || 'build-windows');
const driverPath = join(build, 'floating_player_driver.exe');
const prefix = join(build, 'wine-prefix');
const shots = resolve(process.env.ORLUNE_SCREENSHOTS || join(build, 'screenshots'));
// Wine is slow to start a program on a loaded machine.
const deadline = 90000;
let home;
let session;
let env;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function run(command, ...args) {
  return execFileSync(command, args, { env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], timeout: 600000 });
}

function tryRun(command, ...args) {
  try {
    return run(command, ...args);
  } catch {
    return null;
  }
}

// The first boot of a new prefix now and then ends in an error (seen once in many runs, after
// 10 s on a busy machine); a second boot from an empty prefix has then come up.
function makePrefix() {
  try {
    run('wineboot', '--init');
  } catch {
    tryRun('wineserver', '-k');
    rmSync(prefix, { recursive: true, force: true });
    run('wineboot', '--init');
  }
}

// Polls check until it returns a value other than undefined/null/false.
async function until(what, check, ms = deadline) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value !== undefined && value !== null && value !== false) return value;
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Pixel sizes at a DPI, as Win32 programs compute them from device-independent pixels.
const px = (dip, dpi) => Math.trunc((dip * dpi + 48) / 96);

// The layouts of the X11 window's tests and of the model's worked table, at each DPI: the
// collapsed and expanded pill, buttons (left, top; all square) and labels (left, top, width,
// height) relative to the window.
const layouts = [
  {
    dpi: 96, collapsed: [112, 60], expanded: 360, margin: 8, button: 40,
    collapsedButtons: { 101: [62, 10], 103: [10, 10] },
    expandedButtons: { 100: [229, 10], 101: [270, 10], 102: [312, 10], 103: [10, 10] },
    labels: { 200: [62, 11, 154, 20], 201: [62, 31, 154, 18] },
  },
  {
    dpi: 120, collapsed: [140, 75], expanded: 450, margin: 10, button: 50,
    collapsedButtons: { 101: [78, 13], 103: [13, 13] },
    expandedButtons: { 100: [285, 13], 101: [337, 13], 102: [390, 13], 103: [13, 13] },
    labels: { 200: [78, 14, 192, 25], 201: [78, 39, 192, 23] },
  },
  {
    dpi: 144, collapsed: [168, 90], expanded: 540, margin: 12, button: 60,
    collapsedButtons: { 101: [93, 15], 103: [15, 15] },
    expandedButtons: { 100: [343, 15], 101: [405, 15], 102: [468, 15], 103: [15, 15] },
    labels: { 200: [93, 17, 231, 30], 201: [93, 47, 231, 27] },
  },
];

// The driver under Wine. Commands go through a file that the driver follows as it grows: under
// Wine a thread blocked reading a pipe holds up the program's other threads.
class Driver {
  constructor() {
    this.lines = [];
    this.commands = join(home, `commands-${Date.now()}-${Math.random().toString(16).slice(2)}.txt`);
    writeFileSync(this.commands, '');
    const input = openSync(this.commands, 'r');
    this.child = spawn('wine', [driverPath], { env, stdio: [input, 'pipe', 'ignore'] });
    closeSync(input);
    createInterface({ input: this.child.stdout }).on('line', (line) => this.lines.push(line.replace(/\r$/, '')));
  }
  send(command) {
    appendFileSync(this.commands, JSON.stringify(command) + '\n');
  }
  publish(record) {
    this.send({ enabled: true, edge: 'top', playing: false, ...record });
  }
  song(extra = {}) {
    this.publish({ id: 'abc', title: 'Midnight City', artist: 'M83', ...extra });
  }
  // The next printed line that starts with prefix; the lines up to it are consumed.
  async next(prefix, ms = deadline) {
    return until(`a line "${prefix}…"`, () => {
      const at = this.lines.findIndex((line) => line.startsWith(prefix));
      if (at < 0) return undefined;
      return this.lines.splice(0, at + 1).at(-1);
    }, ms);
  }
  // Whether a line starting with prefix arrives within ms.
  async quiet(prefix, ms) {
    await sleep(ms);
    return !this.lines.some((line) => line.startsWith(prefix));
  }
  // The window and its controls as Win32 reports them.
  async windows() {
    this.send({ windows: true });
    const first = await this.next('window ');
    const described = { window: null, controls: {} };
    const fields = (line) => line.split(' ');
    if (first !== 'window none') {
      const [, x, y, width, height, shown, foreground, ...name] = fields(first);
      described.window = { x: +x, y: +y, width: +width, height: +height, visible: shown === 'visible', foreground: foreground === 'foreground', name: name.join(' ') };
    }
    for (;;) {
      const line = await this.next('');
      if (line === 'end') return described;
      if (!line.startsWith('control ')) continue;
      const [, id, x, y, width, height, shown, enabled, focused, ...name] = fields(line);
      described.controls[id] = { x: +x, y: +y, width: +width, height: +height, visible: shown === 'visible', enabled: enabled === 'enabled', focused: focused === 'focused', name: name.join(' ') };
    }
  }
  // Waits until the window is shown and matches want (x, y, width, height...).
  async waitWindow(what, want) {
    return until(what, async () => {
      const { window, controls } = await this.windows();
      if (!window?.visible) return undefined;
      return Object.entries(want).every(([key, value]) => window[key] === value) ? { window, controls } : undefined;
    });
  }
  async stop() {
    this.send({ quit: true });
    const exited = new Promise((done) => (this.child.exitCode !== null ? done() : this.child.on('exit', done)));
    if (await Promise.race([exited.then(() => true), sleep(20000)]) !== true) this.child.kill();
    await exited;
  }
}

function workArea() {
  const values = run('xprop', '-root', '_NET_WORKAREA').match(/=\s*(.*)$/m)[1].split(',').map(Number);
  return { left: values[0], top: values[1], right: values[0] + values[2], bottom: values[1] + values[3] };
}

const xWindowId = () => tryRun('xdotool', 'search', '--onlyvisible', '--name', '^Orlune floating player')?.trim().split('\n')[0];

// Where the collapsed pill goes on the top edge at 96 DPI. Tests wait for the place as well as the
// size: another thread can see the window between its first texts and its first move.
function collapsedOnTop() {
  const work = workArea();
  return { x: Math.trunc((work.left + work.right - 112) / 2), y: work.top + 8, width: 112, height: 60 };
}

// The X window Wine made for the floating player: its absolute geometry.
function xWindow() {
  const id = xWindowId();
  const info = id && tryRun('xwininfo', '-id', id);
  if (!info) return undefined;
  const number = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
}

function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  return session.screenshot(join(shots, `windows-${name}.png`));
}

// Colours of screen points, from one screenshot, as "r,g,b".
function pixels(points) {
  const shot = session.screenshot(join(home, 'pixels.png'));
  return points.map(([x, y]) => {
    const hex = XSession.pixel(shot, x, y).slice(1);
    return [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16)).join();
  });
}

const near = (actual, expected, tolerance) =>
  actual.split(',').every((value, i) => Math.abs(Number(value) - expected[i]) <= tolerance);

function setRegistry(key, name, type, value) {
  run('wine', 'reg', 'add', key, '/v', name, '/t', type, '/d', String(value), '/f');
}

const setDpi = (dpi) => setRegistry('HKCU\\Control Panel\\Desktop', 'LogPixels', 'REG_DWORD', dpi);

// A Linux path as the Windows program sees it (Wine's Z: drive is the root).
const windowsPath = (path) => 'Z:' + path.replaceAll('/', '\\');

before(async () => {
  assert.ok(existsSync(driverPath), `build the driver first: ${driverPath}`);
  home = mkdtempSync(join(tmpdir(), 'orlune-windows-'));
  session = await new XSession({ width: 1920, height: 1080 }).start();
  env = {
    ...session.env,
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    // No Mono or Gecko: the driver needs neither, and their installers would ask.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    WINEARCH: 'win64',
  };
  delete env.XAUTHORITY;
  // A wine server left from an earlier run may belong to another display.
  tryRun('wineserver', '-k');
  if (!existsSync(join(prefix, 'system.reg'))) makePrefix();
  setDpi(96);
  // Wine hands the foreground to a window that gets the X keyboard focus only without its
  // WM_TAKE_FOCUS protocol; the window manager never focuses the pill (see the keyboard test).
  setRegistry('HKCU\\Software\\Wine\\X11 Driver', 'UseTakeFocus', 'REG_SZ', 'N');
  await until('the work area', () => /=/.test(tryRun('xprop', '-root', '_NET_WORKAREA') || ''));
});

after(async () => {
  if (env) {
    tryRun('wine', 'reg', 'delete', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/f');
    tryRun('wineserver', '-k');
  }
  await session?.stop();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the program carries its version record, and its manifest makes it DPI aware', async () => {
  const driver = new Driver();
  try {
    driver.send({ about: true });
    assert.equal(await driver.next('about'), 'about 1.0.5.0 Orlune Local Music Player');
    // Per monitor (2): the manifest asks for per-monitor awareness, version 2.
    assert.equal(await driver.next('awareness'), 'awareness 2');
  } finally {
    await driver.stop();
  }
});

test('the pill sits on each edge with the X11 window’s size and place at 96, 120 and 144 DPI, and hover expands it', async () => {
  for (const layout of layouts) {
    const { dpi, collapsed: [width, height], margin } = layout;
    setDpi(dpi);
    const driver = new Driver();
    try {
      await driver.next('ready');
      run('xdotool', 'mousemove', '5', '900');
      driver.song();
      const work = workArea();
      const middleX = Math.trunc((work.left + work.right - width) / 2);
      const middleY = Math.trunc((work.top + work.bottom - height) / 2);
      const places = [
        ['top', { x: middleX, y: work.top + margin }],
        ['left', { x: work.left + margin, y: middleY }],
        ['right', { x: work.right - width - margin, y: middleY }],
        ['bottom', { x: middleX, y: work.bottom - height - margin }],
      ];
      for (const [edge, place] of places) {
        driver.song({ edge });
        const { window, controls } = await driver.waitWindow(`the ${dpi}-DPI pill on the ${edge} edge`, { ...place, width, height });
        assert.equal(window.name, 'Orlune floating player: Midnight City. M83');
        for (const [id, [x, y]] of Object.entries(layout.collapsedButtons)) {
          const button = controls[id];
          assert.deepEqual([button.x, button.y, button.width, button.height, button.visible], [x, y, layout.button, layout.button, true], `${dpi} DPI, collapsed, control ${id}`);
        }
        assert.deepEqual([controls[100].visible, controls[102].visible, controls[200].visible], [false, false, false]);
        // Wine's X window is where Win32 put it.
        await until(`the X window on the ${edge} edge`, () => {
          const g = xWindow();
          return g && g.x === place.x && g.y === place.y && g.width === width && g.height === height;
        });
      }

      driver.song({ edge: 'top' });
      const { window: top } = await driver.waitWindow('the pill back on top', { y: work.top + margin, width });
      screenshot(`collapsed-${dpi}`);
      run('xdotool', 'mousemove', String(top.x + Math.trunc(width / 2)), String(top.y + Math.trunc(height / 2)));
      const expandedWidth = layout.expanded;
      const { window, controls } = await driver.waitWindow(`the expanded ${dpi}-DPI pill`, { x: Math.trunc((work.left + work.right - expandedWidth) / 2), width: expandedWidth, height });
      assert.equal(window.x, Math.trunc((work.left + work.right - expandedWidth) / 2));
      for (const [id, [x, y]] of Object.entries(layout.expandedButtons)) {
        const button = controls[id];
        assert.deepEqual([button.x, button.y, button.width, button.height, button.visible], [x, y, layout.button, layout.button, true], `${dpi} DPI, expanded, control ${id}`);
      }
      for (const [id, [x, y, w, h]] of Object.entries(layout.labels)) {
        const label = controls[id];
        assert.deepEqual([label.x, label.y, label.width, label.height, label.visible], [x, y, w, h, true], `${dpi} DPI, label ${id}`);
      }
      assert.deepEqual([controls[200].name, controls[201].name], ['Midnight City', 'M83']);
      // The labels draw their texts: the title's area holds more than the surface colour.
      const shot = screenshot(`expanded-${dpi}`);
      const title = layout.labels[200];
      assert.ok(XSession.colours(shot, window.x + title[0], window.y + title[1], title[2], title[3]) > 2, 'the title is drawn');
      run('xdotool', 'mousemove', '5', '900');
      await driver.waitWindow(`the ${dpi}-DPI pill collapsed again`, { width, height });
    } finally {
      await driver.stop();
    }
  }
  setDpi(96);
});

test('the buttons print their actions only while a song is selected; the cover button shows the main window', async () => {
  const driver = new Driver();
  try {
    run('xdotool', 'mousemove', '5', '900');
    driver.publish({ id: '', title: 'Orlune' });
    const { window, controls } = await driver.waitWindow('the pill without a song', { ...collapsedOnTop(), name: 'Orlune floating player: Choose a song. Open Orlune to get started' });
    assert.deepEqual([100, 101, 102, 103].map((id) => controls[id].enabled), [false, false, false, true]);
    assert.deepEqual([controls[200].name, controls[201].name], ['Choose a song', 'Open Orlune to get started']);
    screenshot('no-song');
    run('xdotool', 'mousemove', String(window.x + 82), String(window.y + 30), 'click', '1');  // disabled play
    assert.ok(await driver.quiet('action', 1500), 'a disabled button prints nothing');

    driver.song();
    await driver.waitWindow('the song', { name: 'Orlune floating player: Midnight City. M83' });
    run('xdotool', 'mousemove', String(window.x + 56), String(window.y + 30));
    const expanded = await driver.waitWindow('the expanded pill', { ...collapsedOnTop(), x: window.x - 124, width: 360 });
    for (const [id, action] of [[100, 'previous'], [101, 'play'], [102, 'next']]) {
      const button = expanded.controls[id];
      run('xdotool', 'mousemove', String(expanded.window.x + button.x + 20), String(expanded.window.y + button.y + 20), 'click', '1');
      assert.equal(await driver.next('action'), `action ${action}`);
    }
    const cover = expanded.controls[103];
    run('xdotool', 'mousemove', String(expanded.window.x + cover.x + 20), String(expanded.window.y + cover.y + 20), 'click', '1');
    assert.equal(await driver.next('show'), 'show');
  } finally {
    await driver.stop();
  }
});

test('the keyboard: Tab moves between the buttons, Enter and Space click, Escape collapses', async () => {
  const driver = new Driver();
  // Under Wine a click neither activates the pill nor gives it the X keyboard focus (the window
  // manager does not manage it), and the focus may drift back to the window manager: before each
  // key the test gives the pill the focus, which Wine turns into activation.
  const foreground = () =>
    until('the pill in the foreground', async () => {
      const { window: now } = await driver.windows();
      if (now?.visible && now.foreground) return now;
      tryRun('xdotool', 'windowfocus', xWindowId());
      return undefined;
    });
  const press = async (...keys) => {
    await foreground();
    run('xdotool', 'key', ...keys);
  };
  try {
    run('xdotool', 'mousemove', '5', '900');
    driver.song();
    const { window } = await driver.waitWindow('the pill', collapsedOnTop());
    run('xdotool', 'mousemove', String(window.x + 56), String(window.y + 3), 'click', '1');
    // The cursor stays on the pill: under Wine, pointer motion can hand the X focus back to the
    // window manager, and the pill would leave the foreground and collapse.
    await until('the expanded pill in the foreground', async () => (await foreground()).width === 360);
    await press('Return');  // no focused button: the default button, play
    assert.equal(await driver.next('action'), 'action play');
    await press('Tab', 'Tab', 'Tab');
    const focused = await until('the focus on next', async () => {
      const { window: w, controls } = await driver.windows();
      return controls[102].focused && { w, next: controls[102] };
    });
    await press('Return');
    assert.equal(await driver.next('action'), 'action next');
    // The focus rectangle: 2 px inside the button, dotted, over the surface.
    const { w, next } = focused;
    const row = [4, 5, 6, 7, 8, 9].map((dx) => [w.x + next.x + dx, w.y + next.y + 2]);
    await until('the dotted focus rectangle', () => new Set(pixels(row)).size === 2);
    screenshot('keyboard-focus');
    await press('shift+Tab', 'space');
    assert.equal(await driver.next('action'), 'action play');
    await press('Escape');
    await driver.waitWindow('the collapsed pill after Escape', { width: 112 });
  } finally {
    await driver.stop();
  }
});

test('a close request hides it and prints hide; a disabled record then an enabled one shows it again', async () => {
  const driver = new Driver();
  try {
    run('xdotool', 'mousemove', '5', '900');
    driver.song();
    await driver.waitWindow('the pill', collapsedOnTop());
    // Wine shows the pill as a window the window manager does not manage (a pop-up shown without
    // activation), so the close request comes as the system would send it.
    driver.send({ close: true });
    assert.equal(await driver.next('action'), 'action hide');
    await until('the hidden window', async () => (await driver.windows()).window?.visible === false);
    await until('the pill shown again', async () => {
      driver.song({ enabled: false });
      await sleep(300);
      driver.song();
      await sleep(300);
      return (await driver.windows()).window?.visible;
    });
  } finally {
    await driver.stop();
  }
});

test('covers: a PNG and a JPEG show their centred square, a broken one the placeholder note', async () => {
  // 300 × 200: the centred 200 × 200 square is red on its left half and green on its right;
  // the blue bands outside it are cropped away.
  const png = join(home, 'cover.png');
  const jpeg = join(home, 'cover.jpg');
  const broken = join(home, 'broken.png');
  run('convert', '-size', '50x200', 'xc:#0000ff', '-size', '100x200', 'xc:#ff0000', 'xc:#00ff00', '-size', '50x200', 'xc:#0000ff', '+append', '+repage', png);
  run('convert', png, '-quality', '95', jpeg);
  writeFileSync(broken, 'not a picture');
  const driver = new Driver();
  try {
    run('xdotool', 'mousemove', '5', '900');
    for (const [name, path, tolerance] of [['png', png, 0], ['jpeg', jpeg, 40]]) {
      driver.song({ cover: windowsPath(path), title: `Cover ${name}` });
      const { window } = await driver.waitWindow(`the ${name} cover`, { ...collapsedOnTop(), name: `Orlune floating player: Cover ${name}. M83` });
      const left = [window.x + 10 + 12, window.y + 30];
      const right = [window.x + 10 + 28, window.y + 30];
      let seen;
      await until(`the ${name} cover drawn`, () => {
        const [l, r] = (seen = pixels([left, right]));
        return near(l, [255, 0, 0], tolerance) && near(r, [0, 255, 0], tolerance);
      }).catch((error) => {
        screenshot(`cover-${name}-failed`);
        throw new Error(`${error.message}: saw ${seen.join(" and ")} at ${left} and ${right}`);
      });
      screenshot(`cover-${name}`);
    }
    driver.song({ cover: windowsPath(broken), title: 'Broken cover' });
    const { window } = await driver.waitWindow('the broken cover', { ...collapsedOnTop(), name: 'Orlune floating player: Broken cover. M83' });
    await until('the placeholder', () => pixels([[window.x + 10 + 3, window.y + 30]])[0] === '58,56,56');
    screenshot('cover-placeholder');
  } finally {
    await driver.stop();
  }
});

test('high contrast takes the system colours, and leaves them when it is turned off', async () => {
  // A high-contrast scheme of system colours; Wine reads them when a program starts.
  const colours = 'HKCU\\Control Panel\\Colors';
  const saved = join(home, 'colours.reg');
  run('wine', 'reg', 'export', colours, windowsPath(saved), '/y');
  const scheme = { Window: '0 0 0', WindowText: '255 255 0', Hilight: '0 255 255', ButtonFace: '0 0 128', ButtonText: '255 255 255', GrayText: '0 255 0' };
  for (const [name, value] of Object.entries(scheme)) setRegistry(colours, name, 'REG_SZ', value);
  const driver = new Driver();
  try {
    run('xdotool', 'mousemove', '5', '900');
    driver.song();
    const { window } = await driver.waitWindow('the pill', collapsedOnTop());
    const surface = [window.x + 56, window.y + 30];
    const circle = [window.x + 62 + 8, window.y + 30];
    const glyph = [window.x + 62 + 20, window.y + 30];
    const outline = [window.x + 56, window.y];
    await until('the normal colours', () => {
      const [s, c] = pixels([surface, circle]);
      return s === '28,28,30' && c === '255,69,58';
    });
    driver.send({ highContrast: true });
    const how = await driver.next('highContrast');
    await until('the high-contrast colours', () => {
      const [s, c, g, o] = pixels([surface, circle, glyph, outline]);
      return s === '0,0,0' && c === '0,0,128' && g === '255,255,255' && o === '255,255,0';
    });
    screenshot('high-contrast');
    // Wine never reports high contrast on: the driver then forces it in the window (noted).
    assert.match(how, /^highContrast (system|forced)$/);
    driver.send({ highContrast: false });
    await driver.next('highContrast');
    await until('the normal colours again', () => {
      const [s, c] = pixels([surface, circle]);
      return s === '28,28,30' && c === '255,69,58';
    });
  } finally {
    await driver.stop();
    run('wine', 'reg', 'import', windowsPath(saved));
  }
});
