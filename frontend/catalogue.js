"use strict";

// Catalogue views: the home list and online search results

function renderHome() {}

async function seedHome() {}

async function refreshHome() {}

function searchCatalogue() {}
