"use strict";

// The animated backdrop behind the page for the Live palettes. Loaded before the page's other
// scripts, which call updateThemeBackdrop whenever the appearance is applied.
// Shared state: none. Offers: updateThemeBackdrop. Calls: nothing of the other scripts.
//
// It must not cost battery: at most 15 frames a second, drawn at CSS-pixel size, and only while
// the window has focus and is visible; otherwise it shows the still frame of time 0 or nothing.
// Where drawing is slow (no graphics acceleration, where a frame repaints the whole window on
// the processor) the frames come further apart, so that the backdrop takes no more than a small
// share of the page's time.

const backdropFramesPerSecond = 15;
const backdropShareOfTime = 0.02;
const backdropLongestWait = 2000;
// Every drawing repeats after this many seconds.
const backdropPeriod = 80;
const backdropGlowColour = {aurora: "#00ffff", afterglow: "#ff2d55"};
const backdropDrawings = {aurora: drawBackdropGlows, afterglow: drawBackdropGlows, orbit: drawBackdropOrbits, wavelength: drawBackdropWaves};
// Alpha digits appended to the accent: about 22 % for glows, 16 % for lines.
const backdropGlowAlpha = "38";
const backdropLineAlpha = "28";

const backdrop = {
  palette: null,
  accent: null,
  reduce: null,
  timer: 0,
  // Seconds of animation so far; it only advances while the timer runs, so a paused animation
  // continues where it stopped.
  time: 0,
  lastTick: 0,
  // Smoothed milliseconds from the start of a frame's drawing until the page has rendered it,
  // and the wait before the next frame that follows from it.
  frameCost: 0,
  wait: 0,
};

function systemPrefers(query) {
  return typeof matchMedia === "function" && matchMedia(query).matches;
}

function updateThemeBackdrop(palette, accent, reduce) {
  if (palette === backdrop.palette && accent === backdrop.accent && reduce === backdrop.reduce) return;
  backdrop.palette = palette;
  backdrop.accent = accent;
  backdrop.reduce = reduce;
  refreshThemeBackdrop();
}

function stopBackdropTimer() {
  clearTimeout(backdrop.timer);
  backdrop.timer = 0;
}

function refreshThemeBackdrop() {
  stopBackdropTimer();
  const canvas = document.getElementById("theme-backdrop");
  const live = Object.hasOwn(backdropDrawings, backdrop.palette);
  const context = live && !systemPrefers("(prefers-reduced-transparency: reduce)") ? canvas.getContext("2d") : null;
  canvas.hidden = !context;
  if (!context || document.hidden) return;
  if (canvas.width !== innerWidth) canvas.width = innerWidth;
  if (canvas.height !== innerHeight) canvas.height = innerHeight;
  const animated = !backdrop.reduce && !systemPrefers("(prefers-reduced-motion: reduce)") && document.hasFocus();
  drawBackdropFrame(context, animated ? backdrop.time : 0);
  if (!animated) return;
  backdrop.lastTick = performance.now();
  scheduleBackdropTick(context);
}

function scheduleBackdropTick(context) {
  const fastest = 1000 / backdropFramesPerSecond;
  backdrop.wait = Math.min(backdropLongestWait, Math.max(fastest, backdrop.frameCost / backdropShareOfTime));
  backdrop.timer = setTimeout(() => {
    const now = performance.now();
    backdrop.time += (now - backdrop.lastTick) / 1000;
    backdrop.lastTick = now;
    drawBackdropFrame(context, backdrop.time);
    measureBackdropFrame(performance.now() - now);
    scheduleBackdropTick(context);
  }, backdrop.wait);
}

// What the frame just drawn costs: its drawing, then the rendering work of the next animation
// frame, timed from its start until a message posted then arrives, which is after that
// rendering is done.
function measureBackdropFrame(drawing) {
  requestAnimationFrame(() => {
    const start = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const cost = drawing + performance.now() - start;
      backdrop.frameCost = backdrop.frameCost === 0 ? cost : 0.8 * backdrop.frameCost + 0.2 * cost;
    };
    channel.port2.postMessage(null);
  });
}

function drawBackdropFrame(context, time) {
  const {width, height} = context.canvas;
  context.clearRect(0, 0, width, height);
  backdropDrawings[backdrop.palette](context, width, height, ((time % backdropPeriod) * Math.PI * 2) / backdropPeriod);
}

// Two soft glows, the accent and the palette's second colour, drifting over the window.
function drawBackdropGlows(context, width, height, phase) {
  const colours = [backdrop.accent, backdropGlowColour[backdrop.palette]];
  colours.forEach((colour, index) => {
    const x = width * (0.5 + 0.38 * Math.sin(phase + 2.2 * index));
    const y = height * (0.32 + 0.24 * Math.cos(phase + 2 * index));
    const glow = context.createRadialGradient(x, y, 0, x, y, 0.67 * Math.max(width, height));
    glow.addColorStop(0, colour + backdropGlowAlpha);
    glow.addColorStop(1, colour + "00");
    context.fillStyle = glow;
    context.fillRect(0, 0, width, height);
  });
}

// Ten lines each, d = 0, 0.1, … 0.9, stroked one by one.
function strokeBackdropLines(context, trace) {
  context.lineWidth = 1;
  context.strokeStyle = backdrop.accent + backdropLineAlpha;
  for (let step = 0; step < 10; step++) {
    context.beginPath();
    trace(step / 10);
    context.stroke();
  }
}

function drawBackdropOrbits(context, width, height, phase) {
  // The bob is in pixels, whatever the window's size.
  const bob = 8 * Math.sin(phase);
  strokeBackdropLines(context, (d) => {
    const radiusX = (width * (1.5 - d)) / 2;
    const radiusY = (height * (1.1 - d / 2)) / 2;
    const x = width * (-0.5 + d / 2) + radiusX;
    const y = height * (-0.15 + d / 4) + radiusY + bob;
    context.ellipse(x, y, radiusX, radiusY, 0, 0, Math.PI * 2);
  });
}

function drawBackdropWaves(context, width, height, phase) {
  strokeBackdropLines(context, (d) => {
    const y = height * (0.2 + 0.35 * d);
    context.moveTo(0, y);
    context.bezierCurveTo(
      0.33 * width,
      y - height * (0.3 + 0.1 * Math.sin(phase)),
      0.7 * width,
      y + height * (0.26 + 0.08 * Math.cos(phase)),
      width,
      y + 0.12 * height,
    );
  });
}

for (const query of ["(prefers-reduced-motion: reduce)", "(prefers-reduced-transparency: reduce)"]) {
  if (typeof matchMedia === "function") matchMedia(query).addEventListener("change", refreshThemeBackdrop);
}
for (const name of ["resize", "focus", "blur"]) window.addEventListener(name, refreshThemeBackdrop);
document.addEventListener("visibilitychange", refreshThemeBackdrop);
