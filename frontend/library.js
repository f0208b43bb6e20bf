"use strict";

// Library and search views: the library list, one playlist, typo-tolerant search, "Add music"
// and removing songs.
//
// Shared state: reads audio, saved, onlineTracks, activeList, currentView; writes tracks,
//   localTracks, selected, queue, originalOrder, lists (a playlist's songs on removal).
// Offers: renderTracks, refresh, localTrack, librarySongs, fold.
// Calls: common.js (el, icon, iconElement, status, bridge, cover, isCatalogueSong, songDetail,
//   searchActive, showView, openDialog, afterNextFrame), isRecord, savePreferences (storage.js),
//   songForID, discardUnusedStreams, playSelection, play, renderDeck (playback.js), renderHome,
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

const asciiOnly = /^[\u0000-\u007f]*$/;

// The comparison form of a text: accents taken off, lower case in any locale.
function fold(text) {
  if (typeof text !== "string" || text === "") return "";
  // Plain ASCII has nothing to decompose or take off: most texts skip two copies of themselves.
  if (asciiOnly.test(text)) return text.toLowerCase();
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
// A word is looked up where it lies in its song's text, and cut out only when it is new: a string
// for each word of a large library, even one soon collected, left the page holding tens of
// megabytes for good.
const tokenTexts = [];
// Open addressing by the word's hash: each slot holds a word's number, or -1.
let tokenSlots = new Int32Array(1 << 12).fill(-1);
const wordPattern = /[\p{L}\p{N}]+/uy;
const gapPattern = /[^\p{L}\p{N}]+/uy;

function wordHash(text, start, end) {
  let hash = 2166136261;
  for (let at = start; at < end; at++) hash = Math.imul(hash ^ text.charCodeAt(at), 16777619);
  return hash >>> 0;
}

function isWordAt(word, text, start, end) {
  if (word.length !== end - start) return false;
  for (let at = 0; at < word.length; at++) {
    if (word.charCodeAt(at) !== text.charCodeAt(start + at)) return false;
  }
  return true;
}

// The number of the word text[start..end), given one if it is new.
function tokenNumber(text, start, end) {
  const mask = tokenSlots.length - 1;
  let slot = wordHash(text, start, end) & mask;
  for (; tokenSlots[slot] !== -1; slot = (slot + 1) & mask) {
    const number = tokenSlots[slot];
    if (isWordAt(tokenTexts[number], text, start, end)) return number;
  }
  const number = tokenTexts.length;
  tokenTexts.push(text.slice(start, end));
  tokenSlots[slot] = number;
  // Kept at most half full, so that looking a word up ends after a few slots.
  if (tokenTexts.length * 2 > tokenSlots.length) growTokenSlots();
  return number;
}

function growTokenSlots() {
  tokenSlots = new Int32Array(tokenSlots.length * 2).fill(-1);
  const mask = tokenSlots.length - 1;
  tokenTexts.forEach((word, number) => {
    let slot = wordHash(word, 0, word.length) & mask;
    while (tokenSlots[slot] !== -1) slot = (slot + 1) & mask;
    tokenSlots[slot] = number;
  });
}

// Hands the number of each word of text[start..stop) to add, in order.
function addWordNumbers(text, start, stop, add) {
  let at = start;
  while (at < stop) {
    gapPattern.lastIndex = at;
    if (gapPattern.test(text)) at = gapPattern.lastIndex;
    wordPattern.lastIndex = at;
    if (at >= stop || !wordPattern.test(text)) return;
    add(tokenNumber(text, at, wordPattern.lastIndex));
    at = wordPattern.lastIndex;
  }
}

function foldedField(song) {
  const texts = [song.title, song.artist, song.album].map(textOrEmpty);
  // Plain ASCII folds as a whole, in one copy instead of one for each text and their join.
  const joined = texts.join(" ");
  if (asciiOnly.test(joined)) return joined.toLowerCase();
  return texts.map(fold).join(" ");
}

// The library's tracks keep their texts in a few flat arrays, by place in tracks: an object and
// a typed array for each of 100,000 songs would cost the page more than the songs themselves.
// fields holds every track's folded text, each followed by a line break; a typed word never
// holds white space, so a word found in it lies within one track's text.
let searchIndex = newSearchIndex([]);

function newSearchIndex(songs) {
  return {
    songs,
    count: 0, // songs[0..count) have their texts
    fields: "",
    fieldStarts: new Uint32Array(songs.length + 1),
    tokenStarts: new Uint32Array(songs.length + 1),
    tokens: new Uint32Array(Math.max(64, songs.length * 8)),
  };
}

// Gives the first end songs of the index their texts.
function indexSongs(index, end) {
  if (end <= index.count) return;
  const {field, lengths} = stepTexts(index.songs, index.count, end);
  let tokenEnd = index.tokenStarts[index.count];
  const add = (number) => {
    if (tokenEnd === index.tokens.length) {
      const grown = new Uint32Array(index.tokens.length * 2);
      grown.set(index.tokens);
      index.tokens = grown;
    }
    index.tokens[tokenEnd++] = number;
  };
  let start = 0;
  for (let place = index.count; place < end; place++) {
    const length = lengths[place - index.count];
    addWordNumbers(field, start, start + length, add);
    index.fieldStarts[place + 1] = index.fieldStarts[place] + length + 1;
    index.tokenStarts[place + 1] = tokenEnd;
    start += length + 1;
  }
  index.fields += field;
  index.count = end;
}

// The folded texts of songs[from..end) as one string, each followed by a line break, with the
// length of each: plain ASCII is joined as it is and lowered in one piece with the step, so that
// a large library leaves a few strings per step behind instead of several per song.
function stepTexts(songs, from, end) {
  const parts = [];
  const lengths = [];
  for (let place = from; place < end; place++) {
    const song = songs[place];
    const title = textOrEmpty(song.title);
    const artist = textOrEmpty(song.artist);
    const album = textOrEmpty(song.album);
    if (asciiOnly.test(title) && asciiOnly.test(artist) && asciiOnly.test(album)) {
      parts.push(title, " ", artist, " ", album, "\n");
      lengths.push(title.length + artist.length + album.length + 2);
    } else {
      const field = foldedField(song);
      parts.push(field, "\n");
      lengths.push(field.length);
    }
  }
  // Lower case leaves plain ASCII as long as it was, and folded texts are in lower case already.
  return {field: parts.join("").toLowerCase(), lengths};
}

function textOrEmpty(text) {
  return typeof text === "string" ? text : "";
}

// The index of the library's tracks, with texts for the first count of them.
function trackSearchIndex(count) {
  if (searchIndex.songs !== tracks) searchIndex = newSearchIndex(tracks);
  indexSongs(searchIndex, count);
  return searchIndex;
}

// Songs that are not in the index (catalogue songs that playlists keep, a playlist's songs)
// keep their texts one by one.
const searchTexts = new WeakMap();

function searchText(song) {
  let text = searchTexts.get(song);
  if (!text) {
    const field = foldedField(song);
    const numbers = [];
    addWordNumbers(field, 0, field.length, (number) => numbers.push(number));
    text = {field, tokens: Uint32Array.from(numbers)};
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

function prepareSearchTexts(songs) {
  if (songs !== tracks) return;
  const index = trackSearchIndex(0);
  indexSongs(index, Math.min(songs.length, index.count + songsFoldedPerStep));
  if (index.count < songs.length) setTimeout(() => prepareSearchTexts(songs), 0);
  else setTimeout(() => warmUpSearch(songs), 0);
}

// Whether every track has its search text (the page's benchmark waits for it).
function searchTextsReady() {
  return searchIndex.songs === tracks && searchIndex.count === tracks.length;
}

function warmUpSearch(songs) {
  if (songs !== tracks || songs.length === 0) return;
  // A word of the library (a hit for some songs) and the same word typed with two letters
  // swapped, which only the typing-error rule finds.
  const word = tokenTexts.find((token) => token.length >= shortestFuzzyWord) || "song";
  const swapped = word[1] + word[0] + word.slice(2);
  const part = songs.slice(0, warmUpSongs);
  for (let round = 0; round < warmUpSearches; round++) {
    matchingSongs(part, [word], part.length);
    matchingSongs(part, [swapped], part.length);
  }
}

// The places of the index's first count tracks whose text holds word, as a table of flags.
function fieldHits(index, word, count) {
  const hits = new Uint8Array(count);
  const limit = index.fieldStarts[count];
  for (let at = index.fields.indexOf(word); at >= 0 && at < limit; ) {
    // The track whose text holds position at: the last whose text starts at or before it.
    let low = 0;
    let high = count - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (index.fieldStarts[middle] <= at) low = middle;
      else high = middle - 1;
    }
    hits[low] = 1;
    at = index.fields.indexOf(word, index.fieldStarts[low + 1]);
  }
  return hits;
}

// Whether a song's search text holds the typed word, or a word one typing error from it: for the
// index's tracks by place, for any other song by its own text.
function wordMatcher(word, index, indexed) {
  const unknown = 0;
  const miss = 1;
  const hit = 2;
  const verdicts = new Uint8Array(tokenTexts.length);
  // A typed word of letters and digits only can occur in a song's text only inside one of its
  // words, so each distinct word is searched once instead of every song's whole text.
  const withinWords = /^[\p{L}\p{N}]+$/u.test(word);
  const judge = (token) => (withinWords && token.includes(word)) || matchesPrefix(word, token);
  const anyToken = (tokens, from, to) => {
    for (let at = from; at < to; at++) {
      const number = tokens[at];
      if (verdicts[number] === unknown) verdicts[number] = judge(tokenTexts[number]) ? hit : miss;
      if (verdicts[number] === hit) return true;
    }
    return false;
  };
  const inFields = withinWords ? null : fieldHits(index, word, indexed);
  // Index loops: this runs for every song on every keystroke, often before the engine has
  // optimised it, and plain loops stay cheap where iterators are not.
  return (song, place) => {
    if (place < indexed) {
      if (inFields && inFields[place] === 1) return true;
      return anyToken(index.tokens, index.tokenStarts[place], index.tokenStarts[place + 1]);
    }
    const text = searchText(song);
    if (!withinWords && text.field.includes(word)) return true;
    return anyToken(text.tokens, 0, text.tokens.length);
  };
}

// The songs of selection that match every typed word; its first indexed songs are the library's
// tracks in their order.
function matchingSongs(selection, words, indexed) {
  const index = trackSearchIndex(indexed);
  // Verdict tables are sized for the words known when they are made: every text comes first.
  for (let place = indexed; place < selection.length; place++) searchText(selection[place]);
  const matchers = words.map((word) => wordMatcher(word, index, indexed));
  const found = [];
  for (let place = 0; place < selection.length; place++) {
    let matches = true;
    for (let word = 0; matches && word < matchers.length; word++) matches = matchers[word](selection[place], place);
    if (matches) found.push(selection[place]);
  }
  return found;
}

function visibleTracks() {
  const playlist = shownPlaylist();
  const selection = playlist ? playlist.tracks.map(songForID).filter((song) => song) : librarySongs();
  const words = searchWords(playlist ? el("playlist-filter").value : el("search").value);
  if (words.length === 0) return selection;
  // The library list begins with every track in order.
  return matchingSongs(selection, words, playlist ? 0 : tracks.length);
}

// ---------------------------------------------------------------------------------------------
// Drawing the view

function removeLabel(song, playlist) {
  return "Remove " + song.title + (playlist ? " from this playlist" : "");
}

// What the list shows now; the rows' buttons act on it.
let shownSongs = [];
let shownPlaylistNow = null;

// A new list fills the rows that are there with its songs instead of building rows or moving
// them, so the browser only sets new text where rows stood. While one list is shown, a row keeps
// its song: rows that leave the view go and rows for the songs coming into it are added, so a
// control never changes its song under the focus. A row's buttons act on the song it shows.
const rowSongs = new WeakMap();
const rowPlaces = new WeakMap(); // a row's place in shownSongs
let builtRows = new Map(); // place in shownSongs → its row, for the list of rowWindow

function trackRow() {
  const row = document.createElement("div");
  row.className = "track-row";
  row.setAttribute("role", "listitem");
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

// Where the row stands, told to assistive technology: only some rows exist at a time, so each
// says how long the whole list is and which song of it it is.
function placeRow(row, place) {
  rowPlaces.set(row, place);
  const position = String(place + 1);
  const size = String(shownSongs.length);
  if (row.getAttribute("aria-posinset") !== position) row.setAttribute("aria-posinset", position);
  if (row.getAttribute("aria-setsize") !== size) row.setAttribute("aria-setsize", size);
}

function fillRow(row, song, playlist, place) {
  placeRow(row, place);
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

// The row whose control has the focus, or had it when a dialog opened over the page (closing the
// dialog gives it back), and which of its two controls that is. The row stays, on its song,
// whatever part of the list is drawn; when a new list no longer holds its song, it takes the
// song that now stands at its place.
let focusedRow = null;
let focusedControl = "pick";
// The focused row went with its list's last song while a dialog was open.
let focusedRowLost = false;

function heldRow() {
  if (!focusedRow || !focusedRow.isConnected) return null;
  return focusedRow.contains(document.activeElement) || dialogOpen() ? focusedRow : null;
}

// The place in songs of the song that row shows: its occurrence nearest to the row's place (a
// playlist may hold a song twice), else the row's own place, now another song's; -1 for none.
function placeInNewList(row, songs) {
  const id = rowSongs.get(row).id;
  const from = rowPlaces.get(row);
  let found = -1;
  for (let place = 0; place < songs.length; place++) {
    if (songs[place].id === id && (found < 0 || Math.abs(place - from) < Math.abs(found - from))) found = place;
  }
  return found >= 0 ? found : Math.min(from, songs.length - 1);
}

// Puts the list's children into the order of rows without ever moving the row fixed (moving an
// element takes the focus from it): the other rows move around it.
function arrangeRows(list, rows, fixed) {
  const wanted = new Set(rows);
  for (const child of Array.from(list.children)) if (!wanted.has(child)) child.remove();
  let cursor = list.firstChild;
  for (const row of rows) {
    if (row === fixed) cursor = fixed.nextSibling;
    else if (row === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(row, cursor);
  }
}

function showRows({start, end}) {
  const sameList = rowWindow.songs === shownSongs;
  if (sameList && rowWindow.start === start && rowWindow.end === end) return;
  const list = el("tracks");
  const held = heldRow();
  const heldHadFocus = held !== null && held.contains(document.activeElement);
  const rows = new Map();
  let spare;
  if (sameList) {
    spare = [];
    for (const [place, row] of builtRows) {
      if ((place >= start && place < end) || row === held) rows.set(place, row);
      else spare.push(row);
    }
  } else {
    spare = Array.from(list.children).filter((row) => row !== held);
    const place = held ? placeInNewList(held, shownSongs) : -1;
    if (place >= 0) rows.set(place, held);
  }
  let reused = 0;
  for (let place = start; place < end; place++) {
    let row = rows.get(place);
    if (row && sameList) continue;
    if (!row) {
      row = reused < spare.length ? spare[reused++] : trackRow();
      rows.set(place, row);
    }
    fillRow(row, shownSongs[place], shownPlaylistNow, place);
  }
  let heldPlace = -1;
  for (const [place, row] of rows) if (row === held) heldPlace = place;
  const outside = heldPlace >= 0 && (heldPlace < start || heldPlace >= end);
  if (outside && !sameList) fillRow(held, shownSongs[heldPlace], shownPlaylistNow, heldPlace);
  const ordered = [];
  if (outside && heldPlace < start) ordered.push(held);
  for (let place = start; place < end; place++) ordered.push(rows.get(place));
  if (outside && heldPlace >= end) ordered.push(held);
  arrangeRows(list, ordered, heldPlace >= 0 ? held : null);
  builtRows = rows;
  rowWindow = {start, end, songs: shownSongs};
  // A held row away from the drawn ones stands at its own place in the list, out of the flow.
  for (const row of ordered) {
    const detached = row === held && outside;
    if (!detached && !row.classList.contains("is-detached")) continue;
    row.classList.toggle("is-detached", detached);
    row.style.top = detached ? heldPlace * rowHeight + "px" : "";
  }
  list.style.counterReset = "row " + start;
  list.style.paddingTop = start * rowHeight + "px";
  list.style.paddingBottom = (shownSongs.length - end) * rowHeight + "px";
  if (held && heldPlace < 0) {
    focusedRow = null;
    if (heldHadFocus) focusBesideList();
    else focusedRowLost = true;
  }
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

// ---------------------------------------------------------------------------------------------
// The list from the keyboard: Tab and Shift+Tab walk every song's two controls in list order,
// the arrow keys go to the same control of the next or previous song, Home and End to the first
// or last song; whichever song that is, its row is drawn and scrolled into view first.

function controlKind(button) {
  return button.classList.contains("pick") ? "pick" : "remove";
}

function controlOf(row, kind) {
  return kind === "pick" ? row.firstChild : row.lastChild;
}

// Scrolls the view just enough to show the row at place whole, and draws the rows around it.
function revealPlace(place) {
  const main = el("tracks").closest("main");
  const view = measureListView();
  if (!view || rowHeight === 0) return;
  const margin = parseFloat(getComputedStyle(main).scrollPaddingTop) || 0;
  const top = view.rowsTop + place * rowHeight;
  if (top - margin < view.scrollTop) main.scrollTop = top - margin;
  else if (top + rowHeight + margin > view.scrollTop + view.height) main.scrollTop = top + rowHeight + margin - view.height;
  listView = {...view, scrollTop: main.scrollTop};
  showRows(rowWindowFor(shownSongs.length, rowsBeyondView, listView));
}

function focusSong(place, kind) {
  revealPlace(place);
  const row = rowWindow.songs === shownSongs ? builtRows.get(place) : null;
  if (!row) return;
  controlOf(row, kind).focus({preventScroll: true});
  // The row that had the focus was kept while the rows around this one were drawn.
  for (const [drawn, kept] of builtRows) {
    if ((drawn < rowWindow.start || drawn >= rowWindow.end) && kept !== row) {
      kept.remove();
      builtRows.delete(drawn);
    }
  }
}

// When the list has no song left for the focus, it goes to what the view offers next to it.
function focusBesideList() {
  const next = searchActive() ? el("search") : shownPlaylistNow ? el("playlists") : el("add-music");
  next.focus();
}

// WebKitGTK names the key of Shift+Tab "Unidentified" (the toolkit calls it ISO_Left_Tab).
function tabKey(event) {
  return event.key === "Tab" || (event.key === "Unidentified" && event.code === "Tab");
}

function listKeyTarget(event, place, kind) {
  const last = shownSongs.length - 1;
  switch (tabKey(event) ? "Tab" : event.key) {
    case "Tab":
      if (event.shiftKey) return kind === "remove" ? [place, "pick"] : place > 0 ? [place - 1, "remove"] : null;
      return kind === "pick" ? [place, "remove"] : place < last ? [place + 1, "pick"] : null;
    case "ArrowDown":
      return [Math.min(place + 1, last), kind];
    case "ArrowUp":
      return [Math.max(place - 1, 0), kind];
    case "Home":
      return [0, kind];
    case "End":
      return [last, kind];
    default:
      return null;
  }
}

function handleListKey(event) {
  if (event.altKey || event.ctrlKey || event.metaKey || event.isComposing) return;
  if (event.shiftKey && !tabKey(event)) return;
  const button = event.target.closest("button");
  const row = button && button.closest(".track-row");
  if (!row || rowWindow.songs !== shownSongs) return;
  const target = listKeyTarget(event, rowPlaces.get(row), controlKind(button));
  // At either end, Tab leaves the list as it would anyway: that row is the first or last one.
  if (!target) return;
  event.preventDefault();
  focusSong(...target);
}

// Tab from before the list enters it at its first song, Shift+Tab from after it at its last,
// whichever rows happen to be drawn.
let tabDirection = 0;

function enterList(event) {
  const row = event.target.closest(".track-row");
  const button = event.target.closest("button");
  if (!row || !button) return;
  const from = event.relatedTarget;
  const fromOutside = !(from instanceof Node && el("tracks").contains(from));
  if (tabDirection !== 0 && fromOutside && rowWindow.songs === shownSongs && shownSongs.length > 0) {
    const [place, kind] = tabDirection > 0 ? [0, "pick"] : [shownSongs.length - 1, "remove"];
    if (rowPlaces.get(row) !== place || controlKind(button) !== kind) {
      focusSong(place, kind);
      return;
    }
  }
  focusedRow = row;
  focusedControl = controlKind(button);
  focusedRowLost = false;
}

// Closing a dialog gives the focus back to the list's control that opened it, on its song (or on
// the song that took its place), shown in the view.
function returnFocusToList() {
  if (focusedRow && focusedRow.isConnected && rowWindow.songs === shownSongs) {
    focusSong(rowPlaces.get(focusedRow), focusedControl);
  } else if (focusedRowLost) {
    focusBesideList();
  }
  focusedRowLost = false;
}

el("tracks").addEventListener("keydown", handleListKey);
el("tracks").addEventListener("focusin", enterList);
document.addEventListener(
  "keydown",
  (event) => {
    if (!tabKey(event)) return;
    tabDirection = event.shiftKey ? -1 : 1;
    setTimeout(() => (tabDirection = 0), 0);
  },
  true,
);
document.addEventListener("focusin", (event) => {
  const target = event.target;
  if (!(target instanceof Element) || el("tracks").contains(target) || target.closest("dialog")) return;
  focusedRow = null;
  focusedRowLost = false;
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
  localTracks = null;
  renderTracks();
  renderHome();
  prepareSearchTexts(tracks);
  afterNextFrame().then(localTrackLookup);
}

// The library's songs by id. Made when first needed, at the latest once the list has been
// drawn: for a large library it takes longer than a frame.
function localTrackLookup() {
  if (localTracks === null) {
    localTracks = new Map();
    for (const track of tracks) localTracks.set(track.id, track);
  }
  return localTracks;
}

function localTrack(id) {
  return localTrackLookup().get(id);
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

// The dialog names the song, so that a wrong one shows before anything is deleted.
function confirmRemoval(song) {
  removing = song;
  const title = document.createElement("strong");
  title.textContent = song.title;
  const named = [cover(song, true), title];
  if (song.artist) {
    const by = document.createElement("span");
    by.className = "sr";
    by.textContent = " by ";
    const artist = document.createElement("small");
    artist.textContent = song.artist;
    named.push(by, artist);
  }
  el("remove-song").replaceChildren(...named);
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
el("remove-confirm").addEventListener("close", returnFocusToList);
if (window.orlune && typeof window.orlune.on === "function") window.orlune.on("orlune:import", showImportProgress);
