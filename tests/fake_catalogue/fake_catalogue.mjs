// A stand-in for the online catalogue service on 127.0.0.1, for the page and end-to-end tests.
// It speaks the service's API under /tolva/api/discovery/: "home" (the home list), "songs?q="
// (search) and "audio/<id>" (one song's audio, with byte ranges). Tests change its answers
// while it runs and read the requests it received.
import {createServer} from "node:http";
import {once} from "node:events";
import {stat} from "node:fs/promises";
import {createReadStream} from "node:fs";

const apiPath = "/tolva/api/discovery/";

// An answer is {items} (sent as the envelope), {status, body} (sent as it is), or a function
// of the request's text (the query for a search) giving one of these. `delay` holds an answer
// back that many milliseconds; `hold` holds it until the promise it gives resolves.
export async function startFakeCatalogue({port = 0, audio = ""} = {}) {
  const state = {
    home: {items: []},
    search: () => ({items: []}),
    audio,
    requests: [],
  };
  const server = createServer((request, response) => {
    serve(state, request, response).catch((error) => {
      if (!response.headersSent) response.writeHead(500);
      response.end(String(error));
    });
  });
  server.listen(port, "127.0.0.1");
  await once(server, "listening");
  const base = "http://127.0.0.1:" + server.address().port;
  return {
    base,
    state,
    // Requests received so far, as {path, query} with the search text decoded.
    get requests() {
      return state.requests;
    },
    async stop() {
      server.closeAllConnections();
      server.close();
      await once(server, "close");
    },
  };
}

async function serve(state, request, response) {
  const url = new URL(request.url, "http://127.0.0.1");
  const operation = url.pathname.startsWith(apiPath) ? url.pathname.slice(apiPath.length) : "";
  const query = url.searchParams.get("q");
  state.requests.push({path: url.pathname, query, range: request.headers.range || ""});
  if (request.method !== "GET") return send(response, {status: 405, body: ""});
  if (operation === "home") return send(response, await settle(state.home, ""));
  if (operation === "songs") return send(response, await settle(state.search, query || ""));
  if (operation.startsWith("audio/") && state.audio) return sendAudio(response, state.audio, request.headers.range);
  return send(response, {status: 404, body: "not found"});
}

// An answer as a test set it (or as its function makes it for the request), after its delay or hold.
export async function settle(answer, text) {
  const value = typeof answer === "function" ? answer(text) : answer;
  if (value.delay) await new Promise((resolve) => setTimeout(resolve, value.delay));
  if (value.hold) await value.hold;
  return value;
}

function send(response, answer) {
  const body = "items" in answer ? JSON.stringify({items: answer.items}) : answer.body;
  response.writeHead(answer.status || 200, {"Content-Type": "application/json"});
  response.end(body);
}

// The audio file, whole or one byte range of it (players seek and probe with ranges).
export async function sendAudio(response, file, range) {
  const {size} = await stat(file);
  const type = file.endsWith(".mp3") ? "audio/mpeg" : "audio/wav";
  const match = /^bytes=(\d*)-(\d*)$/.exec(range || "");
  if (!match || (match[1] === "" && match[2] === "")) {
    response.writeHead(200, {"Content-Type": type, "Content-Length": size, "Accept-Ranges": "bytes"});
    createReadStream(file).pipe(response);
    return;
  }
  let start = match[1] === "" ? size - Number(match[2]) : Number(match[1]);
  const end = match[1] === "" || match[2] === "" ? size - 1 : Math.min(Number(match[2]), size - 1);
  start = Math.max(0, start);
  if (start > end || start >= size) {
    response.writeHead(416, {"Content-Range": "bytes */" + size});
    response.end();
    return;
  }
  response.writeHead(206, {
    "Content-Type": type,
    "Content-Length": end - start + 1,
    "Content-Range": `bytes ${start}-${end}/${size}`,
    "Accept-Ranges": "bytes",
  });
  createReadStream(file, {start, end}).pipe(response);
}
