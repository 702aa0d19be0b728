// A question the page asks before an action that cannot be undone (cancelling
// a print), in the page's own modal dialog: it is read out as a dialog, keeps
// the focus inside, and Escape or the quiet button says no.

const dialog = () => document.getElementById("confirm");
let pending = null;  // the resolve of the question being asked

// Resolves true when the user confirms, false otherwise.
export function confirmAction({ title, text, yes, no }) {
  const box = dialog();
  if (pending) pending(false);  // a question asked before is answered no
  pending = null;
  box.querySelector("#confirm-title").textContent = title;
  box.querySelector("#confirm-text").textContent = text;
  box.querySelector('[data-role="confirm-yes"]').textContent = yes;
  box.querySelector('[data-role="confirm-no"]').textContent = no;
  box.returnValue = "";
  return new Promise((resolve) => {
    pending = resolve;
    if (!box.open) box.showModal();
    box.querySelector('[data-role="confirm-no"]').focus();
  });
}

// Withdraws the question (the server stopped answering: the action could
// not be carried out anyway).
export function withdrawQuestion() {
  const box = dialog();
  if (box.open) box.close("");
}

export function setUpConfirmDialog() {
  dialog().addEventListener("close", () => {
    const resolve = pending;
    pending = null;
    if (resolve) resolve(dialog().returnValue === "yes");
  });
}
