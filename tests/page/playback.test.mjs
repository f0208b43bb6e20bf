// Playback through the page's one audio element, with real short tones served by the back end.
import {test} from "node:test";
import assert from "node:assert/strict";
import {readFile, rm, writeFile} from "node:fs/promises";
import path from "node:path";
import {load, openPage, screenshot, toneLibrary} from "./support.mjs";

const preferencesKey = "orlune.desktop.preferences.v1";
const playheadKey = "orlune.desktop.playhead.v1";
const homeKey = "orlune.desktop.home.v1";
const catalogueHost = "https://catalogue.orlune.app/**";

function numbered(count, seconds = 1) {
  return Array.from({length: count}, (_, index) => ({
    title: "Song " + String(index + 1).padStart(2, "0"),
    artist: "Tones",
    seconds,
  }));
}

async function libraryPage(t, library, options = {}) {
  const opened = await openPage(t, {library: library.folder, ...options});
  await opened.page.waitForFunction((count) => document.querySelectorAll("#tracks .track-row").length === count, library.ids.length);
  return opened;
}

function engine(page) {
  return page.evaluate(() => ({
    selected: selected ? selected.id : null,
    queue,
    originalOrder,
    paused: audio.paused,
  }));
}

function deck(page) {
  return page.evaluate(() => {
    const line = document.getElementById("playback-status");
    return {
      title: document.getElementById("track-title").textContent,
      artist: document.getElementById("track-artist").textContent,
      playback: line.textContent,
      urgent: line.getAttribute("data-urgent"),
      status: document.getElementById("status").textContent,
      playDisabled: document.getElementById("play").disabled,
    };
  });
}

async function clickRow(page, index) {
  await page.click("#nav-library");
  await page.locator("#tracks .pick").nth(index).click();
}

function waitSelected(page, id) {
  return page.waitForFunction((wanted) => selected && selected.id === wanted, id);
}

function waitPlaying(page) {
  return page.waitForFunction(() => !audio.paused && audio.readyState >= 3 && audio.currentTime > 0);
}

// Pauses and puts the playhead at a second, once the song's length is known.
async function pauseAt(page, seconds) {
  await page.waitForFunction(() => audio.readyState >= 1 && pendingSeek === 0);
  await page.evaluate((at) => {
    audio.pause();
    audio.currentTime = at;
  }, seconds);
  await page.waitForFunction((at) => audio.paused && Math.abs(audio.currentTime - at) < 0.01 && !audio.seeking, seconds);
}

// Lets the song run out from a moment before its end.
async function runToEnd(page) {
  await page.waitForFunction(() => audio.readyState >= 1 && Number.isFinite(audio.duration));
  await page.evaluate(() => {
    audio.currentTime = audio.duration - 0.2;
    return audio.play();
  });
}

test("playing a list from its fourth song queues the whole list, shuffled after that song when shuffle is on", async (t) => {
  const library = await toneLibrary(t, numbered(10));
  const {page, problems} = await libraryPage(t, library);
  for (const shuffled of [false, true]) {
    if (shuffled) await page.click("#shuffle");
    await page.evaluate(() => {
      audio.pause();
      selected = null;
    });
    await clickRow(page, 3);
    await waitSelected(page, library.ids[3]);
    const state = await engine(page);
    assert.deepEqual(state.originalOrder, library.ids, "the unshuffled order is the list");
    if (shuffled) {
      assert.equal(state.queue[0], library.ids[3], "the chosen song comes first");
      assert.deepEqual(state.queue.slice(1).sort(), library.ids.filter((_, index) => index !== 3).sort());
    } else {
      assert.deepEqual(state.queue, library.ids);
    }
    await waitPlaying(page);
    const stored = await page.evaluate((name) => JSON.parse(localStorage.getItem(name)), preferencesKey);
    assert.deepEqual([stored.selected, stored.queue, stored.shuffle], [library.ids[3], state.queue, shuffled]);
  }
  assert.deepEqual(problems, []);
});

