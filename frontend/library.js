"use strict";

// Library and search views: the library list, one playlist, typo-tolerant search, "Add music"
// and removing songs.
//
// Shared state: reads audio, saved, onlineTracks, activeList, currentView; writes tracks,
//   localTracks, selected, queue, originalOrder, lists (a playlist's songs on removal).
// Offers: renderTracks, refresh, librarySongs, fold.
// Calls: common.js (el, icon, iconElement, status, bridge, cover, isCatalogueSong, songDetail,
//   searchActive, showView, openDialog), isRecord, savePreferences (storage.js), songForID,
//   discardUnusedStreams, playSelection, play, renderDeck (playback.js), renderHome,
//   searchCatalogue (catalogue.js).

const addFailedMessage = "Orlune could not add the selected files.";
const removeFailedMessage = "Orlune could not remove this song.";
const removeSavedSongMessage = "Remove this saved song from your playlists on this computer?";
const removeLibraryTrackMessage = "Orlune will remove its copy. The original audio file stays on your computer.";
const shortestFuzzyWord = 3;
const countFormat = new Intl.NumberFormat("en-US");

let removing = null;
let importRunning = false;

// ---------------------------------------------------------------------------------------------
// What the view lists

// Every library track, then the catalogue songs that playlists keep, each once, in the order
// the playlists first name them.
function librarySongs() {
  const kept = new Map();
  for (const list of lists) {
    for (const id of list.tracks) {
      if (!kept.has(id) && onlineTracks.has(id)) kept.set(id, onlineTracks.get(id));
    }
  }
  return tracks.concat(Array.from(kept.values()));
}

function shownPlaylist() {
  if (searchActive()) return null;
  return lists.find((list) => list.id === activeList) || null;
}

// ---------------------------------------------------------------------------------------------
// Matching: every typed word must be in the song's text, or be at most one typing error away
// from the start of one of its words.

// The comparison form of a text: accents taken off, lower case in any locale.
function fold(text) {
  if (typeof text !== "string" || text === "") return "";
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
}

// Whether a and b are equal or one insertion, substitution or adjacent swap apart.
function oneEdit(a, b) {
  if (Math.abs(a.length - b.length) > 1) return false;
  if (a.length > b.length) [a, b] = [b, a];
  let i = 0;
  while (i < a.length && a[i] === b[i]) i++;
  if (i === a.length) return true;
  if (a.length !== b.length) return a.slice(i) === b.slice(i + 1);
  if (a.slice(i + 1) === b.slice(i + 1)) return true;
  return a[i] === b[i + 1] && a[i + 1] === b[i] && a.slice(i + 2) === b.slice(i + 2);
}

// One edit leaves the first letter in place, or changes it and leaves the second, or swaps the
// two, so a token that fails all four comparisons can be passed over without building prefixes.
function mayBeOneEditFromStart(word, token) {
  return word[0] === token[0] || word[1] === token[1] || word[0] === token[1] || word[1] === token[0];
}

function matchesPrefix(word, token) {
  const length = word.length;
  if (length < shortestFuzzyWord || !mayBeOneEditFromStart(word, token)) return false;
  for (const count of [length - 1, length, length + 1]) {
    if (oneEdit(word, token.slice(0, count))) return true;
  }
  return false;
}

function searchWords(term) {
  return fold(term)
    .trim()
    .split(/\s+/)
    .filter((word) => word !== "");
}

// Every distinct word of every song gets a number, and each song keeps its folded text and its
// words' numbers: a keystroke judges each distinct word once, then songs only look up verdicts.
const tokenNumbers = new Map();
const tokenTexts = [];
const searchTexts = new WeakMap();

function tokenNumber(token) {
  let number = tokenNumbers.get(token);
  if (number === undefined) {
    number = tokenTexts.length;
    tokenNumbers.set(token, number);
    tokenTexts.push(token);
  }
  return number;
}

