import { diffArrays } from "diff";

// The formatting a source's HTML carries, carried over to a rewrite word by word. The engine only
// ever sees plain text; the marks and blocks follow the words through the same kind of word diff
// the review of changes uses. Parsing is left to the page's own HTML parser: an inert <template>
// runs no script and loads nothing.

export interface Marks {
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strike?: boolean;
  code?: boolean;
  href?: string;
}

export type BlockKind = "p" | "ul" | "ol" | "h1" | "h2" | "h3" | "h4" | "h5" | "h6";

interface Word {
  text: string;
  marks: Marks;
}

// One line of a block: blocks split at their line breaks, since the plain text breaks there too.
interface Line {
  block: number;
  kind: BlockKind;
  words: Word[];
}

const markTags: Record<string, keyof Marks> = {
  b: "bold",
  strong: "bold",
  i: "italic",
  em: "italic",
  u: "underline",
  s: "strike",
  del: "strike",
  code: "code",
};
const blockTags = new Set(["p", "li", "h1", "h2", "h3", "h4", "h5", "h6"]);
const keptTags = new Set([...Object.keys(markTags), "a", "p", "br", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6"]);
// Elements whose content is never text of the message.
const droppedWithContent = new Set([
  "script",
  "style",
  "template",
  "iframe",
  "object",
  "embed",
  "noscript",
  "svg",
  "math",
  "head",
  "title",
  "meta",
  "link",
  "textarea",
  "select",
  "option",
  "button",
  "img",
  "video",
  "audio",
  "canvas",
]);
const keptSchemes = new Set(["http:", "https:", "mailto:"]);

function parse(html: string): DocumentFragment {
  const template = document.createElement("template");
  template.innerHTML = html;
  return template.content;
}

/** The address when it is one a link may keep, else null. */
export function safeHref(value: string | null): string | null {
  if (value === null) return null;
  const trimmed = value.trim();
  try {
    // Without a base a relative address throws and so is dropped: it would point nowhere in the target.
    const url = new URL(trimmed);
    return keptSchemes.has(url.protocol) ? trimmed : null;
  } catch {
    return null;
  }
}

function cleanInto(source: Node, target: Node, doc: Document): void {
  for (const child of Array.from(source.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      target.appendChild(doc.createTextNode(child.textContent ?? ""));
      continue;
    }
    if (!(child instanceof Element)) continue;
    const tag = child.localName.toLowerCase();
    if (droppedWithContent.has(tag)) continue;
    if (!keptTags.has(tag)) {
      // Wrappers such as span, font or div go; their text stays.
      cleanInto(child, target, doc);
      continue;
    }
    const copy = doc.createElement(tag);
    if (tag === "a") {
      const href = safeHref(child.getAttribute("href"));
      if (href === null) {
        cleanInto(child, target, doc);
        continue;
      }
      copy.setAttribute("href", href);
    }
    cleanInto(child, copy, doc);
    target.appendChild(copy);
  }
}

/** Only the elements a rewrite may carry, without attributes but a link's http, https or mailto address. */
export function cleanHtml(html: string): string {
  const fragment = parse(html);
  const out = document.createElement("div");
  cleanInto(fragment, out, document);
  return out.innerHTML;
}

// Words, and each punctuation mark on its own, so that a comma after a bold name does not make
// the name a different word.
const tokenPattern = /[\p{L}\p{N}\p{M}_'’-]+|[^\s\p{L}\p{N}\p{M}_'’-]/gu;

interface Token {
  text: string;
  // Whether whitespace comes before it.
  space: boolean;
}

function tokens(text: string): Token[] {
  return Array.from(text.matchAll(tokenPattern), (match) => ({
    text: match[0],
    space: match.index > 0 && /\s/u.test(text.charAt(match.index - 1)),
  }));
}

function linesOf(html: string): Line[] {
  const root = document.createElement("div");
  cleanInto(parse(html), root, document);
  const lines: Line[] = [];
  let block = -1;
  let current: Line | null = null;
  const startBlock = (kind: BlockKind) => {
    block += 1;
    current = { block, kind, words: [] };
    lines.push(current);
  };
  const newLine = () => {
    const kind = current ? current.kind : "p";
    if (!current) block += 1;
    current = { block, kind, words: [] };
    lines.push(current);
  };
  const walk = (node: Node, marks: Marks, list: "ul" | "ol" | null) => {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE) {
        for (const { text } of tokens(child.textContent ?? "")) {
          if (!current) startBlock("p");
          (current as unknown as Line).words.push({ text, marks });
        }
        continue;
      }
      if (!(child instanceof Element)) continue;
      const tag = child.localName;
      if (tag === "br") {
        newLine();
        continue;
      }
      if (tag === "ul" || tag === "ol") {
        current = null;
        walk(child, marks, tag);
        current = null;
        continue;
      }
      if (blockTags.has(tag)) {
        // A word processor writes a list item's text as a paragraph inside it: still the item.
        const inItem = tag === "p" && current !== null && (current as Line).kind !== "p" && (current as Line).words.length === 0;
        if (!inItem) startBlock(tag === "li" ? (list ?? "ul") : tag === "p" ? "p" : (tag as BlockKind));
        walk(child, marks, list);
        if (!inItem) current = null;
        continue;
      }
      const mark = markTags[tag];
      const next: Marks = { ...marks };
      if (mark && mark !== "href") next[mark] = true;
      if (tag === "a") next.href = child.getAttribute("href") ?? undefined;
      walk(child, next, list);
    }
  };
  walk(root, {}, null);
  return lines.filter((line) => line.words.length > 0);
}