test("the shuffled order is a permutation made from the end, and leaves its input alone", async (t) => {
  const {page} = await openPage(t);
  const result = await page.evaluate(() => {
    const input = ["a", "b", "c", "d"];
    const draws = [0.99, 0, 0.5];
    const random = Math.random;
    Math.random = () => draws.shift();
    try {
      return {order: shuffleOrder(input), input, empty: shuffleOrder([]), one: shuffleOrder(["x"])};
    } finally {
      Math.random = random;
    }
  });
  // end 3 picks 3 (no change), end 2 picks 0 (swap a, c), end 1 picks 1 (no change).
  assert.deepEqual(result, {order: ["c", "b", "a", "d"], input: ["a", "b", "c", "d"], empty: [], one: ["x"]});
});

test("toggling shuffle in the middle of a queue reorders only the songs still to come", async (t) => {
  const library = await toneLibrary(t, numbered(8));
  const {page} = await libraryPage(t, library);
  await page.click("#shuffle");
  await clickRow(page, 3);
  await waitSelected(page, library.ids[3]);
  const shuffled = (await engine(page)).queue;
  for (const position of [1, 2]) {
    await page.click("#next");
    await waitSelected(page, shuffled[position]);
  }
  await page.click("#shuffle");
  const ordered = await engine(page);
  assert.deepEqual(ordered.queue.slice(0, 3), shuffled.slice(0, 3), "songs played so far keep their places");
  const upcoming = new Set(shuffled.slice(3));
  assert.deepEqual(ordered.queue.slice(3), library.ids.filter((id) => upcoming.has(id)), "the rest in list order");
  assert.equal(await page.getAttribute("#shuffle", "aria-pressed"), "false");

  await page.click("#shuffle");
  const again = await engine(page);
  assert.deepEqual(again.queue.slice(0, 3), shuffled.slice(0, 3));
  assert.deepEqual(again.queue.slice(3).sort(), shuffled.slice(3).sort(), "no played song comes back");
  assert.equal(await page.getAttribute("#shuffle", "aria-pressed"), "true");
});

// Each case starts a fresh page: the list of three (or one) is played from `start`.
const stepCases = [
  {name: "next on the last song wraps to the first", repeat: false, start: 2, act: "next", expect: 0},
  {name: "next on the last song wraps with repeat on too", repeat: true, start: 2, act: "next", expect: 0},
  {name: "previous on the first song wraps to the last", repeat: false, start: 0, act: "previous", expect: 2},
  {name: "previous at 3 seconds goes to the song before", repeat: false, start: 1, at: 3, act: "previous", expect: 0},
  {name: "previous after 3 seconds restarts the song", repeat: false, start: 1, at: 3.5, act: "previous", expect: 1, restart: true},
  {name: "the end of the last song stops with repeat off", repeat: false, start: 2, act: "end", expect: 2, finished: true},
  {name: "the end of the last song goes round with repeat on", repeat: true, start: 2, act: "end", expect: 0},
  {name: "a queue of one plays again from 0 with repeat on", repeat: true, start: 0, one: true, act: "end", expect: 0, restart: true},
  {name: "a queue of one stops with repeat off", repeat: false, start: 0, one: true, act: "end", expect: 0, finished: true},
];

test("moving through the queue: wrap-around, the 3-second rule and the end of the list", async (t) => {
  const library = await toneLibrary(t, numbered(3, 5));
  for (const item of stepCases) {
    await t.test(item.name, async (st) => {
      const {page, problems} = await libraryPage(st, library);
      if (item.repeat) await page.click("#repeat");
      if (item.one) {
        await page.click("#nav-library");
        await page.evaluate((id) => playSelection(localTrack(id), [localTrack(id)]), library.ids[0]);
      } else {
        await clickRow(page, item.start);
      }
      await waitSelected(page, library.ids[item.start]);
      await waitPlaying(page);
      if (item.at !== undefined) await pauseAt(page, item.at);
      await page.evaluate(() => {
        window.endings = 0;
        audio.addEventListener("ended", () => window.endings++);
      });
      if (item.act === "end") await runToEnd(page);
      else await page.click("#" + item.act);
      if (item.finished) {
        await page.waitForFunction(() => audio.ended && window.endings === 1);
        assert.equal((await deck(page)).playback, "Finished");
      } else if (item.act === "end") {
        await page.waitForFunction(() => window.endings === 1 && !audio.paused && !audio.ended);
      }
      await waitSelected(page, library.ids[item.expect]);
      if (item.restart) assert.ok(await page.evaluate(() => audio.currentTime < 2.5), "played again from the start");
      assert.equal((await engine(page)).queue.length, item.one ? 1 : 3);
      assert.deepEqual(problems, []);
    });
  }
});

