// The print server's HTTP API as the page uses it: the API key the user gave
// once (kept in this browser), JSON requests with it, and the paths of a
// printer's and a pool's routes.

const KEY_STORE = "jexserial.apiKey";

export function apiKey() {
  try {
    return window.localStorage.getItem(KEY_STORE) || "";
  } catch (e) {
    return "";
  }
}

export function keepKey(key) {
  try {
    window.localStorage.setItem(KEY_STORE, key);
  } catch (e) {
    // A browser that keeps nothing asks again next time.
  }
}

export function forgetKey() {
  try {
    window.localStorage.removeItem(KEY_STORE);
  } catch (e) {
    // nothing kept
  }
}

// "/printers/<id>/"; a pool's is "/pools/<name>/".
export function printerPath(id) {
  return "/printers/" + encodeURIComponent(id) + "/";
}

export function poolPath(name) {
  return "/pools/" + encodeURIComponent(name) + "/";
}

// {status, data}: status 0 when the server did not answer; data the JSON
// body (an error's text as {error}), or null.
export async function api(method, path, body) {
  const headers = { "X-Api-Key": apiKey() };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  let response;
  try {
    response = await fetch(path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      cache: "no-store",
    });
  } catch (e) {
    return { status: 0, data: null };
  }
  let text = "";
  try {
    text = await response.text();
  } catch (e) {
    return { status: 0, data: null };
  }
  return { status: response.status, data: parseBody(text) };
}

export function parseBody(text) {
  if (!text) return null;
  try {
    return JSON.parse(text);
  } catch (e) {
    return { error: text };
  }
}

export function errorText(result) {
  if (result.status === 0) return "The print server does not answer.";
  return (result.data && result.data.error) || "The print server answered " + result.status + ".";
}
