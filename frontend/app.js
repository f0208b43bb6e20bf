"use strict";

const catalogueBase = "@ORLUNE_CATALOGUE_BASE@";

function bridge() {
  return window.orlune && window.orlune.desktop;
}

function mediaAddress(kind, id) {
  const base = (window.orlune && window.orlune.mediaBase) || "";
  return base + "/local/" + kind + "/" + encodeURIComponent(id);
}

async function start() {
  const desktop = bridge();
  if (!desktop) return;
  const list = document.getElementById("tracks");
  try {
    const tracks = await desktop.Library();
    const rows = tracks.map((track) => {
      const row = document.createElement("button");
      row.type = "button";
      row.textContent = track.title || "Untitled";
      row.addEventListener("click", () => {
        const audio = document.getElementById("audio");
        audio.src = mediaAddress("track", track.id);
        audio.play();
      });
      return row;
    });
    list.replaceChildren(...rows);
  } catch (error) {
    document.getElementById("status").textContent = "Orlune could not load the music library.";
  }
}

start();