test("formatTime writes minutes and two-digit seconds, never hours", async (t) => {
  const {page} = await openPage(t);
  const samples = [[0, "0:00"], [59.9, "0:59"], [60, "1:00"], [75.9, "1:15"], [3600, "60:00"], [3725, "62:05"],
    [NaN, "0:00"], [Infinity, "0:00"], [-5, "0:00"], ["12", "0:00"], [undefined, "0:00"]];
  const written = await page.evaluate((values) => values.map((value) => formatTime(value)), samples.map(([value]) => value));
  assert.deepEqual(written, samples.map(([, text]) => text));
});

test("the playback status follows the deck through paused, playing, streaming, failed and retried", async (t) => {
  const library = await toneLibrary(t, [{title: "Kept", artist: "Tones", album: "Set", seconds: 4}, {title: "Lost", seconds: 4}]);
  const {page, context} = await libraryPage(t, library);
  const lostFile = path.join(library.folder, library.ids[1] + ".wav");
  const lostBytes = await readFile(lostFile);
  const streamBytes = await readFile(path.join(library.folder, library.ids[0] + ".wav"));
  await context.route(catalogueHost, (route) =>
    route.request().url().endsWith("/broken00000") ? route.abort() : route.fulfill({body: streamBytes, contentType: "audio/wav"}),
  );

  assert.deepEqual(await deck(page), {
    title: "Choose a song", artist: "", playback: "Choose a song to start listening.", urgent: null, status: "", playDisabled: true,
  });
  await page.evaluate((id) => choose(localTrack(id), false), library.ids[0]);
  await page.waitForFunction(() => audio.readyState >= 1);
  assert.deepEqual(await deck(page), {title: "Kept", artist: "Tones · Set", playback: "Paused", urgent: null, status: "", playDisabled: false});
  await page.click("#play");
  await waitPlaying(page);
  assert.equal((await deck(page)).playback, "Playing from this computer");
  assert.equal(await page.getAttribute("#play", "aria-busy"), "false");
  assert.equal(await page.getAttribute("#play", "aria-label"), "Pause");

  // A catalogue song (its stream answered by a stand-in for the catalogue service).
  const stream = {id: "stream00000", title: "Online", artist: "Far", cover: "", mirrors: []};
  await page.evaluate((song) => {
    const [normalised] = catalogueSongs([song]);
    playSelection(normalised, [normalised]);
  }, stream);
  await waitSelected(page, stream.id);
  await waitPlaying(page);
  assert.equal((await deck(page)).playback, "Streaming");

  const failures = [
    {
      name: "a library track whose file was deleted",
      start: async () => {
        await rm(lostFile);
        await page.evaluate((id) => choose(localTrack(id), true, 1.5), library.ids[1]);
      },
      message: "This audio couldn’t load. Try adding the file again.",
    },
    {
      name: "a catalogue stream that cannot be reached",
      start: () =>
        page.evaluate(() => {
          const [song] = catalogueSongs([{id: "broken00000", title: "Gone", artist: "Far"}]);
          playSelection(song, [song]);
        }),
      message: "This stream couldn’t load. Check your connection, then press Play to retry.",
    },
  ];
  for (const failure of failures) {
    await failure.start();
    await page.waitForFunction(() => playbackFailed);
    const failed = await deck(page);
    assert.deepEqual([failed.playback, failed.urgent, failed.status], ["Playback unavailable. Press Play to retry.", "true", failure.message], failure.name);
    assert.equal(await page.getAttribute("#play", "aria-busy"), "false");
  }

  // The deleted file comes back; Play reloads it and resumes where it failed.
  await page.evaluate((id) => choose(localTrack(id), false, 1.5), library.ids[1]);
  await page.waitForFunction(() => playbackFailed);
  await writeFile(lostFile, lostBytes);
  await page.click("#play");
  assert.equal(await page.textContent("#status"), "", "the retry clears the status line at once");
  await page.waitForFunction(() => !audio.paused && audio.currentTime >= 1.5);
  // On a busy machine the element may run short of data ahead for a moment ("Loading audio…").
  await page.waitForFunction(
    () => document.getElementById("playback-status").textContent === "Playing from this computer",
  );
  const retried = await deck(page);
  assert.deepEqual([retried.playback, retried.urgent, retried.status], ["Playing from this computer", null, ""]);
});

