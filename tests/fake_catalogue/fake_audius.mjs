// A stand-in for Audius's public API on 127.0.0.1, for the page and end-to-end tests. It speaks
// "/v1/tracks/trending" (the home list), "/v1/tracks/search?query=" (search) and
// "/v1/tracks/<id>/stream", which, like the real API, answers with a redirect to a content
// node: a second server on another port that serves the audio with byte ranges. Tests change
// its answers while it runs and read the requests both servers received.
import {createServer} from "node:http";
import {once} from "node:events";
import {sendAudio, settle} from "./fake_catalogue.mjs";

// A track as Audius answers it, with what the player reads.
export function audiusTrack(id, title, artist, extra = {}) {
  return {
    id,
    title,
    is_streamable: true,
    duration: 30,
    user: {name: artist, handle: artist.toLowerCase().replace(/\W+/g, "")},
    artwork: {
      "150x150": `https://node1.audius-content.example/content/${id}/150x150.jpg`,
      "480x480": `https://node1.audius-content.example/content/${id}/480x480.jpg`,
      "1000x1000": `https://node1.audius-content.example/content/${id}/1000x1000.jpg`,
      mirrors: ["https://creatornode2.audius.co"],
    },
    ...extra,
  };
}

// An answer is {tracks} (sent as {"data": tracks}), {status, body} (sent as it is), or a
// function of the search text giving one of these. `delay` holds an answer back that many
// milliseconds; `hold` holds it until the promise it gives resolves. `stream` is an answer for
// the stream address in place of the redirect. `contentAddress` (default: the content node's
// own address) is where the stream redirect points.
export async function startFakeAudius({port = 0, audio = ""} = {}) {
  const state = {
    trending: {tracks: []},
    search: () => ({tracks: []}),
    stream: null,
    audio,
    contentAddress: "",
    requests: [],
  };
  const api = serverOf((request, response) => serveApi(state, content, request, response));
  const content = serverOf((request, response) => serveContent(state, request, response));
  api.listen(port, "127.0.0.1");
  content.listen(0, "127.0.0.1");
  await Promise.all([once(api, "listening"), once(content, "listening")]);
  const base = "http://127.0.0.1:" + api.address().port;
  return {
    base,
    contentBase: "http://127.0.0.1:" + content.address().port,
    state,
    // Requests received so far by both servers, as {origin: "api" or "content", path, query
    // (the search text), appName, range}.
    get requests() {
      return state.requests;
    },
    async stop() {
      for (const server of [api, content]) {
        server.closeAllConnections();
        server.close();
      }
      await Promise.all([once(api, "close"), once(content, "close")]);
    },
  };
}

function serverOf(handler) {
  return createServer((request, response) => {
    handler(request, response).catch((error) => {
      if (!response.headersSent) response.writeHead(500);
      response.end(String(error));
    });
  });
}

function record(state, origin, request) {
  const url = new URL(request.url, "http://127.0.0.1");
  state.requests.push({
    origin,
    path: url.pathname,
    query: url.searchParams.get("query"),
    appName: url.searchParams.get("app_name"),
    range: request.headers.range || "",
  });
  return url;
}

async function serveApi(state, content, request, response) {
  const url = record(state, "api", request);
  if (request.method !== "GET") return send(response, {status: 405, body: ""});
  if (url.pathname === "/v1/tracks/trending") return send(response, await settle(state.trending, ""));
  if (url.pathname === "/v1/tracks/search") {
    return send(response, await settle(state.search, url.searchParams.get("query") || ""));
  }
  const stream = /^\/v1\/tracks\/([A-Za-z0-9]+)\/stream$/.exec(url.pathname);
  if (stream) {
    if (state.stream) return send(response, await settle(state.stream, stream[1]));
    const node = state.contentAddress || "http://127.0.0.1:" + content.address().port;
    response.writeHead(302, {Location: `${node}/tracks/cidstream/${stream[1]}?signature=loopback`});
    return response.end();
  }
  return send(response, {status: 404, body: "not found"});
}

async function serveContent(state, request, response) {
  const url = record(state, "content", request);
  if (!url.pathname.startsWith("/tracks/cidstream/") || !state.audio) {
    return send(response, {status: 404, body: "not found"});
  }
  return sendAudio(response, state.audio, request.headers.range);
}

function send(response, answer) {
  const body = "tracks" in answer ? JSON.stringify({data: answer.tracks}) : answer.body;
  response.writeHead(answer.status || 200, {"Content-Type": "application/json"});
  response.end(body);
}
