// Stand-in page used when the program is built without the front end: calls
// bootstrap_payload through the window bridge (or `orvane serve`) and shows it.
function httpInvoke(command, args) {
  const token = new URLSearchParams(location.hash.slice(1)).get("token") ?? "";
  return fetch("/invoke/" + command, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Orvane-Token": token },
    body: JSON.stringify(args),
  }).then(async (response) => {
    const text = await response.text();
    if (response.ok) return JSON.parse(text);
    let reason = text;
    try {
      reason = JSON.parse(text);
    } catch {}
    throw reason;
  });
}

const invoke = window.__ORVANE__ ? window.__ORVANE__.invoke : httpInvoke;
const status = document.getElementById("status");
const payload = document.getElementById("payload");

invoke("bootstrap_payload", {}).then(
  (result) => {
    status.textContent = "bootstrap_payload answered:";
    payload.textContent = JSON.stringify(result, null, 2);
  },
  (error) => {
    status.textContent = "bootstrap_payload failed: " + String(error);
    status.className = "error";
  },
);