test("a play request overtaken by another song is dropped without a message", async (t) => {
  const library = await toneLibrary(t, numbered(2, 3));
  const {page, problems} = await libraryPage(t, library);
  await page.click("#nav-library");
  await page.evaluate((ids) => {
    const songs = ids.map((id) => localTrack(id));
    playSelection(songs[0], songs);
    choose(songs[1], true);
  }, library.ids);
  await waitPlaying(page);
  const state = await deck(page);
  assert.deepEqual([state.title, state.status, state.urgent], ["Song 02", "", null]);
  assert.deepEqual(problems, []);
});

test("the playhead record is written at most once per whole second, and at once after a seek", async (t) => {
  const library = await toneLibrary(t, numbered(1, 8));
  const {page} = await libraryPage(t, library, {
    initScript: () => {
      const setItem = Storage.prototype.setItem;
      window.playheadWrites = [];
      Storage.prototype.setItem = function (name, value) {
        if (name === "orlune.desktop.playhead.v1") window.playheadWrites.push(JSON.parse(value).position);
        return setItem.call(this, name, value);
      };
    },
  });
  await clickRow(page, 0);
  await page.waitForFunction(() => audio.currentTime > 3.2);
  await page.evaluate(() => audio.pause());
  const writes = await page.evaluate(() => window.playheadWrites);
  assert.equal(writes[0], 0, "choosing writes the start position");
  const seconds = writes.slice(1).map(Math.trunc);
  assert.ok(seconds.length >= 3, `writes while playing: ${writes}`);
  assert.deepEqual(seconds, [...new Set(seconds)].sort(), `one write per whole second: ${writes}`);

  await page.evaluate(() => (audio.currentTime = 6.5));
  await page.waitForFunction(() => window.playheadWrites.at(-1) === 6.5);
  assert.deepEqual(await page.evaluate((name) => JSON.parse(localStorage.getItem(name)), playheadKey), {id: library.ids[0], position: 6.5});
});

// The deck's time and its seek bar change in the same task, once a shown second, so that a
// playing song costs one painted frame a second.
test("the seek bar moves with the shown time, once a second, and follows a seek at once", async (t) => {
  const library = await toneLibrary(t, numbered(1, 8));
  const {page} = await libraryPage(t, library);
  await page.evaluate(() => {
    window.deckTimes = [];
    audio.addEventListener("timeupdate", () => {
      window.deckTimes.push({bar: Number(el("seek").value), text: el("current-time").textContent});
    });
  });
  await clickRow(page, 0);
  await page.waitForFunction(() => audio.currentTime > 3.2);
  await page.evaluate(() => audio.pause());
  const times = await page.evaluate(() => window.deckTimes);
  assert.ok(times.length >= 8, `time updates while playing: ${JSON.stringify(times)}`);
  for (const {bar, text} of times) assert.equal(formatTimeOf(bar), text, JSON.stringify(times));
  const bars = new Set(times.map(({bar}) => bar));
  const texts = new Set(times.map(({text}) => text));
  assert.equal(bars.size, texts.size, `the bar moved between shown seconds: ${JSON.stringify(times)}`);

  await pauseAt(page, 6.5);
  await page.waitForFunction(() => el("current-time").textContent === "0:06");
  assert.equal(await page.evaluate(() => Number(el("seek").value)), 6.5);
});

function formatTimeOf(seconds) {
  const whole = Math.trunc(seconds);
  return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0");
}

const homeList = [
  {id: "homeSong001", title: "First Wave", artist: "Online"},
  {id: "homeSong002", title: "Second Wave", artist: "Online"},
  {id: "homeSong003", title: "Third Wave", artist: "Online"},
];

