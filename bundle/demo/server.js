// A stand-in for the hospital web application's server: plain Node.js, no
// dependencies. Listens on HOSTNAME:PORT and serves the health path and a
// login page.
"use strict";
const http = require("http");

const host = process.env.HOSTNAME || "127.0.0.1";
const port = Number(process.env.PORT || 3000);
const apiUrl = process.env.NEXT_PUBLIC_API_URL || "";

function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
}

function loginPage() {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8" />
<meta name="viewport" content="width=device-width, initial-scale=1.0" />
<title>Zanfer HMIS - Sign in</title>
<style>
  body { margin: 0; font-family: sans-serif; background: #0f172a; color: #f8fafc;
         display: flex; align-items: center; justify-content: center; height: 100vh; }
  form { background: #1e293b; padding: 32px; border-radius: 12px; width: 320px; }
  h1 { font-size: 20px; margin: 0 0 24px; }
  label { display: block; font-size: 13px; color: #94a3b8; margin: 12px 0 6px; }
  input { width: 100%; box-sizing: border-box; padding: 10px; border-radius: 6px;
          border: 1px solid #334155; background: #0f172a; color: #f8fafc; }
  button { margin-top: 20px; width: 100%; padding: 10px; border: 0; border-radius: 6px;
           background: #06b6d4; color: #0f172a; font-weight: 600; }
  .api { margin-top: 16px; font-size: 11px; color: #64748b; word-break: break-all; }
</style>
</head>
<body>
<form method="post" action="/login" onsubmit="return false">
  <h1>Zanfer HMIS</h1>
  <label for="username">Username or Email</label>
  <input id="username" name="username" autocomplete="username" />
  <label for="password">Password</label>
  <input id="password" name="password" type="password" autocomplete="current-password" />
  <button type="submit">Sign in</button>
  <p class="api">API: ${escapeHtml(apiUrl)}</p>
</form>
</body>
</html>`;
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://localhost");
  if (url.pathname === "/api/desktop-health") {
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end(JSON.stringify({ ok: true, desktop: process.env.ZANFER_DESKTOP === "1" }));
  } else if (url.pathname === "/login") {
    res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    res.end(loginPage());
  } else if (url.pathname === "/") {
    res.writeHead(302, { Location: "/login" + url.search });
    res.end();
  } else {
    res.writeHead(404, { "Content-Type": "text/plain" });
    res.end("Not found");
  }
});

server.listen(port, host, () => {
  console.log(`Demo server listening on http://${host}:${port}`);
});
