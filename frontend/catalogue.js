"use strict";

// Catalogue views: the home list and online search results
//
// Shared state: reads saved, selected, tracks; writes homeSongs.
// Offers: renderHome, refreshHome, seedHome, searchCatalogue.
// Calls: common.js (el, icon, status, bridge, cover), catalogueSongs, homeKey (storage.js),
//   playSelection, play (playback.js), librarySongs, fold, refresh (library.js).

const homeCardCount = 12;
const homePlaceholderCount = 6;
const homeLibraryCount = 5;
const seedAddress = "/home-catalogue.json";
const olderBackEndHomeQuery = "popular songs";
const shortestOnlineQuery = 2;
const longestOnlineQuery = 100;
const onlineSearchWait = 250;
const homeStaleMessage = "Live music couldn’t refresh. Showing a saved selection.";
const homeFailedMessage = "Music couldn’t load. Refresh to try again, or open your library.";
const onlineEmptyMessage = "No online matches.";
const onlineFailedMessage = "Online search is temporarily unavailable.";

let homeLoading = false;
let catalogueTimer = null;
let catalogueRevision = 0;

function isSelected(song) {
  return Boolean(selected) && selected.id === song.id;
}

function playLabel(song) {
  return "Play " + song.title + " by " + song.artist;
}

function songText(song) {
  const title = document.createElement("strong");
  title.textContent = song.title;
  const artist = document.createElement("small");
  artist.textContent = song.artist;
  return [title, artist];
}

// A list row of the home view's library section and of the online results: cover, title and
// artist; a click plays the song with the whole list it belongs to as the queue.
function catalogueRow(song, songs) {
  const row = document.createElement("div");
  row.className = "track-row" + (isSelected(song) ? " is-current" : "");
  row.dataset.track = song.id;
  const pick = document.createElement("button");
  pick.type = "button";
  pick.className = "pick";
  pick.setAttribute("aria-label", playLabel(song));
  const text = document.createElement("span");
  text.className = "text";
  text.append(...songText(song));
  pick.append(cover(song, true), text);
  pick.addEventListener("click", () => playSelection(song, songs));
  row.append(pick);
  return row;
}

// ---------------------------------------------------------------------------------------------
// Home view

// The featured block is rebuilt only when its song or cover changes, so its images do not
// load again on every redraw.
function renderFeatured(song) {
  const block = el("featured");
  block.hidden = !song;
  if (!song || (block.dataset.track === song.id && block.dataset.cover === song.cover)) return;
  block.dataset.track = song.id;
  block.dataset.cover = song.cover;
  block.querySelector(".featured-cover").replaceChildren(cover(song));
  block.querySelector(".featured-wash").replaceChildren(cover(song));
  el("featured-title").textContent = song.title;
  el("featured-artist").textContent = song.artist;
  el("featured-play").setAttribute("aria-label", playLabel(song));
}

function musicCard(song) {
  const card = document.createElement("button");
  card.type = "button";
  card.className = "music-card" + (isSelected(song) ? " is-current" : "");
  card.dataset.track = song.id;
  card.setAttribute("aria-label", playLabel(song));
  card.title = song.title + " · " + song.artist;
  const badge = document.createElement("span");
  badge.className = "card-play";
  badge.setAttribute("aria-hidden", "true");
  badge.innerHTML = icon("play");
  card.append(cover(song), badge, ...songText(song));
  card.addEventListener("click", () => playSelection(song, homeSongs));
  return card;
}

function placeholder() {
  const block = document.createElement("div");
  block.className = "music-placeholder";
  block.setAttribute("aria-hidden", "true");
  return block;
}

function renderHomeCards() {
  const waiting = homeSongs.length === 0 && homeLoading;
  const items = waiting
    ? Array.from({length: homePlaceholderCount}, placeholder)
    : homeSongs.slice(1, 1 + homeCardCount).map(musicCard);
  const grid = el("home-tracks");
  grid.replaceChildren(...items);
  grid.setAttribute("aria-busy", String(waiting));
}

function renderHomeLibrary() {
  const songs = librarySongs();
  el("home-library-tracks").replaceChildren(
    ...songs.slice(0, homeLibraryCount).map((song) => catalogueRow(song, songs)),
  );
  el("home-library").hidden = songs.length === 0;
}

function renderHome() {
  renderFeatured(homeSongs[0]);
  renderHomeCards();
  renderHomeLibrary();
}