// ids: the library's ids; "gone" stands for a song that no longer exists.
const restoreCases = [
  {
    name: "a library song resumes at its playhead; the queue loses ids that no longer resolve",
    saved: (ids) => ({selected: ids[1], queue: [ids[2], ids[1], "gone"], originalOrder: [ids[1], "gone", ids[2], ids[1]], position: 0.5}),
    playhead: (ids) => ({id: ids[1], position: 2.5}),
    expect: (ids) => ({selected: ids[1], queue: [ids[2], ids[1]], originalOrder: [ids[1], ids[2]], resume: 2.5}),
  },
  {
    name: "a playhead of another song resumes at the saved position",
    saved: (ids) => ({selected: ids[0], queue: ids, position: 1.25}),
    playhead: (ids) => ({id: ids[2], position: 3}),
    expect: (ids) => ({selected: ids[0], queue: ids, originalOrder: ids, resume: 1.25}),
  },
  {
    name: "without a saved queue the library is the queue; a position that is no number resumes at 0",
    saved: (ids) => ({selected: ids[2], position: "12"}),
    expect: (ids) => ({selected: ids[2], queue: ids, originalOrder: ids, resume: 0}),
  },
  {
    name: "a queue that lacks the song gets it at its front",
    saved: (ids) => ({selected: ids[2], queue: [ids[0], 7, null], originalOrder: "none"}),
    expect: (ids) => ({selected: ids[2], queue: [ids[2], ids[0]], originalOrder: [ids[2], ids[0]], resume: 0}),
  },
  {
    name: "a song found nowhere restores nothing",
    saved: (ids) => ({selected: "gone", queue: ids}),
    expect: () => ({selected: null, queue: [], originalOrder: [], resume: 0, status: ""}),
  },
  {
    name: "a catalogue song found only in the home list gets the home list as its queue",
    saved: () => ({selected: "homeSong002"}),
    expect: () => {
      const ids = homeList.map((song) => song.id);
      return {selected: "homeSong002", queue: ids, originalOrder: ids, resume: 0, online: ids};
    },
  },
  {
    name: "the other home songs are dropped again when the saved queue does not hold them",
    saved: (ids) => ({selected: "homeSong002", queue: ["homeSong002", ids[0]]}),
    expect: (ids) => ({selected: "homeSong002", queue: ["homeSong002", ids[0]], originalOrder: ["homeSong002", ids[0]], resume: 0, online: ["homeSong002"]}),
  },
];

test("at start the last song is restored, selected but not playing", async (t) => {
  const library = await toneLibrary(t, numbered(3, 4));
  for (const item of restoreCases) {
    await t.test(item.name, async (st) => {
      const stored = {
        [preferencesKey]: JSON.stringify(item.saved(library.ids)),
        [homeKey]: JSON.stringify(homeList),
        ...(item.playhead ? {[playheadKey]: JSON.stringify(item.playhead(library.ids))} : {}),
      };
      const {page, context, shell} = await openPage(st, {library: library.folder, load: false});
      await context.route(catalogueHost, (route) => route.abort());
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem("seeded")) return;
        sessionStorage.setItem("seeded", "yes");
        for (const [name, text] of Object.entries(entries)) localStorage.setItem(name, text);
      }, stored);
      await load(page, shell.url);
      await page.waitForFunction((count) => document.querySelectorAll("#tracks .track-row").length === count, library.ids.length);
      // The restore follows the library's first frame.
      await page.evaluate(() => afterNextFrame().then(afterNextFrame));
      const want = item.expect(library.ids);
      if (want.selected && !want.online) {
        await page.waitForFunction(() => audio.readyState >= 1 && pendingSeek === 0);
      }
      const state = await page.evaluate(() => ({
        selected: selected ? selected.id : null,
        queue,
        originalOrder,
        resume: audio.currentTime,
        paused: audio.paused,
        online: Array.from(onlineTracks.keys()),
        status: document.getElementById("status").textContent,
        playhead: JSON.parse(localStorage.getItem("orlune.desktop.playhead.v1")),
      }));
      assert.equal(state.paused, true, "nothing plays");
      assert.deepEqual(
        {selected: state.selected, queue: state.queue, originalOrder: state.originalOrder, resume: state.resume},
        {selected: want.selected, queue: want.queue, originalOrder: want.originalOrder, resume: want.resume},
      );
      if (want.online) assert.deepEqual(state.online.sort(), want.online);
      if (want.status !== undefined) assert.equal(state.status, want.status);
      if (want.selected) assert.deepEqual(state.playhead, {id: want.selected, position: want.resume});
    });
  }
});

