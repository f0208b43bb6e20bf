"use strict";

// The animated backdrop behind the page. Loaded before the page's other scripts,
// which call updateThemeBackdrop whenever the appearance is applied. Until the live palettes are drawn,
// the canvas simply stays hidden.
function updateThemeBackdrop(palette, accent, reduce) {
  const canvas = document.getElementById("theme-backdrop");
  if (canvas) canvas.hidden = true;
}
