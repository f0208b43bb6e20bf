"use strict";

// The playlist selector: "All tracks", then every playlist in creation order.
function renderLists() {
  const options = [new Option("All tracks", "")];
  for (const list of lists) options.push(new Option(list.name, list.id));
  el("playlists").replaceChildren(...options);
  el("playlists").value = activeList;
}
