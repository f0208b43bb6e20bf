"use strict";

// Common helpers: element building, icons, the status line, the bridge, views and navigation,
// dialogs. Loaded first, after the backdrop.
//
// Shared state: reads appearance, dialogAnimations, easeOut (storage.js); writes currentView.
// Offers: el, icon, iconElement, setIcon, status, bridge, mediaBase, motionReduced, cover,
//   isCatalogueSong, songDetail, searchActive, showView, navigate, openDialog, focusSearch,
//   afterNextFrame and the build settings catalogueBase, audiusBase, catalogueSource.
// Calls: renderTracks (library.js), searchCatalogue (catalogue.js), only once every script is
//   loaded.

// Build settings (filled in when the page is embedded).
const catalogueBase = "@ORLUNE_CATALOGUE_BASE@";
const audiusBase = "@ORLUNE_AUDIUS_BASE@";
const catalogueSource = "@ORLUNE_CATALOGUE_SOURCE@"; // "audius" or "service"

// ---------------------------------------------------------------------------------------------
// Icons: outlines on a 24-unit grid; the style sheet strokes them.

const paths = {
  home: "M4 10.5 12 4l8 6.5V20h-5.5v-5.5h-5V20H4z",
  search: "M10.5 4a6.5 6.5 0 1 1 0 13a6.5 6.5 0 1 1 0-13zM15.3 15.3 20 20",
  library: "M5 4.5v15M9 4.5v15M12.8 5.6l3.8-1.2 4.6 14.4-3.8 1.2z",
  appearance:
    "M4 8h3.3M11.7 8H20M4 16h8.3M16.7 16H20M9.5 5.8a2.2 2.2 0 1 1 0 4.4a2.2 2.2 0 1 1 0-4.4zM14.5 13.8a2.2 2.2 0 1 1 0 4.4a2.2 2.2 0 1 1 0-4.4z",
  queue: "M4 6h16M4 10.5h16M4 15h7M4 19.5h7M15 14v6.5l5-3.25z",
  note:
    "M9 17.5V6l11-2.5V15M9 9.5l11-2.5M9 17.5a2.5 2.5 0 1 1-5 0a2.5 2.5 0 1 1 5 0zM20 15a2.5 2.5 0 1 1-5 0a2.5 2.5 0 1 1 5 0z",
  play: "M8 5.5v13l10.5-6.5z",
  pause: "M7 5h3.5v14H7zM13.5 5H17v14h-3.5z",
  previous: "M6 5.5v13M18.5 5.5v13L8.5 12z",
  next: "M18 5.5v13M5.5 5.5v13l10-6.5z",
  shuffle: "M4 7h3c5 0 5 10 10 10h3M4 17h3c5 0 5-10 10-10h3M17.5 4.5 20 7l-2.5 2.5M17.5 14.5 20 17l-2.5 2.5",
  repeat: "M17 3.5 20 6.5l-3 3M20 6.5H8.5A4.5 4.5 0 0 0 4 11v1M7 20.5 4 17.5l3-3M4 17.5h11.5A4.5 4.5 0 0 0 20 13v-1",
  add: "M12 5v14M5 12h14",
  trash: "M4 7h16M9.5 7V4.5h5V7M6 7l1.1 13h9.8L18 7M10 11v5.5M14 11v5.5",
};

// ---------------------------------------------------------------------------------------------
// Functions every part of the page uses

function el(id) {
  return document.getElementById(id);
}

function icon(name) {
  return '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="' + paths[name] + '"/></svg>';
}

// Parsed once: list rows clone their icons instead of parsing markup for every row.
const iconTemplates = new Map();

function iconElement(name) {
  if (!iconTemplates.has(name)) {
    const template = document.createElement("template");
    template.innerHTML = icon(name);
    iconTemplates.set(name, template.content.firstChild);
  }
  return iconTemplates.get(name).cloneNode(true);
}

function setIcon(id, name) {
  el(id).innerHTML = icon(name);
}

function status(message) {
  el("status").textContent = message;
}

// The shell's bound back-end methods, or nothing when the page runs outside the shell.
function bridge() {
  return (window.orlune && window.orlune.desktop) || undefined;
}

// Resolves once the next frame has been drawn and the tasks queued with it have run.
function afterNextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

