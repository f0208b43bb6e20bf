"use strict";

// Build settings (filled in when the page is embedded).
const catalogueBase = "@ORLUNE_CATALOGUE_BASE@";
const audiusBase = "@ORLUNE_AUDIUS_BASE@";

// ---------------------------------------------------------------------------------------------
// Saved state: storage keys and defaults

const key = "orlune.desktop.preferences.v1";
const homeKey = "orlune.desktop.home.v1";
const positionKey = "orlune.desktop.playhead.v1";

const defaults = Object.freeze({
  palette: "carbon",
  paletteVersion: 2,
  accent: "",
  surface: "solid",
  opacity: 70,
  blur: 22,
  reduce: false,
});
const legacyPaletteKeys = ["studio", "indigo", "carbon", "ember", "ocean", "midnight", "cloud", "daylight"];
const defaultVolume = 0.85;
const saveFailedMessage = "Orlune could not save preferences on this computer.";
const libraryFailedMessage = "Orlune could not load the music library.";
const easeOut = "cubic-bezier(0.23, 1, 0.32, 1)";

// ---------------------------------------------------------------------------------------------
// Icons: outlines on a 24-unit grid; the style sheet strokes them.

const paths = {
  home: "M4 10.5 12 4l8 6.5V20h-5.5v-5.5h-5V20H4z",
  search: "M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 1 1 0-13zM15.3 15.3 20 20",
  library: "M5 4.5v15M9 4.5v15M12.8 5.6l3.8-1.2 4.6 14.4-3.8 1.2z",
  appearance:
    "M4 8h3.3M11.7 8H20M4 16h8.3M16.7 16H20M9.5 5.8a2.2 2.2 0 1 1 0 4.4a2.2 2.2 0 1 1 0-4.4zM14.5 13.8a2.2 2.2 0 1 1 0 4.4a2.2 2.2 0 1 1 0-4.4z",
  queue: "M4 6h16M4 10.5h16M4 15h7M4 19.5h7M15 14v6.5l5-3.25z",
  note:
    "M9 17.5V6l11-2.5V15M9 9.5l11-2.5M9 17.5a2.5 2.5 0 1 1-5 0a2.5 2.5 0 1 1 5 0zM20 15a2.5 2.5 0 1 1-5 0a2.5 2.5 0 1 1 5 0z",
  play: "M8 5.5v13l10.5-6.5z",
  pause: "M7 5h3.5v14H7zM13.5 5H17v14h-3.5z",
  previous: "M6 5.5v13M18.5 5.5v13L8.5 12z",
  next: "M18 5.5v13M5.5 5.5v13l10-6.5z",
  shuffle: "M4 7h3c5 0 5 10 10 10h3M4 17h3c5 0 5-10 10-10h3M17.5 4.5 20 7l-2.5 2.5M17.5 14.5 20 17l-2.5 2.5",
  repeat: "M17 3.5 20 6.5l-3 3M20 6.5H8.5A4.5 4.5 0 0 0 4 11v1M7 20.5 4 17.5l3-3M4 17.5h11.5A4.5 4.5 0 0 0 20 13v-1",
  add: "M12 5v14M5 12h14",
  trash: "M4 7h16M9.5 7V4.5h5V7M6 7l1.1 13h9.8L18 7M10 11v5.5M14 11v5.5",
};

// ---------------------------------------------------------------------------------------------
// Functions every part of the page uses

function el(id) {
  return document.getElementById(id);
}

function icon(name) {
  return '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="' + paths[name] + '"/></svg>';
}

function setIcon(id, name) {
  el(id).innerHTML = icon(name);
}

function status(message) {
  el("status").textContent = message;
}

// The shell's bound back-end methods, or nothing when the page runs outside the shell.
function bridge() {
  return (window.orlune && window.orlune.desktop) || undefined;
}

function mediaBase() {
  return (window.orlune && window.orlune.mediaBase) || "";
}

function keyboardMode() {
  return document.documentElement.getAttribute("data-keyboard") === "true";
}

function motionReduced() {
  return (
    appearance.reduce === true ||
    keyboardMode() ||
    (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches)
  );
}

// ---------------------------------------------------------------------------------------------
// Reading the saved state

