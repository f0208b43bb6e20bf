"use strict";

// Playback: one audio element, the play queue with shuffle and repeat, the deck, the queue
// dialog, the system media controls and the restore of the last song at start.
//
// Shared state: reads audio, saved, savedPosition, lists, tracks, homeSongs;
//   writes selected, queue, originalOrder, shuffle, repeat, pendingSeek, lastStoredTime,
//   onlineTracks (the catalogue songs still in use).
// Offers: songForID, playSelection, play, step, renderDeck, discardUnusedStreams, restore.
// Calls: common.js (el, setIcon, status, mediaBase, motionReduced, cover, isCatalogueSong,
//   songDetail, openDialog), savePreferences, savePosition, storedMember (storage.js),
//   localTrack (library.js), updateFloatingPlayer (shortcuts.js).

// "Previous" further into a song than this restarts it instead of going back.
const restartAfterSeconds = 3;
// The audio element's ready state from which it can play ahead (HAVE_FUTURE_DATA).
const canPlayAhead = 3;
const artworkFade = {duration: 180, easing: easeOut};

const loadFailedMessage = {
  stream: "This stream couldn’t load. Check your connection, then press Play to retry.",
  track: "This audio couldn’t load. Try adding the file again.",
};
const playFailedMessage = {
  stream: "This stream couldn’t play. Check your connection and try again.",
  track: "This audio couldn’t play. Try an MP3, M4A or WAV file.",
};

let playbackFailed = false;
let artworkAnimation = null;
// The song whose cover the deck shows, so that a redraw for the same song keeps its picture.
let deckCoverSong;

// ---------------------------------------------------------------------------------------------
// Songs and the queue

function songKind(song) {
  return isCatalogueSong(song) ? "stream" : "track";
}

function sourceAddress(song) {
  return isCatalogueSong(song) ? song.stream : mediaBase() + "/local/track/" + encodeURIComponent(song.id);
}

function songForID(id) {
  return localTrack(id) || onlineTracks.get(id) || null;
}

// Keeps only the catalogue songs that the queue or a playlist still refers to.
function discardUnusedStreams() {
  const used = new Set(queue);
  for (const list of lists) for (const id of list.tracks) used.add(id);
  for (const id of Array.from(onlineTracks.keys())) {
    if (!used.has(id)) onlineTracks.delete(id);
  }
}

// Fisher–Yates, from the last position down; the input list is left as it was.
function shuffleOrder(ids) {
  const order = ids.slice();
  for (let end = order.length - 1; end >= 1; end--) {
    const index = Math.floor(Math.random() * (end + 1));
    [order[end], order[index]] = [order[index], order[end]];
  }
  return order;
}

function playSelection(song, songs) {
  for (const item of songs) if (isCatalogueSong(item)) onlineTracks.set(item.id, item);
  originalOrder = songs.map((item) => item.id);
  queue = shuffle
    ? [song.id, ...shuffleOrder(originalOrder.filter((id) => id !== song.id))]
    : originalOrder.slice();
  discardUnusedStreams();
  choose(song, true);
  savePreferences();
}

// Reorders only what is still to come; songs already played never come back into it.
function toggleShuffle() {
  shuffle = !shuffle;
  const position = selected ? queue.indexOf(selected.id) : -1;
  if (position !== -1) {
    const upcoming = queue.slice(position + 1);
    let reordered;
    if (shuffle) {
      reordered = shuffleOrder(upcoming);
    } else {
      const pending = new Set(upcoming);
      reordered = originalOrder.filter((id) => pending.has(id));
    }
    queue = [...queue.slice(0, position + 1), ...reordered];
  }
  renderDeck();
  savePreferences();
}

function toggleRepeat() {
  repeat = !repeat;
  renderDeck();
  savePreferences();
}

// ---------------------------------------------------------------------------------------------
// Choosing, playing and stepping

