"use strict";

// Appearance: palettes, accent, surfaces, motion
//
// Shared state: reads defaults, savedLegacy; writes appearance.
// Offers: applyAppearance.
// Calls: el (common.js), savePreferences (storage.js), updateThemeBackdrop (theme-backdrop.js).

const palettes = {
  carbon: {label: "Carbon", bg: "#141414", panel: "#282727", accent: "#ff776d"},
  oxide: {label: "Oxide", bg: "#201413", panel: "#382320", accent: "#ff9b77"},
  parchment: {label: "Parchment", bg: "#f4eedf", panel: "#e6ddca", accent: "#784128"},
  alpine: {label: "Alpine", bg: "#ecf1e8", panel: "#dbe4d8", accent: "#265641"},
  cobalt: {label: "Cobalt", bg: "#101525", panel: "#222d50", accent: "#9db6ff"},
  saffron: {label: "Saffron", bg: "#1d1912", panel: "#322b1d", accent: "#f3c15e"},
  rose: {label: "Rosewood", bg: "#23151d", panel: "#3d2533", accent: "#f4abc4"},
  lagoon: {label: "Lagoon", bg: "#0b2023", panel: "#163538", accent: "#77decd"},
  aurora: {label: "Aurora", bg: "#0d1b1b", panel: "#1c3433", accent: "#80e7b7"},
  wavelength: {label: "Wavelength", bg: "#151723", panel: "#272b41", accent: "#aeb8ff"},
  afterglow: {label: "Afterglow", bg: "#241721", panel: "#402733", accent: "#ffae88"},
  orbit: {label: "Orbit", bg: "#1c1921", panel: "#322d3b", accent: "#dac3f0"},
  tolva: {label: "Orlune Dark", bg: "#0b1110", panel: "#1a231c", accent: "#38db7b"},
  midnight: {label: "Midnight", bg: "#101625", panel: "#212e45", accent: "#a5c0ff"},
  ocean: {label: "Deep Ocean", bg: "#0b1a20", panel: "#1a343d", accent: "#83e9de"},
  violet: {label: "After Hours", bg: "#191324", panel: "#31223e", accent: "#e0c4ff"},
  ember: {label: "Ember", bg: "#1c1310", panel: "#37261e", accent: "#ffbb94"},
  cloud: {label: "Cloud", bg: "#f2f6fa", panel: "#e0eaf2", accent: "#244d86"},
};

const families = [
  {label: "Studio", keys: ["carbon", "oxide", "parchment", "alpine", "cobalt", "saffron", "rose", "lagoon"]},
  {label: "Live", keys: ["aurora", "wavelength", "afterglow", "orbit"]},
  {label: "Originals", keys: ["tolva", "midnight", "ocean", "violet", "ember", "cloud"]},
];

// The earlier set carries its own text colours; its keys are the ones the saved state migrates.
const legacyColours = {
  studio: {label: "Charcoal & red", bg: "#1c1c1e", panel: "#262628", ink: "#f5f5f7", sub: "#b4b4ba", accent: "#ff453a"},
  indigo: {label: "Indigo", bg: "#171a24", panel: "#222838", ink: "#f5f5f8", sub: "#adb5cc", accent: "#a8baff"},
  carbon: {label: "Carbon", bg: "#151515", panel: "#262626", ink: "#fafafa", sub: "#bdbdbd", accent: "#dddeda"},
  ember: {label: "Ember", bg: "#211711", panel: "#35261e", ink: "#fff7ef", sub: "#d5beb0", accent: "#ffba8f"},
  ocean: {label: "Deep Ocean", bg: "#102027", panel: "#1c343d", ink: "#eefbff", sub: "#b4ced6", accent: "#77dbc9"},
  midnight: {label: "Midnight", bg: "#161423", panel: "#29233c", ink: "#faf4ff", sub: "#c7b8d4", accent: "#dec2ff"},
  cloud: {label: "Cloud", bg: "#edf1f8", panel: "#fafbff", ink: "#151b2a", sub: "#475671", accent: "#245594"},
  daylight: {label: "Daylight", bg: "#f2efe8", panel: "#fcfaf6", ink: "#22221c", sub: "#58574e", accent: "#3b684d"},
};

const lightPalettes = new Set(["parchment", "alpine", "cloud", "legacy-cloud", "legacy-daylight"]);
const schemeText = {
  light: {ink: "#171714", sub: "#48504a"},
  dark: {ink: "#faf9f7", sub: "#bfbdba"},
};
// Below this luminance an accent is dark enough for white text. It sits a little under the point
// where black and white contrast equally, so that mid greys keep black text.
const darkTextLuminance = 0.175;

// Stored keys are outside input: "constructor" or "__proto__" must not find the tables' prototype.
function tableRow(table, paletteKey) {
  return typeof paletteKey === "string" && Object.hasOwn(table, paletteKey) ? table[paletteKey] : null;
}

