"use strict";

// Library list (the whole library; searching narrows it by plain words)

function fold(text) {
  if (!text) return "";
  return String(text).normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();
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

// ---------------------------------------------------------------------------------------------
// Wiring

el("add-music").addEventListener("click", importMusic);
el("search").addEventListener("input", () => {
  showView(currentView);
  renderTracks();
  searchCatalogue();
});
