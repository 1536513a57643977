import {
  element,
  escapeHtml,
  isSafeImageSource,
  isSafeLinkTarget,
  joinHtml,
  voidElement,
  type Html,
} from "./html";

export interface MarkdownOptions {
  blankLines?: boolean;
}

const FENCE = /^```/;
const HEADING = /^(#{1,6}) (.*)$/;
const RULE = /^(?:-{3,}|\*{3,}|_{3,})$/;
const TABLE_DIVIDER = /^\|?\s*[-:]/;
const LIST_ITEM = /^([ \t]*)([-*+]|\d+\.) (.*)$/;

export function headingId(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\w\s-]/g, "")
    .trim()
    .replace(/\s+/g, "-");
}

// Inline rules run in a fixed order over the raw text. Each finished piece is
// parked behind a placeholder so that later rules cannot reach into it; what
// is left between placeholders is escaped at the end.
const HOLD = "\u0000";
const PLACEHOLDER = /\u0000(\d+)\u0000/g;

class InlineRenderer {
  private readonly pieces: Html[] = [];

  private hold(html: Html): string {
    return `${HOLD}${this.pieces.push(html) - 1}${HOLD}`;
  }

  finish(text: string): Html {
    let html = "";
    let last = 0;
    for (const match of text.matchAll(PLACEHOLDER)) {
      html += escapeHtml(text.slice(last, match.index));
      html += this.pieces[Number(match[1])];
      last = match.index! + match[0].length;
    }
    return (html + escapeHtml(text.slice(last))) as Html;
  }

  render(raw: string): Html {
    let text = raw.replaceAll(HOLD, "\uFFFD");
    text = text.replace(/`([^`]+)`/g, (_, code: string) => this.hold(element("code", {}, escapeHtml(code))));
    text = text.replace(/\[\[([^\]|]+)(?:\|([^\]]+))?\]\]/g, (_, target: string, label?: string) =>
      this.hold(
        element(
          "a",
          { class: "md-wikilink", "data-wikilink": target, role: "link", tabindex: 0 },
          escapeHtml(label ?? wikiLabel(target)),
        ),
      ),
    );
    text = text.replace(/!\[([^\]]*)\]\(([^)\s]+)\)/g, (_, alt: string, source: string) =>
      this.hold(isSafeImageSource(source) ? voidElement("img", { src: source, alt }) : escapeHtml(alt)),
    );
    text = text.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (_, label: string, target: string) => {
      const inner = this.finish(this.emphasis(label));
      if (!isSafeLinkTarget(target)) return this.hold(inner);
      const opensOutside = /^https?:\/\//i.test(target);
      return this.hold(
        element(
          "a",
          { href: target, ...(opensOutside ? { target: "_blank", rel: "noopener noreferrer" } : {}) },
          inner,
        ),
      );
    });
    return this.finish(this.emphasis(text));
  }

  private emphasis(text: string): string {
    const wrap = (tags: string[]) => (_: string, inner: string) => {
      let html = this.finish(inner);
      for (const tag of [...tags].reverse()) html = element(tag, {}, html);
      return this.hold(html);
    };
    return text
      .replace(/\*\*\*(.+?)\*\*\*/g, wrap(["strong", "em"]))
      .replace(/\*\*(.+?)\*\*/g, wrap(["strong"]))
      .replace(/\*(.+?)\*/g, wrap(["em"]))
      .replace(/(^|\s)#([\w-]+)/g, (_, space: string, name: string) =>
        space + this.hold(element("span", { class: "md-tag" }, escapeHtml(`#${name}`))),
      );
  }
}

function renderInline(raw: string): Html {
  return new InlineRenderer().render(raw);
}

function wikiLabel(target: string): string {
  const segment = target.split("/").pop() ?? target;
  return segment.replace(/\.(md|markdown)$/i, "");
}

function splitCells(line: string): string[] {
  return line
    .split("|")
    .map((cell) => cell.trim())
    .filter((cell) => cell !== "");
}

function alignmentOf(cell: string): string | null {
  const left = cell.startsWith(":");
  const right = cell.endsWith(":");
  if (left && right) return "center";
  if (right) return "right";
  if (left) return "left";
  return null;
}

interface ListItem {
  text: string;
  line: number;
  children: ListBlock[];
}

interface ListBlock {
  ordered: boolean;
  indent: number;
  line: number;
  items: ListItem[];
}

function indentWidth(whitespace: string): number {
  return whitespace.replace(/\t/g, "    ").length;
}

function renderList(block: ListBlock): Html {
  const items = block.items.map((item) =>
    element("li", { "data-source-line": item.line }, renderInline(item.text), ...item.children.map(renderList)),
  );
  return element(block.ordered ? "ol" : "ul", { "data-source-line": block.line }, ...items);
}

