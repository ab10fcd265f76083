/*
 * Serves the browser sign-in page held in kSigninPage and files from the updates folder under the
 * data directory. The page's script signs in through this service's own account endpoints and,
 * when opened with from=desktop and a callback_port from 1 to 65535, sends the browser to the
 * desktop app's loopback listener on that port with either the user record, carrying state inside
 * it, or error=access_denied. update_file maps each name under /lexora_desktop/ to at most one
 * regular file and passes its path in Response::file rather than reading it.
 */
#include "api/app.h"

namespace lexora::api {
namespace {

// The stand-in for the product web site's browser sign-in page. It signs in through this
// service's own account API (same origin) and then hands the user to the desktop app's
// loopback listener, exactly as the hosted site would.
constexpr const char* kSigninPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>Sign in · Lexora</title>
<style>
body{font:15px/1.5 system-ui,sans-serif;background:#f4f6fb;margin:0;display:flex;min-height:100vh;align-items:center;justify-content:center;color:#1f2329}
main{background:#fff;border-radius:16px;box-shadow:0 8px 30px #0001;padding:32px;width:380px}
h1{font-size:22px;margin:0 0 4px}p.note{color:#6b7280;font-size:13px;margin:0 0 20px}
button,input{font:inherit;width:100%;box-sizing:border-box;border-radius:10px;padding:10px 12px;margin:6px 0}
button{border:1px solid #d0d5dd;background:#fff;cursor:pointer}button.primary{background:#2563eb;color:#fff;border-color:#2563eb}
button.focus{outline:2px solid #2563eb}button.deny{color:#b42318}input{border:1px solid #d0d5dd}
.or{text-align:center;color:#9ca3af;margin:14px 0}.err{color:#b42318;min-height:1.5em}[hidden]{display:none}
</style></head><body><main>
<h1>Sign in to Lexora</h1>
<p class="note">Local stand-in sign-in page. The provider buttons sign in test accounts; no Google or Apple service is contacted.</p>
<div id="providers">
<button id="google">Continue as a test Google user (stand-in)</button>
<button id="apple">Continue as a test Apple user (stand-in)</button>
<button id="deny" class="deny">Deny</button>
</div>
<div class="or">or with an e-mail code</div>
<form id="emailForm"><input id="email" type="email" placeholder="Email" autocomplete="email" required>
<button class="primary" type="submit">Send code</button></form>
<form id="codeForm" hidden><p id="codeNote"></p><input id="code" inputmode="numeric" maxlength="6" placeholder="Six-digit code" required>
<button class="primary" type="submit">Sign in</button></form>
<p class="err" id="err"></p><p id="done" hidden></p>
</main><script>
const q = new URLSearchParams(location.search);
const port = q.get("callback_port") || "";
const state = q.get("state");
const desktop = q.get("from") === "desktop" && /^[0-9]{1,5}$/.test(port) && +port >= 1 && +port <= 65535;
const provider = q.get("provider");
if (provider === "google" || provider === "apple") document.getElementById(provider).classList.add("focus");
const err = (t) => { document.getElementById("err").textContent = t; };
async function api(path, body) {
  const r = await fetch(path, {method: "POST", headers: {"Content-Type": "application/json"}, body: JSON.stringify(body)});
  const j = await r.json();
  if (j.code !== 1000) throw new Error(j.message || "request failed");
  return j.result;
}
function finish(key, value) {
  if (!desktop) {
    const d = document.getElementById("done");
    d.hidden = false;
    d.textContent = key === "user" ? "Signed in. You can close this page." : "Sign-in was denied.";
    return;
  }
  let url = "http://127.0.0.1:" + port + "/auth-callback?" + key + "=" + encodeURIComponent(value);
  if (state !== null) url += "&state=" + encodeURIComponent(state);
  location.href = url;
}
async function providerLogin(name) {
  err("");
  try {
    const t = await api("/signin/provider", {provider: name});
    const user = await api("/lexoracenter/account/login", {client: "web", token: t.token, provider: t.provider});
    finish("user", userRecord(user));
  } catch (e) { err(e.message); }
}
// The host forwards only the "user" value to the page, so the sign-in state travels inside it.
function userRecord(user) {
  return JSON.stringify(state === null ? user : {...user, state});
}
document.getElementById("google").onclick = () => providerLogin("google");
document.getElementById("apple").onclick = () => providerLogin("apple");
document.getElementById("deny").onclick = () => finish("error", "access_denied");
let email = "";
document.getElementById("emailForm").onsubmit = async (ev) => {
  ev.preventDefault(); err("");
  email = document.getElementById("email").value.trim();
  try {
    const r = await api("/lexoracenter/account/loginwithemail", {email, language: "en"});
    if (r.status !== 0) { err(r.msg || "The code could not be sent"); return; }
    document.getElementById("emailForm").hidden = true;
    document.getElementById("codeForm").hidden = false;
    document.getElementById("codeNote").textContent = "Enter the code sent to " + email + " (the service prints it to its log). It is valid for 600 seconds.";
    document.getElementById("code").focus();
  } catch (e) { err(e.message); }
};
document.getElementById("codeForm").onsubmit = async (ev) => {
  ev.preventDefault(); err("");
  try {
    const user = await api("/lexoracenter/account/login", {client: "web", authCode: document.getElementById("code").value.trim(), fullName: email, provider: location.host});
    finish("user", userRecord(user));
  } catch (e) { err(e.message); }
};
</script></body></html>
)HTML";

}  // namespace

// The page is the same for every request; its behaviour comes from the query string its script
// reads.
Response App::signin_page(const Request&) {
  Response r = html(kSigninPage);
  // no-store keeps browsers from caching a page that takes sign-in codes.
  r.headers.emplace_back("Cache-Control", "no-store");
  // no-referrer keeps the query, with its state and callback port, out of the Referer of the
  // page's requests and redirects.
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  return r;
}

// Assumes req.path starts with "/lexora_desktop/"; the rest of the path is taken as the file name.
Response App::update_file(const Request& req) {
  std::string name = req.path.substr(std::string_view("/lexora_desktop/").size());
  // One plain file name inside the updates folder: no separators, no dot files, no "..".
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.find_first_of("/\\") != std::string::npos ||
      name.find('\0') != std::string::npos) {
    // Every rejection answers HTTP 404 with kNotFound, so a refused name and a missing file look
    // the same to the client.
    return fail(codes::kNotFound, "not found", 404);
  }
  auto file = opt_.data_dir / "updates" / name;
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link in the folder is not a regular file
  // and is refused; an error such as a missing file also gives 404.
  auto st = std::filesystem::symlink_status(file, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return fail(codes::kNotFound, "not found", 404);
  Response r;
  // The body stays empty; Response::file makes the transport send this file's content instead.
  r.file = file;
  // Names ending in ".json" are sent as application/json, everything else as octet-stream.
  r.content_type = name.ends_with(".json") ? "application/json" : "application/octet-stream";
  // no-cache lets clients keep a copy but revalidate it before each use, so a replaced file is
  // picked up.
  r.headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

}  // namespace lexora::api