function choose(song, start, resume = 0) {
  const changed = !selected || selected.id !== song.id;
  playbackFailed = false;
  if (changed) {
    selected = song;
    pendingSeek = Number.isFinite(resume) ? Math.max(0, resume) : 0;
    lastStoredTime = -1;
    audio.src = sourceAddress(song);
  }
  status("");
  renderDeck();
  if (changed) fadeInArtwork();
  updateMediaSession();
  if (changed) savePosition(pendingSeek);
  if (start) play();
}

function fadeInArtwork() {
  const art = el("art");
  if (motionReduced() || typeof art.animate !== "function") return;
  if (artworkAnimation) artworkAnimation.cancel();
  artworkAnimation = art.animate([{opacity: 0.5}, {opacity: 1}], artworkFade);
}

async function play() {
  const song = selected;
  if (!song) return;
  if (playbackFailed || audio.error) {
    // Retry from where playback stopped: the reload starts the element at 0.
    status("");
    pendingSeek = pendingSeek || audio.currentTime || 0;
    audio.load();
  }
  playbackFailed = false;
  try {
    await audio.play();
  } catch (error) {
    // Aborts come from a newer source or a pause; a late answer for an earlier song is stale.
    if (selected !== song || (error && error.name === "AbortError")) return;
    playbackFailed = true;
    updatePlaybackStatus();
    // A refusal because the source failed to load keeps the load message, which says more.
    if (!audio.error) status(playFailedMessage[songKind(song)]);
  }
}

function restartSong() {
  audio.currentTime = 0;
}

function step(direction, ended = false) {
  if (!selected) return;
  const position = queue.indexOf(selected.id);
  if (position === -1) return;
  if (direction < 0 && audio.currentTime > restartAfterSeconds) {
    restartSong();
    return;
  }
  let target = position + direction;
  if (target < 0 || target >= queue.length) {
    if (!repeat && ended) return;
    target = (target + queue.length) % queue.length;
  }
  const song = songForID(queue[target]);
  if (!song) return;
  if (song.id === selected.id) restartSong();
  choose(song, true);
}

// ---------------------------------------------------------------------------------------------
// The deck

function renderDeck() {
  if (selected !== deckCoverSong) {
    el("art").replaceChildren(cover(selected));
    deckCoverSong = selected;
  }
  const title = el("track-title");
  title.textContent = selected ? selected.title : "Choose a song";
  title.title = selected ? selected.title : "";
  const artist = el("track-artist");
  artist.textContent = selected ? songDetail(selected) : "";
  artist.title = artist.textContent;
  for (const id of ["play", "previous", "next", "save-to-playlist"]) el(id).disabled = !selected;
  el("shuffle").setAttribute("aria-pressed", String(shuffle));
  el("repeat").setAttribute("aria-pressed", String(repeat));
  for (const item of document.querySelectorAll("[data-track]")) {
    item.classList.toggle("is-current", Boolean(selected) && item.dataset.track === selected.id);
  }
  el("show-queue").disabled = queue.length === 0;
  if (el("queue-dialog").open) renderQueue();
  updatePlaybackStatus();
  renderTime();
  updateFloatingPlayer();
}

function renderPlayButton() {
  const label = audio.paused ? "Play" : "Pause";
  const button = el("play");
  setIcon("play", audio.paused ? "play" : "pause");
  button.setAttribute("aria-label", label);
  button.title = label;
}

function finiteDuration() {
  return Number.isFinite(audio.duration) ? audio.duration : 0;
}

function formatTime(value) {
  const seconds = Number.isFinite(value) ? Math.max(0, Math.trunc(value)) : 0;
  return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0");
}