function searchText(song) {
  let text = searchTexts.get(song);
  if (!text) {
    const field = [song.title, song.artist, song.album].map(fold).join(" ");
    text = {field, tokens: Uint32Array.from(field.split(/[^\p{L}\p{N}]+/u), tokenNumber)};
    searchTexts.set(song, text);
  }
  return text;
}

// Folding a large library takes a moment: done in small steps once the list arrives, it keeps
// the first keystroke as quick as the next ones.
const songsFoldedPerStep = 500;
// Searches run through part of the library after folding, so that the engine has optimised the
// matching code before the first keystroke instead of during it; a part, so that this stays
// one short task however large the library.
const warmUpSearches = 3;
const warmUpSongs = 2000;

function prepareSearchTexts(songs, from = 0) {
  if (songs !== tracks) return;
  const end = Math.min(songs.length, from + songsFoldedPerStep);
  for (let index = from; index < end; index++) searchText(songs[index]);
  if (end < songs.length) setTimeout(() => prepareSearchTexts(songs, end), 0);
  else setTimeout(() => warmUpSearch(songs), 0);
}

function warmUpSearch(songs) {
  if (songs !== tracks || songs.length === 0) return;
  // A word of the library (a hit for some songs) and the same word typed with two letters
  // swapped, which only the typing-error rule finds.
  const word = tokenTexts.find((token) => token.length >= shortestFuzzyWord) || "song";
  const swapped = word[1] + word[0] + word.slice(2);
  const part = songs.slice(0, warmUpSongs);
  const texts = part.map(searchText);
  for (let round = 0; round < warmUpSearches; round++) {
    matchingSongs(part, texts, [word]);
    matchingSongs(part, texts, [swapped]);
  }
}

// Whether a song's search text holds the typed word, or a word one typing error from it.
function wordMatcher(word) {
  const unknown = 0;
  const miss = 1;
  const hit = 2;
  const verdicts = new Uint8Array(tokenTexts.length);
  // A typed word of letters and digits only can occur in a song's text only inside one of its
  // words, so each distinct word is searched once instead of every song's whole text.
  const withinWords = /^[\p{L}\p{N}]+$/u.test(word);
  const judge = (token) => (withinWords && token.includes(word)) || matchesPrefix(word, token);
  // Index loops: this runs for every song on every keystroke, often before the engine has
  // optimised it, and plain loops stay cheap where iterators are not.
  return (text) => {
    if (!withinWords && text.field.includes(word)) return true;
    const tokens = text.tokens;
    for (let index = 0; index < tokens.length; index++) {
      const number = tokens[index];
      if (verdicts[number] === unknown) verdicts[number] = judge(tokenTexts[number]) ? hit : miss;
      if (verdicts[number] === hit) return true;
    }
    return false;
  };
}

// The songs of selection whose search texts (texts[index] for selection[index]) match every
// typed word.
function matchingSongs(selection, texts, words) {
  // Verdict tables are sized for the words known when they are made: every text comes first.
  const matchers = words.map(wordMatcher);
  const found = [];
  for (let index = 0; index < selection.length; index++) {
    let matches = true;
    for (let word = 0; matches && word < matchers.length; word++) matches = matchers[word](texts[index]);
    if (matches) found.push(selection[index]);
  }
  return found;
}

function visibleTracks() {
  const playlist = shownPlaylist();
  const selection = playlist ? playlist.tracks.map(songForID).filter((song) => song) : librarySongs();
  const words = searchWords(playlist ? el("playlist-filter").value : el("search").value);
  if (words.length === 0) return selection;
  return matchingSongs(selection, selection.map(searchText), words);
}

// ---------------------------------------------------------------------------------------------
// Drawing the view

function removeLabel(song, playlist) {
  return "Remove " + song.title + (playlist ? " from this playlist" : "");
}

// What the list shows now; the rows' buttons act on it.
let shownSongs = [];
let shownPlaylistNow = null;