function readPreferences(storageKey = key) {
  try {
    return JSON.parse(localStorage.getItem(storageKey)) || {};
  } catch (error) {
    return {};
  }
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// A member that the stored record itself carries: a stored text or number has none, even
// though its prototype offers names such as "repeat".
function storedMember(record, name) {
  return record !== null && typeof record === "object" && Object.hasOwn(record, name) ? record[name] : undefined;
}

function loadAppearance(stored) {
  if (!isRecord(stored)) return Object.assign({}, defaults);
  const merged = Object.assign({}, defaults, stored);
  if (!storedMember(stored, "paletteVersion") && legacyPaletteKeys.includes(merged.palette)) {
    merged.palette = "legacy-" + merged.palette;
  }
  return merged;
}

function legacyKeyOf(palette) {
  return typeof palette === "string" && palette.startsWith("legacy-") ? palette.slice(7) : "";
}

function validLists(stored) {
  if (!Array.isArray(stored)) return [];
  return stored.filter(
    (item) =>
      isRecord(item) && typeof item.id === "string" && typeof item.name === "string" && Array.isArray(item.tracks),
  );
}

function storedVolume(value) {
  return Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : defaultVolume;
}

// Catalogue entries from any source become Songs with a derived stream address; entries with a
// malformed or repeated id are dropped.
function streamAddress(id) {
  if (/^audius:[A-Za-z0-9]{1,16}$/.test(id)) {
    return audiusBase + "/v1/tracks/" + id.slice(7) + "/stream?app_name=Orlune";
  }
  if (/^[A-Za-z0-9_-]{11}$/.test(id)) return catalogueBase + "/tolva/api/discovery/audio/" + id;
  return "";
}

function catalogueSongs(entries) {
  if (!Array.isArray(entries)) return [];
  const accepted = new Set();
  const songs = [];
  for (const entry of entries) {
    if (!entry || typeof entry.id !== "string" || typeof entry.title !== "string") continue;
    if (typeof entry.artist !== "string" || accepted.has(entry.id)) continue;
    const stream = streamAddress(entry.id);
    if (!stream) continue;
    accepted.add(entry.id);
    songs.push(
      Object.assign({}, entry, {
        cover: typeof entry.cover === "string" ? entry.cover : "",
        mirrors: Array.isArray(entry.mirrors) ? entry.mirrors.filter((mirror) => typeof mirror === "string") : [],
        stream,
      }),
    );
  }
  return songs;
}

function readHomeCache() {
  try {
    return catalogueSongs(JSON.parse(localStorage.getItem(homeKey)));
  } catch (error) {
    return [];
  }
}

// ---------------------------------------------------------------------------------------------
// Page state

const audio = el("audio");

const saved = readPreferences();
let appearance = loadAppearance(storedMember(saved, "appearance"));
const savedLegacy = legacyKeyOf(appearance.palette);
const storedFloating = storedMember(saved, "floating");
let floating = Object.assign({enabled: true, edge: "top"}, isRecord(storedFloating) ? storedFloating : {});
let lists = validLists(storedMember(saved, "lists"));
let onlineTracks = new Map(catalogueSongs(storedMember(saved, "catalogue")).map((song) => [song.id, song]));
const savedPosition = readPreferences(positionKey);
let pendingSeek = 0;
let lastStoredTime = -1;
let shuffle = Boolean(storedMember(saved, "shuffle"));
let repeat = Boolean(storedMember(saved, "repeat"));

let selected = null;
let queue = [];
let originalOrder = [];
let tracks = [];
let localTracks = new Map();
let homeSongs = [];
let activeList = "";
let currentView = "home";
const dialogAnimations = new WeakMap();

audio.volume = storedVolume(storedMember(saved, "volume"));
el("volume").value = String(audio.volume);

// ---------------------------------------------------------------------------------------------
// Writing the saved state

function storedCatalogueSong(song) {
  return {
    id: song.id,
    title: song.title,
    artist: song.artist,
    album: song.album || undefined,
    cover: song.cover,
    mirrors: song.mirrors,
  };
}

function currentPosition() {
  if (pendingSeek !== 0) return pendingSeek;
  return Number.isFinite(audio.currentTime) ? audio.currentTime : 0;
}

function savePreferences() {
  const record = {
    appearance,
    floating,
    lists,
    selected: selected ? selected.id : undefined,
    queue,
    originalOrder,
    catalogue: Array.from(onlineTracks.values(), storedCatalogueSong),
    position: currentPosition(),
    volume: audio.volume,
    shuffle,
    repeat,
  };
  try {
    localStorage.setItem(key, JSON.stringify(record));
  } catch (error) {
    status(saveFailedMessage);
  }
}

function savePosition(position = pendingSeek || audio.currentTime || 0) {
  if (!selected) return;
  lastStoredTime = Math.trunc(position);
  try {
    localStorage.setItem(positionKey, JSON.stringify({id: selected.id, position}));
  } catch (error) {
    // Playback goes on; the next whole second tries again.
  }
}

// ---------------------------------------------------------------------------------------------
// Views and dialogs

function searchActive() {
  return el("search").value.trim() !== "";
}

function showView(view) {
  currentView = view;
  const searching = searchActive();
  el("home-view").hidden = view !== "home" || searching;
  el("library-view").hidden = view !== "library" && !searching;
  el("nav-home").setAttribute("aria-pressed", String(view === "home" && !searching));
  el("nav-library").setAttribute("aria-pressed", String(view === "library" && !searching));
  el("nav-search").setAttribute("aria-pressed", String(searching));
  for (const block of el("library-view").querySelectorAll(".library-actions, .listing-tools")) {
    block.hidden = searching;
  }
}

function navigate(view) {
  el("search").value = "";
  showView(view);
  renderTracks();
  searchCatalogue();
}

function openDialog(id) {
  const dialog = el(id);
  if (dialog.open) return;
  dialog.showModal();
  if (motionReduced() || typeof dialog.animate !== "function") return;
  const previous = dialogAnimations.get(dialog);
  if (previous) previous.cancel();
  dialogAnimations.set(
    dialog,
    dialog.animate(
      [
        {opacity: 0, transform: "translateY(6px) scale(.98)"},
        {opacity: 1, transform: "translateY(0) scale(1)"},
      ],
      {duration: 180, easing: easeOut},
    ),
  );
}

function focusSearch() {
  const field = el("search");
  field.focus();
  field.select();
}

// ---------------------------------------------------------------------------------------------
// Library list (the whole library; searching narrows it by plain words)

function fold(text) {
  if (!text) return "";
  return String(text).normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

function songDetail(song) {
  return [song.artist, song.album].filter((part) => part).join(" · ");
}

function visibleTracks() {
  const words = fold(el("search").value).trim().split(/\s+/).filter((word) => word);
  if (words.length === 0) return tracks;
  return tracks.filter((song) => {
    const field = fold([song.title, song.artist, song.album].join(" "));
    return words.every((word) => field.includes(word));
  });
}

function trackRow(song, rows) {
  const row = document.createElement("div");
  row.className = "track-row" + (selected && selected.id === song.id ? " is-current" : "");
  row.dataset.track = song.id;
  const pick = document.createElement("button");
  pick.type = "button";
  pick.className = "pick";
  pick.setAttribute("aria-label", "Play " + song.title);
  const text = document.createElement("span");
  text.className = "text";
  const title = document.createElement("strong");
  title.textContent = song.title;
  const detail = document.createElement("small");
  detail.textContent = songDetail(song);
  text.append(title, detail);
  pick.append(text);
  pick.addEventListener("click", () => playSelection(song, rows));
  row.append(pick);
  return row;
}

function renderTracks() {
  const rows = visibleTracks();
  const fragment = document.createDocumentFragment();
  for (const song of rows) fragment.append(trackRow(song, rows));
  el("tracks").replaceChildren(fragment);
  const searching = searchActive();
  el("track-count").textContent =
    rows.length + (rows.length === 1 ? " song" : " songs") + (searching ? " in your library" : "");
  el("library-title").textContent = searching ? "Search results" : "Your library";
  el("play-list").disabled = rows.length === 0;
  el("empty").hidden = rows.length !== 0;
  el("empty-title").textContent = searching ? "No matches" : "No songs yet";
  el("empty-message").textContent = searching
    ? "Try a song title, artist or album."
    : "Add audio files from this computer to listen offline.";
}

async function refresh() {
  const desktop = bridge();
  if (!desktop) throw new Error("no bridge");
  tracks = (await desktop.Library()) || [];
  localTracks = new Map(tracks.map((track) => [track.id, track]));
  renderTracks();
  renderHome();
}

// "Add music": the back end shows the file dialog and imports; the counts become one notice.
async function importMusic() {
  const button = el("add-music");
  button.disabled = true;
  try {
    const result = await bridge().Import();
    await refresh();
    const notices = [];
    if (result.added > 0) notices.push("Added " + result.added + (result.added === 1 ? " song" : " songs"));
    if (result.duplicate > 0) notices.push("Already in library: " + result.duplicate);
    if (result.failed > 0) notices.push("Could not import: " + result.failed);
    if (notices.length > 0) status(notices.join(" · "));
  } catch (error) {
    status("Orlune could not add the selected files.");
  } finally {
    button.disabled = false;
  }
}

// The playlist selector: "All tracks", then every playlist in creation order.
function renderLists() {
  const options = [new Option("All tracks", "")];
  for (const list of lists) options.push(new Option(list.name, list.id));
  el("playlists").replaceChildren(...options);
  el("playlists").value = activeList;
}

// ---------------------------------------------------------------------------------------------
// Playing (the simplest form: the chosen song plays, the list it came from is the queue)

function sourceAddress(song) {
  return song.stream ? song.stream : mediaBase() + "/local/track/" + encodeURIComponent(song.id);
}

function playSelection(song, songs) {
  originalOrder = songs.map((item) => item.id);
  queue = originalOrder.slice();
  if (!selected || selected.id !== song.id) {
    selected = song;
    pendingSeek = 0;
    lastStoredTime = -1;
    audio.src = sourceAddress(song);
    savePosition(0);
  }
  status("");
  renderDeck();
  audio.play().catch(() => {});
  savePreferences();
}

function renderDeck() {
  el("track-title").textContent = selected ? selected.title : "Choose a song";
  el("track-artist").textContent = selected ? songDetail(selected) : "";
  for (const id of ["play", "previous", "next", "save-to-playlist"]) el(id).disabled = !selected;
  el("shuffle").setAttribute("aria-pressed", String(shuffle));
  el("repeat").setAttribute("aria-pressed", String(repeat));
  for (const item of document.querySelectorAll("[data-track]")) {
    item.classList.toggle("is-current", Boolean(selected) && item.dataset.track === selected.id);
  }
  el("playback-status").textContent = selected
    ? audio.paused
      ? "Paused"
      : "Playing from this computer"
    : "Choose a song to start listening.";
  setIcon("play", audio.paused ? "play" : "pause");
}

// ---------------------------------------------------------------------------------------------
// Later parts of the page plug in here; until then these steps do nothing.

function applyAppearance(persist = true) {
  if (persist) savePreferences();
}


function renderHome() {}

async function seedHome() {}

async function refreshHome() {}

function searchCatalogue() {}

async function restore() {}

function handleShortcut(event) {}

function handleFloatingAction(action) {}

// ---------------------------------------------------------------------------------------------
// Wiring

const iconOf = {
  previous: "previous",
  next: "next",
  shuffle: "shuffle",
  repeat: "repeat",
  play: "play",
  "save-to-playlist": "add",
  "nav-home": "home",
  "nav-search": "search",
  "nav-library": "library",
  appearance: "appearance",
  "show-queue": "queue",
};
for (const [id, name] of Object.entries(iconOf)) setIcon(id, name);
el("art").innerHTML = icon("note");

el("nav-home").addEventListener("click", () => navigate("home"));
el("nav-library").addEventListener("click", () => navigate("library"));
el("open-library").addEventListener("click", () => navigate("library"));
document.querySelector(".brand").addEventListener("click", (event) => {
  event.preventDefault();
  navigate("home");
});
el("nav-search").addEventListener("click", focusSearch);
el("appearance").addEventListener("click", () => openDialog("settings"));
for (const button of document.querySelectorAll("[data-cancel]")) {
  button.addEventListener("click", () => el(button.dataset.cancel).close());
}

el("add-music").addEventListener("click", importMusic);
el("search").addEventListener("input", () => {
  showView(currentView);
  renderTracks();
  searchCatalogue();
});

el("play").addEventListener("click", () => {
  if (audio.paused) audio.play().catch(() => {});
  else audio.pause();
});
el("volume").addEventListener("input", () => {
  audio.volume = Number(el("volume").value);
  savePreferences();
});
for (const name of ["play", "pause", "ended"]) audio.addEventListener(name, renderDeck);
audio.addEventListener("timeupdate", () => {
  if (!selected || pendingSeek !== 0) return;
  if (Math.trunc(audio.currentTime) !== lastStoredTime) savePosition();
});
window.addEventListener("pagehide", () => savePosition());

document.addEventListener("keydown", (event) => {
  document.documentElement.setAttribute("data-keyboard", "true");
  handleShortcut(event);
});
document.addEventListener(
  "pointerdown",
  () => document.documentElement.setAttribute("data-keyboard", "false"),
  {passive: true},
);

// ---------------------------------------------------------------------------------------------
// Boot: draw from local data first, then ask the back end.

async function start() {
  if (window.orlune && typeof window.orlune.on === "function") {
    window.orlune.on("orlune:notch", handleFloatingAction);
  }
  applyAppearance(false);
  homeSongs = readHomeCache();
  renderLists();
  renderTracks();
  renderDeck();
  renderHome();
  showView("home");
  seedHome()
    .catch(() => {})
    .then(() => (bridge() ? refreshHome() : undefined))
    .catch(() => {});
  if (!bridge()) return;
  try {
    await refresh();
    if (selected) return;
    await restore();
  } catch (error) {
    status(libraryFailedMessage);
  }
}

start();