const bullets = /^[•◦▪‣·*-]$/u;

const markKeys: (keyof Marks)[] = ["href", "bold", "italic", "underline", "strike", "code"];

function common(a: Marks, b: Marks): Marks {
  const shared: Marks = {};
  for (const key of markKeys) if (a[key] !== undefined && a[key] === b[key]) (shared as Record<string, unknown>)[key] = a[key];
  return shared;
}

const commonOf = (all: readonly Marks[]): Marks => (all.length === 0 ? {} : all.reduce(common));
const sameMarks = (a: Marks, b: Marks) => markKeys.every((key) => a[key] === b[key]);
const hasMarks = (marks: Marks) => markKeys.some((key) => marks[key] !== undefined);

interface Mapped {
  text: string;
  space: boolean;
  // What the diff knows: the source marks of a kept word, the replaced words' common marks, or
  // none yet for an inserted word.
  marks: Marks | null;
  line: number;
}

function mapWords(source: readonly Word[], rewriteLines: readonly Token[][]): Mapped[] {
  const target: Mapped[] = rewriteLines.flatMap((words, line) =>
    words.map(({ text, space }) => ({ text, space, marks: null as Marks | null, line })),
  );
  let s = 0;
  let t = 0;
  let removed: Marks[] = [];
  for (const piece of diffArrays(
    source.map((word) => word.text),
    target.map((word) => word.text),
  )) {
    const count = piece.count ?? piece.value.length;
    if (piece.removed) {
      removed.push(...source.slice(s, s + count).map((word) => word.marks));
      s += count;
    } else if (piece.added) {
      const marks = removed.length > 0 ? commonOf(removed) : null;
      for (const word of target.slice(t, t + count)) word.marks = marks;
      t += count;
      removed = [];
    } else {
      target.slice(t, t + count).forEach((word, k) => {
        word.marks = source[s + k]?.marks ?? {};
      });
      s += count;
      t += count;
      removed = [];
    }
  }
  // Inserted words take what their neighbours in the same line share.
  return target.map((word, index) => {
    if (word.marks) return word;
    const near: Marks[] = [];
    for (const step of [-1, 1]) {
      let other = index + step;
      while (target[other]?.line === word.line && target[other]?.marks === null) other += step;
      const found = target[other];
      if (found?.line === word.line && found.marks) near.push(found.marks);
    }
    return { ...word, marks: commonOf(near) };
  });
}