// Rows are slots: a change of the list fills the rows that are there with other songs instead
// of building rows or moving them, so the browser only sets new text where rows stood. The
// buttons act on the song their row shows when they are pressed.
const rowSongs = new WeakMap();

function trackRow() {
  const row = document.createElement("div");
  row.className = "track-row";
  const pick = document.createElement("button");
  pick.type = "button";
  pick.className = "pick";
  const text = document.createElement("span");
  text.className = "text";
  text.append(document.createElement("strong"), document.createElement("small"));
  pick.append(document.createElement("span"), text);
  pick.addEventListener("click", () => playSelection(rowSongs.get(row), shownSongs));
  const remove = document.createElement("button");
  remove.type = "button";
  remove.className = "icon";
  remove.append(iconElement("trash"));
  remove.addEventListener("click", () => {
    const song = rowSongs.get(row);
    if (shownPlaylistNow) removeFromPlaylist(song, shownPlaylistNow);
    else confirmRemoval(song);
  });
  row.append(pick, remove);
  return row;
}

// What a song's cover is drawn from (see cover): rows of two songs with the same key can keep
// the cover they have.
function coverKey(song) {
  if (song.art) return "local " + song.id;
  return JSON.stringify([song.cover, ...(Array.isArray(song.mirrors) ? song.mirrors : [])]);
}

function fillRow(row, song, playlist) {
  const previous = rowSongs.get(row);
  rowSongs.set(row, song);
  row.classList.toggle("is-current", Boolean(selected) && selected.id === song.id);
  const remove = row.lastChild;
  const label = removeLabel(song, playlist);
  if (remove.title !== label) {
    remove.title = label;
    remove.setAttribute("aria-label", label);
  }
  if (previous === song) return;
  row.dataset.track = song.id;
  const pick = row.firstChild;
  pick.setAttribute("aria-label", "Play " + song.title);
  const [picture, text] = pick.children;
  if (!previous || coverKey(previous) !== coverKey(song)) picture.replaceWith(cover(song, true));
  text.firstChild.textContent = song.title;
  text.lastChild.textContent = songDetail(song);
}

// Long lists: only the rows in and near the visible part of the view exist. Padding above and
// below them keeps the list as tall as all its rows, and the row counter starts at the first
// one, so the list looks and scrolls as if every row were there. Rows are all one height. A new
// list gets the rows in sight at once and the rows around them once it has been drawn, so that
// a keystroke pays only for what it shows.
const rowsBeyondView = 8;
const rowsWhileUnmeasured = 60;
// Rows drawn at once beyond the view when the view was measured before this change of the list:
// enough for the header above the list to have changed its height since.
const rowsForStaleView = 2;
let rowHeight = 0; // of a drawn row with its border; 0 until one was measured
let rowWindow = {start: 0, end: 0, songs: null};
let rowWidening = 0;
// Where the list sat in the view when layout was last up to date anyway (scrolling, the frame
// that widens the window), so that a keystroke does not force a layout of its own. Null while
// the library view is hidden or was not measured since it was last shown.
let listView = null;

function measureListView() {
  const list = el("tracks");
  const main = list.closest("main");
  const view = main.getBoundingClientRect();
  if (el("library-view").hidden || view.height === 0 || list.getClientRects().length === 0) return null;
  const rowsTop = list.getBoundingClientRect().top + list.clientTop - view.top + main.scrollTop;
  return {height: view.height, rowsTop, scrollTop: main.scrollTop};
}

function rowWindowFor(count, beyond, view) {
  if (rowHeight === 0 || !view) return {start: 0, end: Math.min(count, rowsWhileUnmeasured)};
  const span = Math.ceil(view.height / rowHeight) + 1 + 2 * beyond;
  const first = Math.floor((view.scrollTop - view.rowsTop) / rowHeight) - beyond;
  const start = Math.max(0, Math.min(first, count - span));
  return {start, end: Math.min(count, start + span)};
}

