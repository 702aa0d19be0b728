// The few DOM helpers the cards and lists share.

// A template's copy by its data-role names, with `root` for the node itself.
export function partsOf(node) {
  const parts = { root: node };
  node.querySelectorAll("[data-role]").forEach((part) => {
    parts[part.dataset.role] = part;
  });
  return parts;
}

export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

// A button of a list row: `label` for screen readers, `action` for the tests.
export function button(text, className, onClick, label, action) {
  const node = element("button", className, text);
  node.type = "button";
  node.dataset.action = action;
  if (label) node.setAttribute("aria-label", label);
  node.addEventListener("click", onClick);
  return node;
}
