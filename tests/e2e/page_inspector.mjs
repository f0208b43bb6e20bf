// Runs scripts in the real program's page from outside, through WebKitGTK's own remote
// inspector: the program started with WEBKIT_INSPECTOR_HTTP_SERVER lists its page on that
// address and takes the inspector protocol over a WebSocket. The program knows nothing of it.
import { createServer } from "node:net";
import { once } from "node:events";
import { createRequire } from "node:module";
import { waitFor } from "./x_session.mjs";

// Node 20 has no WebSocket without a flag; Playwright (the page tests' driver) brings one.
const WebSocketClient = globalThis.WebSocket || createRequire(import.meta.url)("playwright-core/lib/utilsBundle").ws;

const answerTimeMs = 120000;

// A free loopback port for the inspector to listen on.
export async function freePort() {
  const server = createServer().listen(0, "127.0.0.1");
  await once(server, "listening");
  const { port } = server.address();
  server.close();
  return port;
}

// The environment that makes the program serve its inspector on the port.
export function inspectorEnv(port) {
  return { WEBKIT_INSPECTOR_HTTP_SERVER: `127.0.0.1:${port}` };
}

// Connects to the page at pageUrl once the program lists it. evaluate(expression) resolves the
// expression's value (a promise is awaited), copied as JSON; a script that throws, or a promise
// that rejects, rejects.
export async function connectToPage(port, pageUrl) {
  const socketPath = await waitFor(async () => {
    const list = await fetch(`http://127.0.0.1:${port}/`).then((response) => response.text(), () => "");
    if (!list.includes(pageUrl)) return null;
    return (list.match(/\/socket\/\d+\/\d+\/WebPage/) || [])[0];
  }, "the page in the inspector's list", 60000, 300);
  const socket = new WebSocketClient(`ws://127.0.0.1:${port}${socketPath}`);
  const pending = new Map();
  let lastId = 0;
  let targetReady;
  const target = new Promise((resolve) => (targetReady = resolve));
  socket.onmessage = (event) => {
    const message = JSON.parse(String(event.data));
    if (message.method === "Target.targetCreated") targetReady(message.params.targetInfo.targetId);
    if (message.method !== "Target.dispatchMessageFromTarget") return;
    const answer = JSON.parse(message.params.message);
    pending.get(answer.id)?.(answer);
    pending.delete(answer.id);
  };
  const closed = new Promise((resolve) => (socket.onclose = resolve));
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error("the inspector refused the connection"));
  });
  const targetId = await target;

  // One command to the page; the page's own answer, or a rejection when the connection ends or
// no answer comes (generous: the machine may be loaded).
  const send = (method, params) => {
    const id = ++lastId;
    socket.send(JSON.stringify({
      id,
      method: "Target.sendMessageToTarget",
      params: { targetId, message: JSON.stringify({ id, method, params }) },
    }));
    let timer;
    return Promise.race([
      new Promise((resolve) => pending.set(id, resolve)),
      closed.then(() => Promise.reject(new Error("the inspector connection ended"))),
      new Promise((resolve, reject) => {
        timer = setTimeout(() => reject(new Error(`no answer to ${method} in ${answerTimeMs} ms`)), answerTimeMs);
      }),
    ]).finally(() => clearTimeout(timer));
  };
  const unwrap = (answer) => {
    if (answer.error) throw new Error(answer.error.message);
    if (answer.result.wasThrown) throw new Error("the page script threw: " + answer.result.result.description);
    return answer.result.result;
  };

  return {
    async evaluate(expression) {
      const promise = unwrap(await send("Runtime.evaluate", { expression: `Promise.resolve(${expression})` }));
      return unwrap(await send("Runtime.awaitPromise", { promiseObjectId: promise.objectId, returnByValue: true })).value;
    },
    close() {
      socket.close();
    },
  };
}