function showRows({start, end}) {
  if (rowWindow.songs === shownSongs && rowWindow.start === start && rowWindow.end === end) return;
  rowWindow = {start, end, songs: shownSongs};
  const list = el("tracks");
  const rows = list.children;
  while (rows.length > end - start) rows[rows.length - 1].remove();
  while (rows.length < end - start) list.append(trackRow());
  for (let index = start; index < end; index++) fillRow(rows[index - start], shownSongs[index], shownPlaylistNow);
  list.style.counterReset = "row " + start;
  list.style.paddingTop = start * rowHeight + "px";
  list.style.paddingBottom = (shownSongs.length - end) * rowHeight + "px";
  if (rowHeight === 0 && end > start) {
    rowHeight = list.firstElementChild.getBoundingClientRect().height;
    listView = measureListView();
    if (rowHeight > 0) showRows(rowWindowFor(shownSongs.length, 0, listView));
  }
}

function widenRowWindow() {
  cancelAnimationFrame(rowWidening);
  listView = measureListView();
  showRows(rowWindowFor(shownSongs.length, rowsBeyondView, listView));
}

function renderRowWindow() {
  rowWindow.songs = null;
  if (el("library-view").hidden) listView = null;
  const beyond = listView ? rowsForStaleView : 0;
  showRows(rowWindowFor(shownSongs.length, beyond, listView || measureListView()));
  // The frame after the one that draws this list: its layout is up to date by then.
  cancelAnimationFrame(rowWidening);
  rowWidening = requestAnimationFrame(() => (rowWidening = requestAnimationFrame(widenRowWindow)));
}

// New search results are shown from the first. Layout is up to date when a keystroke arrives, so
// reading and setting the scroll position costs no layout of its own.
function showTopOfView() {
  const main = el("tracks").closest("main");
  if (main.scrollTop === 0) return;
  main.scrollTop = 0;
  if (listView) listView = {...listView, scrollTop: 0};
}

// Scrolling builds rows only once the rows in sight are no longer all there.
function followScroll() {
  listView = measureListView();
  const seen = rowWindowFor(shownSongs.length, 0, listView);
  if (rowWindow.songs === shownSongs && rowWindow.start <= seen.start && rowWindow.end >= seen.end) return;
  widenRowWindow();
}

el("tracks").closest("main").addEventListener("scroll", followScroll, {passive: true});
window.addEventListener("resize", () => {
  rowHeight = 0;
  listView = null;
  renderRowWindow();
});

// The playlist's picture: the cover of its first song that has one.
function renderCollectionCover(playlist) {
  const holder = el("collection-cover");
  holder.hidden = !playlist;
  el("collection-filter").hidden = !playlist;
  if (!playlist) return;
  const pictured = playlist.tracks
    .map(songForID)
    .find((song) => song && (song.art || song.cover || (Array.isArray(song.mirrors) && song.mirrors.length > 0)));
  const id = pictured ? pictured.id : "";
  if (holder.firstChild && holder.dataset.id === id) return;
  holder.dataset.id = id;
  holder.replaceChildren(cover(pictured));
}

function emptyText(playlist, searching) {
  if (searching || (playlist && el("playlist-filter").value.trim() !== "")) {
    return ["No matches", "Try a song title, artist or album."];
  }
  if (playlist) return ["This playlist is empty", "Play a song, then use Add song to playlist."];
  return ["No songs yet", "Add audio files from this computer to listen offline."];
}

function renderTracks() {
  const rows = visibleTracks();
  const playlist = shownPlaylist();
  const searching = searchActive();
  shownSongs = rows;
  shownPlaylistNow = playlist;
  renderCollectionCover(playlist);
  el("track-count").textContent =
    rows.length + (rows.length === 1 ? " song" : " songs") + (searching ? " in your library" : "");
  el("library-title").textContent = searching ? "Search results" : playlist ? playlist.name : "Your library";
  el("play-list").disabled = rows.length === 0;
  el("empty").hidden = rows.length !== 0;
  const [title, message] = emptyText(playlist, searching);
  el("empty-title").textContent = title;
  el("empty-message").textContent = message;
  renderRowWindow();
}