// The home list from the catalogue service; an older back end without a home list is asked
// for a search instead.
async function liveHomeSongs() {
  const desktop = bridge();
  if (!desktop) throw new Error("no bridge");
  const answer =
    typeof desktop.HomeCatalogue === "function"
      ? await desktop.HomeCatalogue()
      : await desktop.SearchCatalogue(olderBackEndHomeQuery);
  const songs = catalogueSongs(answer);
  if (songs.length === 0) throw new Error("no playable songs");
  return songs;
}

function setRefreshing(refreshing) {
  homeLoading = refreshing;
  const button = el("refresh-home");
  button.disabled = refreshing;
  button.textContent = refreshing ? "Refreshing…" : "Refresh";
}

// With nothing to show, the way on is the user's own music.
function setHomeStatus(text) {
  el("home-status").textContent = text;
  el("home-offline-library").hidden = text !== homeFailedMessage;
}

async function refreshHome() {
  if (homeLoading) return;
  setRefreshing(true);
  setHomeStatus(homeSongs.length === 0 ? "Finding music…" : "");
  renderHome();
  try {
    homeSongs = await liveHomeSongs();
    try {
      localStorage.setItem(homeKey, JSON.stringify(homeSongs));
    } catch (error) {
      // The new list still shows; the next start uses the older cache or the seed list.
    }
    setHomeStatus("");
  } catch (error) {
    setHomeStatus(homeSongs.length > 0 ? homeStaleMessage : homeFailedMessage);
  } finally {
    setRefreshing(false);
    renderHome();
  }
}

// The seed list that ships with the page, shown only while there is no home list at all. Its
// songs stream from the catalogue service, so a build that asks Audius never offers them: it
// shows placeholders until the first answer instead.
async function seedHome() {
  if (catalogueSource !== "service" || homeSongs.length > 0) return;
  try {
    const response = await fetch(seedAddress);
    if (!response.ok) return;
    const songs = catalogueSongs(await response.json());
    if (homeSongs.length > 0) return;
    homeSongs = songs;
    renderHome();
  } catch (error) {
    // A missing or malformed seed list leaves the home view as it is.
  }
}

// ---------------------------------------------------------------------------------------------
// Online search results

// The first units of the query, without a half of a character outside the Basic Multilingual
// Plane at the cut: a lone surrogate is not text the back end can read.
function onlineQuery(text) {
  const cut = text.slice(0, longestOnlineQuery);
  return /[\uD800-\uDBFF]$/.test(cut) ? cut.slice(0, -1) : cut;
}

function songKey(song) {
  return fold(song.title) + "\n" + fold(song.artist);
}

function showOnlineResults(songs) {
  const libraryKeys = new Set(librarySongs().map(songKey));
  const rows = songs.filter((song) => !libraryKeys.has(songKey(song))).map((song) => catalogueRow(song, songs));
  el("catalogue-tracks").replaceChildren(...rows);
  el("catalogue-status").textContent = rows.length > 0 ? "" : onlineEmptyMessage;
}

async function runOnlineSearch(text, revision) {
  let answer;
  try {
    const desktop = bridge();
    answer = desktop ? await desktop.SearchCatalogue(onlineQuery(text)) : null;
  } catch (error) {
    if (revision === catalogueRevision) el("catalogue-status").textContent = onlineFailedMessage;
    return;
  }
  if (revision !== catalogueRevision) return;
  showOnlineResults(catalogueSongs(answer));
}

function searchCatalogue() {
  const text = el("search").value.trim();
  const revision = ++catalogueRevision;
  clearTimeout(catalogueTimer);
  catalogueTimer = null;
  const shown = text.length >= shortestOnlineQuery;
  el("catalogue").hidden = !shown;
  el("catalogue-tracks").replaceChildren();
  if (!shown) return;
  el("catalogue-status").textContent = "Searching…";
  catalogueTimer = setTimeout(() => {
    catalogueTimer = null;
    runOnlineSearch(text, revision);
  }, onlineSearchWait);
}

// ---------------------------------------------------------------------------------------------
// Wiring

el("featured-play").addEventListener("click", () => {
  if (homeSongs.length > 0) playSelection(homeSongs[0], homeSongs);
});
el("refresh-home").addEventListener("click", refreshHome);
el("home-offline-library").addEventListener("click", () => navigate("library"));