function validAccent(colour) {
  return typeof colour === "string" && /^#[0-9a-f]{6}$/i.test(colour);
}

function linearChannel(value) {
  return value <= 0.04045 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
}

function textContrast(colour) {
  const [red, green, blue] = [1, 3, 5].map((start) => linearChannel(parseInt(colour.slice(start, start + 2), 16) / 255));
  return 0.2126 * red + 0.7152 * green + 0.0722 * blue >= darkTextLuminance ? "#000" : "#fff";
}

// The colours in force: the earlier palette the page loaded with, or a current one (an unknown
// key falls back to the default palette, which the next save keeps).
function paletteColours() {
  const legacy = appearance.palette === "legacy-" + savedLegacy ? tableRow(legacyColours, savedLegacy) : null;
  if (legacy) return legacy;
  if (!tableRow(palettes, appearance.palette)) appearance.palette = defaults.palette;
  const scheme = lightPalettes.has(appearance.palette) ? schemeText.light : schemeText.dark;
  return {...palettes[appearance.palette], ...scheme};
}

function applyAppearance(persist = true) {
  const colours = paletteColours();
  const light = lightPalettes.has(appearance.palette);
  const accent = validAccent(appearance.accent) ? appearance.accent : colours.accent;
  const reduce = appearance.reduce === true;
  const root = document.documentElement;
  root.style.colorScheme = light ? "light" : "dark";
  const variables = {
    "--bg": colours.bg,
    "--panel": colours.panel,
    "--ink": colours.ink,
    "--sub": colours.sub,
    "--accent": accent,
    "--on-accent": textContrast(accent),
    "--glass": appearance.opacity + "%",
    "--blur": appearance.blur + "px",
  };
  for (const [name, value] of Object.entries(variables)) root.style.setProperty(name, value);
  root.dataset.surface = appearance.surface;
  root.dataset.motion = reduce ? "reduce" : "";
  updateThemeBackdrop(appearance.palette, accent, reduce);
  showAppearanceControls(accent);
  if (persist) savePreferences();
}

function showAppearanceControls(accent) {
  for (const button of el("palettes").querySelectorAll("button[data-palette]")) {
    button.setAttribute("aria-pressed", String(button.dataset.palette === appearance.palette));
  }
  el("custom-accent").value = accent.toLowerCase();
  el("surface").value = appearance.surface;
  el("opacity").value = String(appearance.opacity);
  el("blur").value = String(appearance.blur);
  el("motion").checked = appearance.reduce === true;
  const glassOff = appearance.surface === "solid";
  el("opacity").disabled = glassOff;
  el("blur").disabled = glassOff;
}

// ---------------------------------------------------------------------------------------------
// The palette buttons, grouped by family

function paletteGroup(label) {
  const group = document.createElement("fieldset");
  const legend = document.createElement("legend");
  legend.textContent = label;
  const grid = document.createElement("div");
  grid.className = "palette-grid";
  group.append(legend, grid);
  el("palettes").append(group);
  return grid;
}

function addPaletteButton(grid, paletteKey, label, accent) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "quiet";
  button.dataset.palette = paletteKey;
  button.setAttribute("aria-pressed", "false");
  const dot = document.createElement("span");
  dot.className = "palette-dot";
  dot.style.background = accent;
  const caption = document.createElement("span");
  caption.textContent = label;
  button.append(dot, caption);
  button.addEventListener("click", () => {
    appearance.palette = paletteKey;
    appearance.accent = "";
    applyAppearance();
  });
  grid.append(button);
}

function buildPaletteArea() {
  for (const family of families) {
    const grid = paletteGroup(family.label);
    for (const paletteKey of family.keys) {
      addPaletteButton(grid, paletteKey, palettes[paletteKey].label, palettes[paletteKey].accent);
    }
  }
  // The earlier palette stays on offer until the page reloads with another one saved.
  const legacy = tableRow(legacyColours, savedLegacy);
  if (legacy) addPaletteButton(paletteGroup("Previous palette"), "legacy-" + savedLegacy, legacy.label, legacy.accent);
}

// ---------------------------------------------------------------------------------------------
// Wiring

function setAppearance(member, value) {
  appearance[member] = value;
  applyAppearance();
}

buildPaletteArea();
el("custom-accent").addEventListener("input", (event) => setAppearance("accent", event.target.value));
el("surface").addEventListener("change", (event) => setAppearance("surface", event.target.value));
el("opacity").addEventListener("input", (event) => setAppearance("opacity", Number(event.target.value)));
el("blur").addEventListener("input", (event) => setAppearance("blur", Number(event.target.value)));
el("motion").addEventListener("change", (event) => setAppearance("reduce", event.target.checked));
el("reset").addEventListener("click", () => {
  appearance = {...defaults};
  applyAppearance();
});