const markElements: [keyof Marks, string][] = [
  ["bold", "b"],
  ["italic", "i"],
  ["underline", "u"],
  ["strike", "s"],
  ["code", "code"],
];

function renderRun(doc: Document, text: string, marks: Marks): Node {
  let node: Node = doc.createTextNode(text);
  for (const [key, tag] of markElements.slice().reverse()) {
    if (!marks[key]) continue;
    const element = doc.createElement(tag);
    element.appendChild(node);
    node = element;
  }
  if (marks.href) {
    const link = doc.createElement("a");
    link.setAttribute("href", marks.href);
    link.appendChild(node);
    node = link;
  }
  return node;
}

function renderLine(doc: Document, target: Element, words: readonly Mapped[]): void {
  let runText = "";
  let runMarks: Marks | null = null;
  const flush = () => {
    if (runMarks && runText) target.appendChild(renderRun(doc, runText, runMarks));
  };
  words.forEach((word) => {
    const marks = word.marks ?? {};
    if (runMarks && sameMarks(runMarks, marks)) {
      runText += word.space ? ` ${word.text}` : word.text;
      return;
    }
    if (runMarks) {
      flush();
      // The space between two differently marked words carries no mark.
      if (word.space) target.appendChild(doc.createTextNode(" "));
    }
    runMarks = marks;
    runText = word.text;
  });
  flush();
}

/**
 * The rewrite as HTML carrying the source's formatting, or null when there is none to carry: a
 * source of plain paragraphs gives plain text only, as if it had offered no HTML.
 */
export function formatRewrite(sourceHtml: string, rewrite: string): string | null {
  const source = linesOf(sourceHtml);
  if (source.length === 0) return null;
  const rewriteLines = rewrite
    .split(/\r?\n/)
    .map(tokens)
    .filter((words) => words.length > 0);
  if (rewriteLines.length === 0) return null;

  const mapped = mapWords(
    source.flatMap((line) => line.words),
    rewriteLines,
  );
  // Lines map one to one when the counts agree; otherwise every line takes the first block's kind.
  const oneToOne = source.length === rewriteLines.length;
  const firstKind = source[0]?.kind ?? "p";
  const placeOf = (line: number) => (oneToOne ? source[line] : undefined) ?? { block: line, kind: firstKind };

  const formatted = mapped.some((word) => word.marks && hasMarks(word.marks)) || source.some((line) => line.kind !== "p");
  if (!formatted) return null;

  const doc = document;
  const out = doc.createElement("div");
  let list: Element | null = null;
  let listKind: BlockKind | null = null;
  let blockElement: Element | null = null;
  let lastBlock = -1;
  rewriteLines.forEach((_, line) => {
    const place = placeOf(line);
    const words = mapped.filter((word) => word.line === line);
    if (place.block === lastBlock && blockElement) {
      blockElement.appendChild(doc.createElement("br"));
    } else {
      const isList = place.kind === "ul" || place.kind === "ol";
      if (isList) {
        if (!list || listKind !== place.kind) {
          list = doc.createElement(place.kind);
          listKind = place.kind;
          out.appendChild(list);
        }
        blockElement = doc.createElement("li");
        list.appendChild(blockElement);
      } else {
        list = null;
        listKind = null;
        blockElement = doc.createElement(place.kind);
        out.appendChild(blockElement);
      }
      lastBlock = place.block;
    }
    // The plain text of a list may carry its bullets; the list draws its own.
    const isItem = place.kind === "ul" || place.kind === "ol";
    renderLine(doc, blockElement, isItem && words.length > 1 && bullets.test(words[0]?.text ?? "") ? words.slice(1) : words);
  });
  // Built from nodes, so already escaped; cleaned once more all the same before it goes anywhere.
  return cleanHtml(out.innerHTML);
}
