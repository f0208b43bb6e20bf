"use strict";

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

async function restore() {}

// ---------------------------------------------------------------------------------------------
// Wiring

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
