import { StorageKeys, readStorage } from "../api/storage_keys";

const MARK = "data-autocorrect-managed";
const TEXT_TYPES = new Set(["text", "search", "email", "url", "tel", "password", ""]);

function isTextLike(element: Element): boolean {
  if (element instanceof HTMLInputElement) return TEXT_TYPES.has((element.getAttribute("type") ?? "").toLowerCase());
  if (element instanceof HTMLTextAreaElement) return true;
  return element instanceof HTMLElement && element.isContentEditable;
}

function quiet(element: Element): void {
  if (!isTextLike(element) || element.hasAttribute(MARK)) return;
  if (element.getAttribute("spellcheck") === "false") return;
  element.setAttribute("spellcheck", "false");
  element.setAttribute("autocorrect", "off");
  element.setAttribute("autocapitalize", "off");
  element.setAttribute(MARK, "");
}

function quietTree(root: Element): void {
  quiet(root);
  root.querySelectorAll("input, textarea, [contenteditable]").forEach(quiet);
}

// Spellcheck and autocorrect get in the way of names, paths and code; they
// stay off unless the user turned them on.
export function installInputHygiene(): () => void {
  if (readStorage(StorageKeys.autocorrectEnabled) === "true") return () => {};
  quietTree(document.body);
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes" && record.target instanceof Element) quiet(record.target);
      record.addedNodes.forEach((node) => {
        if (node instanceof Element) quietTree(node);
      });
    }
  });
  observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["contenteditable", "type"] });
  return () => observer.disconnect();
}

export function releaseInputHygiene(): void {
  document.querySelectorAll(`[${MARK}]`).forEach((element) => {
    element.removeAttribute("spellcheck");
    element.removeAttribute("autocorrect");
    element.removeAttribute("autocapitalize");
    element.removeAttribute(MARK);
  });
}