// Consecutive list lines become nested lists by indentation; a switch
// between ordered and unordered at one depth closes one list and opens the
// other.
function parseLists(lines: string[], start: number): { blocks: ListBlock[]; next: number } {
  const roots: ListBlock[] = [];
  const stack: ListBlock[] = [];
  let index = start;
  for (; index < lines.length; index++) {
    const match = LIST_ITEM.exec(lines[index]);
    if (!match || RULE.test(lines[index].trim())) break;
    const indent = indentWidth(match[1]);
    const ordered = /\d/.test(match[2]);
    while (stack.length > 0 && indent < stack[stack.length - 1].indent) stack.pop();
    let top = stack[stack.length - 1];
    if (top && indent === top.indent && top.ordered !== ordered) {
      stack.pop();
      top = stack[stack.length - 1];
      const sibling: ListBlock = { ordered, indent, line: index, items: [] };
      if (top) top.items[top.items.length - 1].children.push(sibling);
      else roots.push(sibling);
      stack.push(sibling);
    } else if (!top || indent > top.indent) {
      const list: ListBlock = { ordered, indent, line: index, items: [] };
      if (top) top.items[top.items.length - 1].children.push(list);
      else roots.push(list);
      stack.push(list);
    }
    stack[stack.length - 1].items.push({ text: match[3], line: index, children: [] });
  }
  return { blocks: roots, next: index };
}

function startsBlock(line: string): boolean {
  const trimmed = line.trim();
  return (
    trimmed === "" ||
    FENCE.test(line) ||
    HEADING.test(line) ||
    RULE.test(trimmed) ||
    line.startsWith(">") ||
    LIST_ITEM.test(line)
  );
}

// The Markdown subset of the document viewers, the row detail and the chat.
// Every block carries data-source-line with the index of its first line.
export function renderMarkdown(text: string, options: MarkdownOptions = {}): Html {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const blocks: Html[] = [];
  let index = 0;
  while (index < lines.length && lines[index].trim() === "") index++;

  if (lines[index] === "---") {
    const closing = lines.indexOf("---", index + 1);
    if (closing > index) {
      const yaml = lines.slice(index + 1, closing).join("\n");
      blocks.push(
        element(
          "pre",
          { class: "md-frontmatter", "data-source-line": index },
          element("code", { class: "language-yaml" }, escapeHtml(yaml)),
        ),
      );
      index = closing + 1;
    }
  }

  while (index < lines.length) {
    const line = lines[index];
    const trimmed = line.trim();
    const start = index;

    if (trimmed === "") {
      if (options.blankLines) blocks.push(element("div", { class: "md-blank-line", "data-source-line": start }));
      index++;
      continue;
    }

    if (FENCE.test(line)) {
      const language = line.slice(3).trim().split(/\s+/)[0] ?? "";
      let end = index + 1;
      while (end < lines.length && !FENCE.test(lines[end])) end++;
      const code = lines.slice(index + 1, end).join("\n");
      blocks.push(
        element(
          "pre",
          { "data-source-line": start },
          element("code", { class: language ? `language-${language}` : null }, escapeHtml(code)),
        ),
      );
      index = end + 1;
      continue;
    }

    const heading = HEADING.exec(line);
    if (heading) {
      const content = heading[2].trim();
      blocks.push(
        element(`h${heading[1].length}`, { id: headingId(content), "data-source-line": start }, renderInline(content)),
      );
      index++;
      continue;
    }

    if (RULE.test(trimmed)) {
      blocks.push(voidElement("hr", { "data-source-line": start }));
      index++;
      continue;
    }

    if (line.includes("|") && index + 1 < lines.length && TABLE_DIVIDER.test(lines[index + 1].trim())) {
      const header = splitCells(line);
      const alignments = splitCells(lines[index + 1]).map(alignmentOf);
      const cell = (tag: string, content: string, column: number) =>
        element(tag, { style: alignments[column] ? `text-align: ${alignments[column]}` : null }, renderInline(content));
      const rows: Html[] = [];
      index += 2;
      while (index < lines.length && lines[index].includes("|") && lines[index].trim() !== "") {
        rows.push(element("tr", {}, ...splitCells(lines[index]).map((content, column) => cell("td", content, column))));
        index++;
      }
      blocks.push(
        element(
          "table",
          { "data-source-line": start },
          element("thead", {}, element("tr", {}, ...header.map((content, column) => cell("th", content, column)))),
          element("tbody", {}, ...rows),
        ),
      );
      continue;
    }

    if (line.startsWith(">")) {
      const quoted: string[] = [];
      while (index < lines.length && lines[index].startsWith(">")) {
        quoted.push(lines[index].replace(/^>\s?/, ""));
        index++;
      }
      blocks.push(element("blockquote", { "data-source-line": start }, renderInline(quoted.join(" "))));
      continue;
    }

    if (LIST_ITEM.test(line)) {
      const parsed = parseLists(lines, index);
      blocks.push(...parsed.blocks.map(renderList));
      index = parsed.next;
      continue;
    }

    const paragraph: Html[] = [renderInline(line)];
    index++;
    while (index < lines.length && !startsBlock(lines[index])) {
      paragraph.push(renderInline(lines[index]));
      index++;
    }
    blocks.push(element("p", { "data-source-line": start }, joinHtml(paragraph, voidElement("br"))));
  }
  return joinHtml(blocks, "\n" as Html);
}

