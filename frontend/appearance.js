"use strict";

// Appearance: palettes, accent, surfaces, motion

function applyAppearance(persist = true) {
  if (persist) savePreferences();
}
