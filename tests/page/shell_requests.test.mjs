// The test shell's loopback server seen from a raw socket, with bytes no browser sends: a path
// is bytes, so a NUL in it, escaped or raw, never reaches a song or a page file.
import {test} from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import {once} from "node:events";
import {startShell, toneLibrary} from "./support.mjs";

// Sends the bytes as given and resolves the answer's status code (0: closed without one).
async function rawStatus(base, request) {
  const {hostname, port} = new URL(base);
  const socket = net.connect(Number(port), hostname);
  await once(socket, "connect");
  socket.end(Buffer.from(request, "latin1"));
  let answer = "";
  for await (const chunk of socket) {
    answer += chunk.toString("latin1");
    if (answer.includes("\r\n")) break;
  }
  socket.destroy();
  const status = answer.match(/^HTTP\/1\.[01] (\d{3}) /);
  return status ? Number(status[1]) : 0;
}

test("a NUL in the path, escaped or raw, finds neither a song nor a page file", async (t) => {
  const {folder, ids} = await toneLibrary(t, [{title: "Tone"}]);
  const shell = await startShell({library: folder});
  t.after(() => shell.stop());
  const host = "Host: " + new URL(shell.url).host + "\r\n";
  const get = (target) => rawStatus(shell.url, "GET " + target + " HTTP/1.1\r\n" + host + "\r\n");
  const track = "/local/track/" + ids[0];
  const cases = [
    [track, 200],
    ["/index.html", 200],
    [track + "%00", 404],
    [track + "%00.wav", 404],
    [track + "\0", 400],
    [track + "\0.wav", 400],
    [track + "\0/", 400],
    ["/index.html\0junk", 400],
    ["/__shell/state\0", 400],
  ];
  for (const [target, status] of cases) {
    assert.equal(await get(target), status, JSON.stringify(target));
  }
});
