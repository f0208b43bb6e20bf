"use strict";

// Playlists: the selector of the library view, the editor that creates a playlist and the
// picker that adds the deck's song to one. Playlists hold song ids only, so every catalogue
// song a playlist names is kept in onlineTracks and saved with it.
//
// Shared state: reads selected, tracks; writes lists, activeList, onlineTracks.
// Offers: renderLists.
// Calls: common.js (el, status, isCatalogueSong, openDialog), savePreferences (storage.js),
//   renderTracks (library.js), renderHome (catalogue.js).

// The song that a playlist created from the picker starts with.
let playlistSeed = null;

// Three unsigned 32-bit numbers from the cryptographic source, each in base 36, joined by "-".
function playlistID() {
  return Array.from(crypto.getRandomValues(new Uint32Array(3)), (part) => part.toString(36)).join("-");
}

// The playlist selector: "All tracks", then every playlist in creation order.
function renderLists() {
  const options = [new Option("All tracks", "")];
  for (const list of lists) options.push(new Option(list.name, list.id));
  el("playlists").replaceChildren(...options);
  el("playlists").value = activeList;
}

function choosePlaylist() {
  activeList = el("playlists").value;
  el("playlist-filter").value = "";
  renderTracks();
}

function openEditor(seed) {
  playlistSeed = seed;
  openDialog("playlist-editor");
  el("playlist-name").focus();
}

// A playlist refers to its songs by id; a catalogue song must stay known to be listed again.
function keepSong(song) {
  if (isCatalogueSong(song)) onlineTracks.set(song.id, song);
}

function playlistsChanged() {
  savePreferences();
  renderTracks();
  renderHome();
}

function createPlaylist(event) {
  event.preventDefault();
  const name = el("playlist-name").value.trim();
  if (name === "") return;
  const seed = playlistSeed;
  const playlist = {id: playlistID(), name, tracks: []};
  if (seed) {
    playlist.tracks.push(seed.id);
    keepSong(seed);
  }
  lists.push(playlist);
  activeList = playlist.id;
  el("playlist-filter").value = "";
  el("playlist-name").value = "";
  el("playlist-editor").close();
  if (seed) status("Added to " + name + ".");
  playlistSeed = null;
  renderLists();
  playlistsChanged();
}

function addToPlaylist(song, playlist) {
  keepSong(song);
  playlist.tracks.push(song.id);
  el("playlist-picker").close();
  // Reported before saving, so that a failed save's message is the one that stays.
  status("Added to " + playlist.name + ".");
  playlistsChanged();
}

function pickerButton(label, className, action) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = label;
  button.addEventListener("click", action);
  return button;
}

// The song is taken as the picker opens: playback moving on meanwhile changes nothing.
function playlistPicker() {
  const song = selected;
  if (!song) return;
  const buttons = [
    pickerButton("New playlist", "primary", () => {
      el("playlist-picker").close();
      openEditor(song);
    }),
  ];
  for (const playlist of lists) {
    const button = pickerButton(playlist.name, "quiet", () => addToPlaylist(song, playlist));
    button.disabled = playlist.tracks.includes(song.id);
    buttons.push(button);
  }
  el("playlist-options").replaceChildren(...buttons);
  openDialog("playlist-picker");
}

el("playlists").addEventListener("change", choosePlaylist);
el("playlist-filter").addEventListener("input", () => renderTracks());
el("new-playlist").addEventListener("click", () => openEditor(null));
el("playlist-form").addEventListener("submit", createPlaylist);
el("save-to-playlist").addEventListener("click", playlistPicker);
