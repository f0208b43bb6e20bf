"use strict";

// Keyboard shortcuts and the floating player's actions

function handleShortcut(event) {}

function handleFloatingAction(action) {}

function updateFloatingPlayer() {}

// ---------------------------------------------------------------------------------------------
// Wiring

document.addEventListener("keydown", (event) => {
  document.documentElement.setAttribute("data-keyboard", "true");
  handleShortcut(event);
});
document.addEventListener(
  "pointerdown",
  () => document.documentElement.setAttribute("data-keyboard", "false"),
  {passive: true},
);
