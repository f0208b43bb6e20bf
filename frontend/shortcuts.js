"use strict";

// Keyboard shortcuts, and the link to the floating player: what it shows and what its buttons do.
//
// Shared state: reads audio, appearance, selected, currentView; writes floating.
// Offers: updateFloatingPlayer, handleFloatingAction.
// Calls: common.js (el, bridge, showView, navigate, openDialog, focusSearch), savePreferences
//   (storage.js), play, step (playback.js), renderTracks (library.js), searchCatalogue
//   (catalogue.js).

const macKeyboard = /mac/i.test(String(navigator.platform || ""));
const shortcutModifier = macKeyboard ? "Meta" : "Control";
const shortcutName = macKeyboard ? "Command" : "Ctrl";

const shortcuts = [
  {id: "nav-home", key: "1", keyName: "1", label: "Home"},
  {id: "nav-library", key: "2", keyName: "2", label: "Library"},
  {id: "next", key: "ArrowRight", keyName: "Right Arrow", label: "Next song"},
  {id: "previous", key: "ArrowLeft", keyName: "Left Arrow", label: "Previous song"},
  {id: "search", key: "f", keyName: "F", label: "Search music"},
  {id: "appearance", key: ",", keyName: ",", label: "Appearance"},
];
const viewKeys = new Map([
  ["1", "home"],
  ["2", "library"],
]);
const stepKeys = new Map([
  ["ArrowRight", 1],
  ["ArrowLeft", -1],
]);
// Inputs whose keys do not edit text, so Control+arrows there may skip songs.
const nonTextInputs = new Set(["button", "checkbox", "color", "file", "image", "radio", "range", "reset", "submit"]);
const floatingButtons = new Set(["previous", "play", "next"]);

function applyShortcutLabels() {
  for (const {id, key, keyName, label} of shortcuts) {
    const element = el(id);
    element.setAttribute("aria-keyshortcuts", shortcutModifier + "+" + key);
    element.title = label + " (" + shortcutName + "+" + keyName + ")";
  }
}

// ---------------------------------------------------------------------------------------------
// Keys

function dialogOpen() {
  return document.querySelector("dialog[open]") !== null;
}

function editable(target) {
  return target.isContentEditable || target.closest('[contenteditable="true"]') !== null;
}

function inTextField(target) {
  if (!(target instanceof Element)) return false;
  if (editable(target) || target.closest("textarea, select") !== null) return true;
  const input = target.closest("input");
  return input !== null && !nonTextInputs.has(input.type);
}

function inControl(target) {
  return target instanceof Element && (editable(target) || target.closest("input, textarea, select, button") !== null);
}

function handleModifiedKey(event) {
  const {key} = event;
  if (key === "f" || key === "F") {
    if (dialogOpen()) return;
    event.preventDefault();
    focusSearch();
    return;
  }
  if (dialogOpen()) return;
  if (key === ",") {
    event.preventDefault();
    openDialog("settings");
  } else if (viewKeys.has(key)) {
    event.preventDefault();
    navigate(viewKeys.get(key));
    el("nav-" + viewKeys.get(key)).focus();
  } else if (stepKeys.has(key) && selected && !inTextField(event.target)) {
    event.preventDefault();
    step(stepKeys.get(key));
  }
}

function clearSearch(event) {
  const field = el("search");
  if (event.target !== field || field.value === "") return;
  field.value = "";
  showView(currentView);
  renderTracks();
  searchCatalogue();
}

function handleShortcut(event) {
  if (event.isComposing || event.altKey || event.shiftKey) return;
  if (event.ctrlKey || event.metaKey) {
    handleModifiedKey(event);
  } else if (event.key === " ") {
    if (inControl(event.target) || dialogOpen() || !selected) return;
    event.preventDefault();
    el("play").click();
  } else if (event.key === "Escape") {
    clearSearch(event);
  }
}

// ---------------------------------------------------------------------------------------------
// The floating player

// The floating player draws a catalogue cover from the back end's cache, which fetches https only.
function floatingArtwork(song) {
  if (!song) return "";
  const addresses = [song.cover, ...(Array.isArray(song.mirrors) ? song.mirrors : [])];
  return addresses.find((address) => typeof address === "string" && address.startsWith("https://")) || "";
}

function updateFloatingPlayer() {
  const desktop = bridge();
  if (!desktop) return;
  // A stored value of the wrong type would make the back end refuse every call.
  const state = [
    Boolean(floating.enabled),
    typeof floating.edge === "string" ? floating.edge : "",
    selected ? selected.id : "",
    selected ? selected.title : "",
    selected ? selected.artist : "",
    !audio.paused,
  ];
  let answer;
  try {
    if (typeof desktop.DisplayNotchWithArtwork === "function") {
      answer = desktop.DisplayNotchWithArtwork(...state, floatingArtwork(selected));
    } else if (typeof desktop.DisplayNotch === "function") {
      answer = desktop.DisplayNotch(...state);
    }
  } catch (error) {
    return;
  }
  // The next change sends the whole state again.
  if (answer && typeof answer.catch === "function") answer.catch(() => {});
}

function showFloatingSettings() {
  el("floating-player").checked = Boolean(floating.enabled);
  el("floating-edge").value = floating.edge;
}

function changeFloatingSettings() {
  floating = {enabled: el("floating-player").checked, edge: el("floating-edge").value};
  updateFloatingPlayer();
  savePreferences();
}

function handleFloatingAction(action) {
  if (floatingButtons.has(action)) {
    el(action).click();
  } else if (action === "hide") {
    floating.enabled = false;
    el("floating-player").checked = false;
    updateFloatingPlayer();
    savePreferences();
  }
}

// ---------------------------------------------------------------------------------------------
// Wiring

applyShortcutLabels();
showFloatingSettings();
el("floating-player").addEventListener("change", changeFloatingSettings);
el("floating-edge").addEventListener("change", changeFloatingSettings);
document.addEventListener("keydown", (event) => {
  document.documentElement.setAttribute("data-keyboard", "true");
  handleShortcut(event);
});
document.addEventListener(
  "pointerdown",
  () => document.documentElement.setAttribute("data-keyboard", "false"),
  {passive: true},
);