// Called several times a second while playing: an element is written only when what it shows
// changes, so that a playing song does not repaint the deck for nothing. Each frame is painted
// on the processor when there is no GL, so the knob moves only as the shown second turns, and
// then only if it moves by a pixel or more: the texts and the knob go to the screen in one
// frame a second, not two or three.
function renderTime() {
  const duration = finiteDuration();
  const current = Number.isNaN(audio.currentTime) ? 0 : audio.currentTime;
  const currentText = formatTime(current);
  const endText = formatTime(duration);
  const seek = el("seek");
  setIfChanged(seek, "disabled", duration <= 0);
  setIfChanged(seek, "max", String(duration > 0 ? duration : 1));
  const secondTurned = el("current-time").textContent !== currentText;
  const secondsPerPixel = (duration > 0 ? duration : 1) / Math.max(1, seek.clientWidth);
  const knobMoves = Math.abs(Number(seek.value) - current) >= secondsPerPixel;
  if (current === 0 || (secondTurned && knobMoves)) seek.value = String(current);
  const text = currentText + " of " + endText;
  if (seek.getAttribute("aria-valuetext") !== text) seek.setAttribute("aria-valuetext", text);
  setIfChanged(el("current-time"), "textContent", currentText);
  setIfChanged(el("end-time"), "textContent", endText);
}

function setIfChanged(element, property, value) {
  if (element[property] !== value) element[property] = value;
}

function loadingAhead() {
  return !audio.paused && audio.readyState < canPlayAhead;
}

function playbackStatusText() {
  if (!selected) return "Choose a song to start listening.";
  if (playbackFailed) return "Playback unavailable. Press Play to retry.";
  if (loadingAhead()) return "Loading audio…";
  if (audio.ended) return "Finished";
  if (audio.paused) return "Paused";
  return isCatalogueSong(selected) ? "Streaming" : "Playing from this computer";
}

function updatePlaybackStatus() {
  const line = el("playback-status");
  line.textContent = playbackStatusText();
  if (playbackFailed) line.setAttribute("data-urgent", "true");
  else line.removeAttribute("data-urgent");
  el("play").setAttribute("aria-busy", String(Boolean(selected) && loadingAhead() && !playbackFailed));
}

// ---------------------------------------------------------------------------------------------
// System media controls

// Other programs on the desktop show this picture, so a library cover is given at the media
// server's address, which they can open, rather than at the page's own.
function mediaArtwork(song) {
  if (song.art) return new URL(mediaBase() + "/local/cover/" + encodeURIComponent(song.id), location.href).href;
  return typeof song.cover === "string" ? song.cover : "";
}

function updateMediaSession() {
  if (!("mediaSession" in navigator)) return;
  try {
    navigator.mediaSession.playbackState = !selected ? "none" : audio.paused ? "paused" : "playing";
    if (!selected || typeof MediaMetadata !== "function") return;
    const artwork = mediaArtwork(selected);
    navigator.mediaSession.metadata = new MediaMetadata({
      title: selected.title,
      artist: selected.artist,
      album: selected.album || "",
      artwork: artwork ? [{src: artwork}] : [],
    });
  } catch (error) {
    // The desktop's media controls are a convenience; playback goes on without them.
  }
}

const mediaActions = {
  play: () => {
    if (selected) play();
  },
  pause: () => audio.pause(),
  previoustrack: () => step(-1),
  nexttrack: () => step(1),
  seekto: (details) => {
    const duration = audio.duration;
    if (!Number.isFinite(duration) || !Number.isFinite(details.seekTime)) return;
    audio.currentTime = Math.min(duration, Math.max(0, details.seekTime));
  },
};

