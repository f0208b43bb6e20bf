"use strict";

// Playlists: named lists of song ids, kept with the preferences; the selector, the editor that
// creates one, and the picker that adds the selected song.

let playlistSeed = null;

// Three random 32-bit numbers in base 36, e.g. "1x3k9f-8a0c2-zz41p".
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

// A catalogue song held by a playlist is kept (and saved) with the page's catalogue songs.
function addToPlaylist(list, song) {
  if (isCatalogueSong(song)) onlineTracks.set(song.id, song);
  list.tracks.push(song.id);
}

function openEditor(seed) {
  playlistSeed = seed;
  openDialog("playlist-editor");
}

function createPlaylist(event) {
  event.preventDefault();
  const name = el("playlist-name").value.trim();
  if (name === "") return;
  const list = {id: playlistID(), name, tracks: []};
  const seed = playlistSeed;
  if (seed) addToPlaylist(list, seed);
  lists.push(list);
  activeList = list.id;
  el("playlist-filter").value = "";
  el("playlist-name").value = "";
  el("playlist-editor").close();
  if (seed) status("Added to " + name + ".");
  playlistSeed = null;
  savePreferences();
  renderLists();
  renderTracks();
  renderHome();
}

function pickerButton(text, className) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = className;
  button.textContent = text;
  return button;
}

// The song is fixed now: if playback moves on while the picker is open, this song is added.
function playlistPicker() {
  const song = selected;
  if (!song) return;
  const create = pickerButton("New playlist", "primary");
  create.addEventListener("click", () => {
    el("playlist-picker").close();
    openEditor(song);
  });
  const choices = lists.map((list) => {
    const button = pickerButton(list.name, "quiet");
    button.disabled = list.tracks.includes(song.id);
    button.addEventListener("click", () => {
      addToPlaylist(list, song);
      savePreferences();
      renderTracks();
      renderHome();
      el("playlist-picker").close();
      status("Added to " + list.name + ".");
    });
    return button;
  });
  el("playlist-options").replaceChildren(create, ...choices);
  openDialog("playlist-picker");
}

// ---------------------------------------------------------------------------------------------
// Wiring

el("playlists").addEventListener("change", () => {
  activeList = el("playlists").value;
  el("playlist-filter").value = "";
  renderTracks();
});
el("playlist-filter").addEventListener("input", renderTracks);
el("new-playlist").addEventListener("click", () => openEditor(null));
el("playlist-form").addEventListener("submit", createPlaylist);
el("save-to-playlist").addEventListener("click", playlistPicker);
