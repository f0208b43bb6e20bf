"use strict";

// Boot: draw from local data first, then ask the back end. Loaded last.
//
// Shared state: reads selected; writes homeSongs (the cached home list).
// Offers: start, run once when the page is loaded.
// Calls: status, bridge, showView, afterNextFrame (common.js), readHomeCache (storage.js),
//   renderDeck, restore (playback.js), handleFloatingAction (shortcuts.js), renderTracks, refresh
//   (library.js), renderHome, refreshHome, seedHome (catalogue.js), renderLists (playlists.js),
//   applyAppearance (appearance.js).

async function start() {
  if (window.orlune && typeof window.orlune.on === "function") {
    window.orlune.on("orlune:notch", handleFloatingAction);
  }
  applyAppearance(false);
  homeSongs = readHomeCache();
  const lastHome = homeSongs;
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
    // A large library's answer keeps the shell busy for a moment as it hands it over; asked for
    // once the page's first frame is out, it does not hold that frame back.
    await afterNextFrame();
    await refresh();
    // The library's frame goes out before the last song is looked up in it.
    await afterNextFrame();
    if (selected) return;
    await restore(lastHome);
  } catch (error) {
    status(libraryFailedMessage);
  }
}

start();
