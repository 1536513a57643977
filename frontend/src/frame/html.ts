// HTML that the interface puts into the page as markup is built only from
// these helpers: text goes in escaped, attributes go in quoted and escaped,
// and the result is typed so that raw text cannot be passed where markup is
// expected.
declare const htmlBrand: unique symbol;
export type Html = string & { readonly [htmlBrand]: true };

const ENTITIES: Record<string, string> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

export function escapeHtml(text: string): Html {
  return text.replace(/[&<>"']/g, (character) => ENTITIES[character]) as Html;
}

export const EMPTY_HTML = "" as Html;

export type AttributeValue = string | number | boolean | null | undefined;

const TAG_NAME = /^[a-z][a-z0-9]*$/;
const ATTRIBUTE_NAME = /^[a-z][a-z0-9-]*$/;

function attributes(values: Record<string, AttributeValue>): string {
  let text = "";
  for (const [name, value] of Object.entries(values)) {
    if (!ATTRIBUTE_NAME.test(name)) throw new Error(`Invalid attribute name: ${name}`);
    if (value === null || value === undefined || value === false) continue;
    text += value === true ? ` ${name}` : ` ${name}="${escapeHtml(String(value))}"`;
  }
  return text;
}

export function element(tag: string, attrs: Record<string, AttributeValue> = {}, ...children: Html[]): Html {
  if (!TAG_NAME.test(tag)) throw new Error(`Invalid tag name: ${tag}`);
  return `<${tag}${attributes(attrs)}>${children.join("")}</${tag}>` as Html;
}

// Elements without content or end tag (img, br, hr).
export function voidElement(tag: string, attrs: Record<string, AttributeValue> = {}): Html {
  if (!TAG_NAME.test(tag)) throw new Error(`Invalid tag name: ${tag}`);
  return `<${tag}${attributes(attrs)}>` as Html;
}

export function joinHtml(parts: Html[], separator: Html = EMPTY_HTML): Html {
  return parts.join(separator) as Html;
}

const MARK_TOKEN = /(<mark>|<\/mark>)/;

// Search headlines come from the backend with <mark> around the hits; every
// other character is text. Only the exact tags survive, and they always pair.
export function highlightSnippet(snippet: string): Html {
  let html = "";
  let isOpen = false;
  for (const part of snippet.split(MARK_TOKEN)) {
    if (part === "<mark>") {
      if (!isOpen) html += "<mark>";
      isOpen = true;
    } else if (part === "</mark>") {
      if (isOpen) html += "</mark>";
      isOpen = false;
    } else {
      html += escapeHtml(part);
    }
  }
  if (isOpen) html += "</mark>";
  return html as Html;
}

const SENTINEL_ORIGIN = "http://relative.invalid";

// A reference without scheme or host of its own: it stays on this origin.
function isRelativeReference(address: string): boolean {
  if (/^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(address)) return false;
  try {
    return new URL(address, `${SENTINEL_ORIGIN}/base/`).origin === SENTINEL_ORIGIN;
  } catch {
    return false;
  }
}

function schemeOf(address: string): string | null {
  try {
    return new URL(address).protocol;
  } catch {
    return null;
  }
}

// Links that may be followed from rendered text.
export function isSafeLinkTarget(address: string): boolean {
  if (address.startsWith("#")) return true;
  if (isRelativeReference(address)) return true;
  const scheme = schemeOf(address);
  return scheme === "http:" || scheme === "https:" || scheme === "mailto:";
}

// Images load without a click, so a remote one would tell its server that
// the text was read: only local, inline or in-page sources are shown.
export function isSafeImageSource(address: string): boolean {
  if (/^data:image\/[a-z0-9.+-]+[;,]/i.test(address)) return true;
  if (/^blob:/i.test(address)) return true;
  return isRelativeReference(address);
}