function registerMediaActions() {
  if (!("mediaSession" in navigator)) return;
  for (const [action, handler] of Object.entries(mediaActions)) {
    try {
      navigator.mediaSession.setActionHandler(action, handler);
    } catch (error) {
      // This platform does not offer that action.
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The queue dialog

function queueRow(song) {
  const row = document.createElement("button");
  row.type = "button";
  row.className = "queue-song";
  if (selected && song.id === selected.id) row.setAttribute("aria-current", "true");
  const title = document.createElement("strong");
  title.textContent = song.title;
  const artist = document.createElement("small");
  artist.textContent = song.artist;
  row.append(cover(song, true), title, artist);
  row.addEventListener("click", () => {
    el("queue-dialog").close();
    choose(song, true);
  });
  return row;
}

function renderQueue() {
  const rows = [];
  for (const id of queue) {
    const song = songForID(id);
    if (song) rows.push(queueRow(song));
  }
  el("queue-tracks").replaceChildren(...rows);
}

// ---------------------------------------------------------------------------------------------
// Restoring the last run's song at start

function restoredQueue(song, fallback) {
  const stored = storedMember(saved, "queue");
  const ids = Array.isArray(stored) ? stored : fallback.map((item) => item.id);
  const kept = ids.filter((id) => typeof id === "string" && songForID(id));
  if (!kept.includes(song.id)) kept.unshift(song.id);
  return kept;
}

// The stored unshuffled order, cut down to the queue's ids (each once), completed by the queue.
function restoredOrder(restored) {
  const stored = storedMember(saved, "originalOrder");
  const inQueue = new Set(restored);
  const placed = new Set();
  for (const id of [...(Array.isArray(stored) ? stored : restored), ...restored]) {
    if (inQueue.has(id)) placed.add(id);
  }
  return Array.from(placed);
}

// lastHome: the home list the last run left, which its saved queue refers to; a fresh one may
// have arrived since, and serves only when the last one lacks the song.
async function restore(lastHome) {
  const id = storedMember(saved, "selected");
  if (typeof id !== "string") return;
  const home = lastHome.some((item) => item.id === id) ? lastHome : homeSongs;
  const song = songForID(id) || home.find((item) => item.id === id);
  if (!song) return;
  const catalogue = isCatalogueSong(song);
  if (catalogue && !onlineTracks.has(song.id)) {
    for (const item of home) onlineTracks.set(item.id, item);
  }
  queue = restoredQueue(song, catalogue ? home : tracks);
  originalOrder = restoredOrder(queue);
  const resume =
    storedMember(savedPosition, "id") === song.id
      ? storedMember(savedPosition, "position")
      : storedMember(saved, "position");
  choose(song, false, resume);
  discardUnusedStreams();
}

// ---------------------------------------------------------------------------------------------
// Wiring

el("play").addEventListener("click", () => {
  if (audio.paused) play();
  else audio.pause();
});
el("previous").addEventListener("click", () => step(-1));
el("next").addEventListener("click", () => step(1));
el("shuffle").addEventListener("click", toggleShuffle);
el("repeat").addEventListener("click", toggleRepeat);
el("seek").addEventListener("input", () => {
  if (Number.isFinite(audio.duration)) audio.currentTime = Number(el("seek").value);
});
el("volume").addEventListener("input", () => {
  audio.volume = Number(el("volume").value);
  savePreferences();
});
el("show-queue").addEventListener("click", () => {
  renderQueue();
  openDialog("queue-dialog");
});

for (const name of ["play", "pause", "ended"]) {
  audio.addEventListener(name, () => {
    renderPlayButton();
    if (name === "ended") step(1, true);
    updatePlaybackStatus();
    updateMediaSession();
    updateFloatingPlayer();
    savePreferences();
  });
}
audio.addEventListener("loadedmetadata", () => {
  if (pendingSeek > 0) {
    const duration = audio.duration;
    audio.currentTime = Number.isFinite(duration) && duration > 0 ? Math.min(pendingSeek, duration) : pendingSeek;
    pendingSeek = 0;
  }
  renderTime();
});
for (const name of ["loadstart", "waiting", "playing", "canplay", "emptied", "stalled"]) {
  audio.addEventListener(name, updatePlaybackStatus);
}
audio.addEventListener("error", () => {
  if (!selected) return;
  playbackFailed = true;
  updatePlaybackStatus();
  status(loadFailedMessage[songKind(selected)]);
});
audio.addEventListener("timeupdate", () => {
  renderTime();
  if (!selected || pendingSeek !== 0) return;
  if (Math.trunc(audio.currentTime) !== lastStoredTime) savePosition(audio.currentTime);
});
window.addEventListener("pagehide", () => savePosition());

registerMediaActions();
