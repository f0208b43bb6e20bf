"use strict";

// Saved state: storage keys and defaults, and the page's shared state, declared here and read
// and written by the scripts after it.
//
// Shared state: declares audio, saved, appearance, floating, lists, onlineTracks, savedPosition,
//   pendingSeek, lastStoredTime, shuffle, repeat, selected, queue, originalOrder, tracks,
//   localTracks, homeSongs, activeList, currentView.
// Offers: savePreferences, savePosition, readHomeCache, catalogueSongs, storedMember, isRecord,
//   the storage keys (key, homeKey), defaults, savedLegacy, easeOut, dialogAnimations and the
//   messages libraryFailedMessage, saveFailedMessage.
// Calls: el, status, cover, catalogueBase, audiusBase (common.js).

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
  if (!isRecord(stored)) return {...defaults};
  // Spreading copies a stored "__proto__" member as plain data; Object.assign would make it the
  // record's prototype.
  const merged = {...defaults, ...stored};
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
    // Own members are copied as data (see loadAppearance): a "__proto__" member stays inert.
    songs.push({
      ...entry,
      cover: typeof entry.cover === "string" ? entry.cover : "",
      mirrors: Array.isArray(entry.mirrors) ? entry.mirrors.filter((mirror) => typeof mirror === "string") : [],
      stream,
    });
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
let floating = {enabled: true, edge: "top", ...(isRecord(storedFloating) ? storedFloating : {})};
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
let localTracks = null; // the library's songs by id, made from tracks when first needed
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