test("the queue dialog lists the queue with the current song marked, and a row plays that song", async (t) => {
  const library = await toneLibrary(t, numbered(4, 3));
  const {page, problems} = await libraryPage(t, library);
  assert.equal(await page.isDisabled("#show-queue"), true, "no queue yet");
  await clickRow(page, 1);
  await waitSelected(page, library.ids[1]);
  await page.click("#show-queue");
  await page.waitForFunction(() => document.getElementById("queue-dialog").open);
  const rows = () =>
    page.$$eval("#queue-tracks .queue-song", (buttons) =>
      buttons.map((button) => [button.querySelector("strong").textContent, button.getAttribute("aria-current"), button.querySelectorAll(".cover.small").length]),
    );
  assert.deepEqual(await rows(), [["Song 01", null, 1], ["Song 02", "true", 1], ["Song 03", null, 1], ["Song 04", null, 1]]);
  await screenshot(page, "queue-dialog");
  await page.locator("#queue-tracks .queue-song").nth(3).click();
  await waitSelected(page, library.ids[3]);
  assert.equal(await page.evaluate(() => document.getElementById("queue-dialog").open), false);
  assert.deepEqual((await engine(page)).queue, library.ids, "choosing from the queue keeps its order");
  await waitPlaying(page);
  assert.deepEqual(problems, []);
});

test("the system media controls get the song, its album and a cover address other programs can open", async (t) => {
  const library = await toneLibrary(t, [{title: "Painted", artist: "Brush", album: "Canvas", cover: "red"}, {title: "Plain", artist: "Bare"}]);
  const {page, shell} = await libraryPage(t, library);
  const session = () =>
    page.evaluate(() => {
      const {metadata, playbackState} = navigator.mediaSession;
      return {playbackState, title: metadata?.title, artist: metadata?.artist, album: metadata?.album, artwork: metadata ? metadata.artwork.map((item) => item.src) : null};
    });
  assert.deepEqual(await session(), {playbackState: "none", title: undefined, artist: undefined, album: undefined, artwork: null});
  await clickRow(page, 0);
  await waitPlaying(page);
  await page.waitForFunction(() => navigator.mediaSession.playbackState === "playing");
  assert.deepEqual(await session(), {
    playbackState: "playing", title: "Painted", artist: "Brush", album: "Canvas", artwork: [new URL("local/cover/" + library.ids[0], shell.url).href],
  });
  await page.click("#play");
  await page.waitForFunction(() => navigator.mediaSession.playbackState === "paused");
  await page.evaluate((id) => choose(localTrack(id), false), library.ids[1]);
  assert.deepEqual(await session(), {playbackState: "paused", title: "Plain", artist: "Bare", album: "", artwork: []});
});

test("the deck playing, paused and failed at three widths", async (t) => {
  const library = await toneLibrary(t, [
    {title: "A song with a rather long title that must not push the controls away", artist: "Tones", album: "Widths", seconds: 20, cover: "#3a6ea5"},
    {title: "Missing", artist: "Nobody", seconds: 2},
  ]);
  const {page, problems} = await libraryPage(t, library);
  await rm(path.join(library.folder, library.ids[1] + ".wav"));
  const states = {
    playing: async () => {
      await page.evaluate((id) => choose(localTrack(id), true, 5), library.ids[0]);
      await waitPlaying(page);
    },
    paused: () => page.evaluate(() => audio.pause()),
    failed: async () => {
      await page.evaluate((id) => choose(localTrack(id), true), library.ids[1]);
      await page.waitForFunction(() => playbackFailed);
    },
  };
  for (const width of [1190, 700, 480]) {
    await page.setViewportSize({width, height: 800});
    for (const [name, reach] of Object.entries(states)) {
      await reach();
      const box = await page.locator(".deck").boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width + 1, `the deck fits at ${width} px (${name})`);
      await screenshot(page, `deck-${name}-${width}`);
    }
  }
  assert.deepEqual(problems.filter((problem) => !problem.includes("404")), []);
});
