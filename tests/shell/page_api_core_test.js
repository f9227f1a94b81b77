// The page API's core script (src/shell/js/core.js) in a stand-in page:
// answers as the shell sends them, and events as the shell delivers them.
// Run by ctest: node page_api_core_test.js <core.js>
"use strict";
const assert = require("assert");
const fs = require("fs");
const vm = require("vm");

// A page whose message handler answers with what the test queues.
function page() {
  const posted = [];
  const answers = [];
  const doc = new EventTarget();
  const window = {
    webkit: { messageHandlers: { zanfer: { postMessage: (m) => { posted.push(m); return answers.shift()(m); } } } },
    atob, document: doc, CustomEvent, Uint8Array, ArrayBuffer, JSON, Promise, Object, String, setTimeout,
  };
  window.window = window;
  // The bridge's word: this document's token.
  doc.addEventListener("__zanfer_ready", () => doc.dispatchEvent(new CustomEvent("__zanfer_token", { detail: "T" })));
  vm.createContext(window);
  vm.runInContext(fs.readFileSync(process.argv[2], "utf8"), window);
  const api = window.__ZANFER__;
  const call = (i) => ({ token: posted[i].split("\n")[0], ...JSON.parse(posted[i].slice(posted[i].indexOf("\n") + 1)) });
  return { api, posted, call, answer: (f) => answers.push(f) };
}

const ok = (text) => () => Promise.resolve(text);

async function answers() {
  const p = page();
  const cases = [
    ['{"b":1,"a":[true,null]}', { b: 1, a: [true, null] }],
    ["null", null],
    ['"b is a text"', "b is a text"],
    ["bAAEC/w==", new Uint8Array([0, 1, 2, 255])],
    ["b", new Uint8Array([])],
  ];
  for (const [text, value] of cases) {
    p.answer(ok(text));
    const got = await p.api.invoke("x");
    assert.deepStrictEqual(got, value, text);
    if (value instanceof Uint8Array) assert.ok(got instanceof Uint8Array, text);
    else assert.deepStrictEqual(Object.keys(got || {}), Object.keys(value || {}), "keys in the order sent: " + text);
  }
  p.answer(() => Promise.reject(new Error("Command x not allowed by ACL")));
  await assert.rejects(p.api.invoke("x"), (e) => e === "Command x not allowed by ACL");
  // Bytes go out as the call's raw body.
  p.answer(ok("null"));
  await p.api.invoke("y", new Uint8Array([250, 251]));
  assert.deepStrictEqual(p.call(p.posted.length - 1), { token: "T", name: "y", bytes: "+vs=" });
}

async function events() {
  const p = page();
  const seen = [];
  p.answer(ok("null"));
  const stop = await p.api.listen("deep-link", (payload) => seen.push(["a", payload]));
  assert.deepStrictEqual(p.call(0), { token: "T", name: "plugin:event|listen", args: { event: "deep-link" } });
  p.answer(ok("null"));
  const stopFailing = await p.api.listen("deep-link", () => { throw new Error("a failing handler"); });
  p.answer(ok("null"));
  await p.api.listen("other", (payload) => seen.push(["other", payload]));

  const thrown = [];
  process.once("uncaughtException", (e) => thrown.push(e.message));
  p.api.__event("T", "deep-link", '["zanfer://open/patient?id=7"]');
  p.api.__event("another document", "deep-link", '["not for this one"]');
  p.api.__event("T", "nobody-listens", "1");
  p.api.__event("T", "other", '{"__proto__":{"x":1}}');
  await new Promise((r) => setTimeout(r, 10));
  assert.deepStrictEqual(JSON.stringify(seen), JSON.stringify([["a", ["zanfer://open/patient?id=7"]],
                                                               ["other", { ["__proto__"]: { x: 1 } }]]));
  assert.ok(Object.prototype.hasOwnProperty.call(seen[1][1], "__proto__"), "a payload is read as JSON");
  assert.deepStrictEqual(thrown, ["a failing handler"], "the failure is reported, the others still run");

  p.answer(ok("null"));
  await stopFailing();
  p.answer(ok("null"));
  await stop();
  assert.deepStrictEqual(p.call(p.posted.length - 1),
                         { token: "T", name: "plugin:event|unlisten", args: { event: "deep-link" } });
  const calls = p.posted.length;
  await stop();
  assert.strictEqual(p.posted.length, calls, "a second stop asks the shell nothing");
  seen.length = 0;
  p.api.__event("T", "deep-link", "[]");
  assert.deepStrictEqual(seen, []);

  // A refused listen keeps no handler.
  p.answer(() => Promise.reject(new Error("invalid args `event` for command `plugin:event|listen`: bad")));
  await assert.rejects(p.api.listen("bad name", () => seen.push("bad")));
  p.api.__event("T", "bad name", "1");
  assert.deepStrictEqual(seen, []);
  await assert.rejects(p.api.listen("x", "not a function"), (e) => e === "the event handler is not a function");
}

(async () => {
  await answers();
  await events();
  console.log("page API core: all cases passed");
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