function mediaBase() {
  return (window.orlune && window.orlune.mediaBase) || "";
}

function keyboardMode() {
  return document.documentElement.getAttribute("data-keyboard") === "true";
}

function motionReduced() {
  return (
    appearance.reduce === true ||
    keyboardMode() ||
    (typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches)
  );
}

// The cover of a song for every list and the deck: the local cover for a library track with
// art, else the catalogue cover and its mirrors (https only), falling through to the next address
// when one fails and finally to the note icon.
function cover(song, small = false) {
  const block = document.createElement("span");
  block.className = small ? "cover small" : "cover";
  block.setAttribute("aria-hidden", "true");
  const mirrors = song && Array.isArray(song.mirrors) ? song.mirrors : [];
  if (!song || (!song.art && !song.cover && mirrors.length === 0)) {
    block.append(iconElement("note"));
    return block;
  }
  const candidates = song.art
    ? [mediaBase() + "/local/cover/" + encodeURIComponent(song.id)]
    : [song.cover, ...mirrors].filter((address) => typeof address === "string" && address.startsWith("https://"));
  const image = document.createElement("img");
  image.alt = "";
  image.loading = small ? "lazy" : "eager";
  const next = () => {
    if (candidates.length > 0) image.src = candidates.shift();
    else block.replaceChildren(iconElement("note"));
  };
  image.addEventListener("error", next);
  block.append(image);
  next();
  return block;
}

// A catalogue song streams from its own address; library tracks have none.
function isCatalogueSong(song) {
  return typeof song.stream === "string" && song.stream !== "";
}

function songDetail(song) {
  return [song.artist, song.album].filter((part) => part).join(" · ");
}

// ---------------------------------------------------------------------------------------------
// Views and dialogs

function searchActive() {
  return el("search").value.trim() !== "";
}

function showView(view) {
  currentView = view;
  const searching = searchActive();
  el("home-view").hidden = view !== "home" || searching;
  el("library-view").hidden = view !== "library" && !searching;
  el("nav-home").setAttribute("aria-pressed", String(view === "home" && !searching));
  el("nav-library").setAttribute("aria-pressed", String(view === "library" && !searching));
  el("nav-search").setAttribute("aria-pressed", String(searching));
  for (const block of el("library-view").querySelectorAll(".library-actions, .listing-tools")) {
    block.hidden = searching;
  }
}

function navigate(view) {
  el("search").value = "";
  showView(view);
  renderTracks();
  searchCatalogue();
}

function openDialog(id) {
  const dialog = el(id);
  if (dialog.open) return;
  dialog.showModal();
  if (motionReduced() || typeof dialog.animate !== "function") return;
  const previous = dialogAnimations.get(dialog);
  if (previous) previous.cancel();
  dialogAnimations.set(
    dialog,
    dialog.animate(
      [
        {opacity: 0, transform: "translateY(6px) scale(.98)"},
        {opacity: 1, transform: "translateY(0) scale(1)"},
      ],
      {duration: 180, easing: easeOut},
    ),
  );
}

function focusSearch() {
  const field = el("search");
  field.focus();
  field.select();
}

// ---------------------------------------------------------------------------------------------
// Wiring shared by every view

const iconOf = {
  previous: "previous",
  next: "next",
  shuffle: "shuffle",
  repeat: "repeat",
  play: "play",
  "save-to-playlist": "add",
  "nav-home": "home",
  "nav-search": "search",
  "nav-library": "library",
  appearance: "appearance",
  "show-queue": "queue",
};
for (const [id, name] of Object.entries(iconOf)) setIcon(id, name);
el("art").innerHTML = icon("note");

el("nav-home").addEventListener("click", () => navigate("home"));
el("nav-library").addEventListener("click", () => navigate("library"));
el("open-library").addEventListener("click", () => navigate("library"));
document.querySelector(".brand").addEventListener("click", (event) => {
  event.preventDefault();
  navigate("home");
});
el("nav-search").addEventListener("click", focusSearch);
el("appearance").addEventListener("click", () => openDialog("settings"));
for (const button of document.querySelectorAll("[data-cancel]")) {
  button.addEventListener("click", () => el(button.dataset.cancel).close());
}