async function refresh() {
  const desktop = bridge();
  if (!desktop) throw new Error("no bridge");
  tracks = (await desktop.Library()) || [];
  localTracks = new Map(tracks.map((track) => [track.id, track]));
  renderTracks();
  renderHome();
  prepareSearchTexts(tracks);
}

// ---------------------------------------------------------------------------------------------
// Adding music: the back end shows the file dialog, imports, and reports its progress.

function importNotices(result) {
  const notices = [];
  if (result.added > 0) notices.push("Added " + result.added + (result.added === 1 ? " song" : " songs"));
  if (result.duplicate > 0) notices.push("Already in library: " + result.duplicate);
  if (result.failed > 0) notices.push("Could not import: " + result.failed);
  return notices;
}

async function importMusic() {
  const button = el("add-music");
  button.disabled = true;
  importRunning = true;
  try {
    const result = await bridge().Import();
    importRunning = false;
    await refresh();
    const notices = importNotices(result);
    if (notices.length > 0) status(notices.join(" · "));
  } catch (error) {
    status(addFailedMessage);
  } finally {
    importRunning = false;
    button.disabled = false;
  }
}

// "Adding 120 of 2,000 songs…" while the files of a running import are copied.
function showImportProgress(progress) {
  if (!importRunning || !isRecord(progress)) return;
  const {done, total} = progress;
  if (!Number.isSafeInteger(done) || !Number.isSafeInteger(total) || done < 0 || total < 1) return;
  if (total === 1) {
    status("Adding 1 song…");
    return;
  }
  const current = Math.min(done + 1, total);
  status("Adding " + countFormat.format(current) + " of " + countFormat.format(total) + " songs…");
}

// ---------------------------------------------------------------------------------------------
// Removing songs

function dropID(ids, id) {
  return ids.filter((item) => item !== id);
}

function removeFromPlaylist(song, playlist) {
  playlist.tracks = dropID(playlist.tracks, song.id);
  discardUnusedStreams();
  savePreferences();
  renderTracks();
  renderHome();
  status("Removed from " + playlist.name + ".");
}

function confirmRemoval(song) {
  removing = song;
  el("remove-message").textContent = isCatalogueSong(song) ? removeSavedSongMessage : removeLibraryTrackMessage;
  openDialog("remove-confirm");
}

// Nothing of a removed track may stay loaded: its file is gone.
function stopPlaying() {
  audio.pause();
  selected = null;
  audio.removeAttribute("src");
  audio.load();
  renderDeck();
}

async function removeSong() {
  const song = removing;
  if (!song) return;
  const button = el("remove-track");
  button.disabled = true;
  try {
    const libraryTrack = !isCatalogueSong(song);
    if (libraryTrack) await bridge().Remove(song.id);
    if (libraryTrack && selected && selected.id === song.id) stopPlaying();
    for (const list of lists) list.tracks = dropID(list.tracks, song.id);
    if (libraryTrack) {
      queue = dropID(queue, song.id);
      originalOrder = dropID(originalOrder, song.id);
    }
    discardUnusedStreams();
    await refresh();
    renderDeck();
    savePreferences();
    el("remove-confirm").close();
  } catch (error) {
    status(removeFailedMessage);
  } finally {
    button.disabled = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring

el("add-music").addEventListener("click", importMusic);
el("search").addEventListener("input", () => {
  showTopOfView();
  showView(currentView);
  renderTracks();
  searchCatalogue();
});
el("play-list").addEventListener("click", () => {
  const songs = visibleTracks();
  if (songs.length > 0) playSelection(songs[0], songs);
});
el("remove-track").addEventListener("click", removeSong);
if (window.orlune && typeof window.orlune.on === "function") window.orlune.on("orlune:import", showImportProgress);
