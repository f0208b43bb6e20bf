"use strict";

// Boot: draw from local data first, then ask the back end.

async function start() {
  if (window.orlune && typeof window.orlune.on === "function") {
    window.orlune.on("orlune:notch", handleFloatingAction);
  }
  applyAppearance(false);
  homeSongs = readHomeCache();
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
    await refresh();
    if (selected) return;
    await restore();
  } catch (error) {
    status(libraryFailedMessage);
  }
}

start();
