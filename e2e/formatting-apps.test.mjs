// The formatting of a selection follows its rewrite back into real programs on the test's X
// display: a Chromium page of ours with an editable rich text, LibreOffice Writer with a document of
// ours (saved by the journey and read back), and a plain text field, which still gets plain text
// alone. One start of each program and of the app.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromiumTitle, startChromium } from "./support/chromium.mjs";
import { screenshotDir, startDesktop } from "./support/desktop.mjs";
import {
  clipboard as clipboardOf,
  eventually,
  screenshot as screenshotOf,
  setClipboard as setClipboardOf,
  sleep,
  startSignedIn,
} from "./support/journey.mjs";
import { captureAndRewrite, pasteBack, windowNamed } from "./support/paste-back.mjs";
import { appServerPort, startServer } from "./support/stand-in.mjs";

const usersClipboard = "the user's own clipboard text";
const startLimit = 90_000;
let desktop;
let server;
let page;
const programs = [];

const clipboard = () => clipboardOf(desktop);
const setClipboard = (text) => setClipboardOf(desktop, text);
const clipboardTypes = () => desktop.x("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"]).split("\n");
const note = `document.querySelector('[data-testid="formatting-kept"]')?.textContent ?? null`;

before(async () => {
  server = await startServer({ port: appServerPort });
  desktop = await startDesktop();
  mkdirSync(screenshotDir, { recursive: true });
  ({ page } = await startSignedIn(desktop, server, { email: "formatting@example.com", full_name: "Formatting" }));
});

after(async () => {
  for (const program of programs) await program.stop();
  await page?.delete();
  await desktop?.stop();
  await server?.stop();
});

// The shortcut over the program's selection, then "Generate".
const capture = (select, holds) =>
  captureAndRewrite({ desktop, page, select, holds: (text) => text.includes(holds), what: JSON.stringify(holds), clipboard, usersClipboard });

const richBody =
  `<div id="rich" contenteditable="true" style="width:600px">` +
  `<p>Please ask <b>Anna</b> about <i>the new plan</i> and read <a href="https://example.com/plan">our guide</a> today.</p>` +
  `<ul><li>first item</li><li>second item</li></ul></div>` +
  `<textarea id="field" rows="2" cols="60">The plain field holds some text here</textarea>`;

let chromium;

test("Chromium: a rich text's bold word, link and list come back formatted; the card says so in both themes", { timeout: 180_000 }, async () => {
  setClipboard(usersClipboard);
  chromium = await startChromium(desktop.env, "", { timeoutMs: startLimit, body: richBody });
  programs.push(chromium);
  chromium.id = await eventually(() => windowNamed(desktop, `${chromiumTitle} - Chromium`), "Chromium's window", startLimit);
  const select = async () => {
    desktop.x("xdotool", ["windowfocus", "--sync", chromium.id]);
    await chromium.evaluate(
      `rich.focus(); const r = document.createRange(); r.selectNodeContents(rich); getSelection().removeAllRanges(); getSelection().addRange(r); document.hasFocus()`,
    );
  };
  const rewrite = await capture(select, "Anna");
  assert.equal(await page.waitFor(note), "Formatting kept");
  // "Generate" put both on the clipboard.
  assert.ok(clipboardTypes().includes("text/html"), `the clipboard offers HTML: ${clipboardTypes()}`);
  await screenshotOf(desktop, page, path.join(screenshotDir, "formatting-kept.png"));
  await page.execute(`document.documentElement.classList.add("dark")`);
  await screenshotOf(desktop, page, path.join(screenshotDir, "formatting-kept-dark.png"));
  await page.execute(`document.documentElement.classList.remove("dark")`);

  const words = (text) => text.split(/\s+/).filter(Boolean).join(" ");
  assert.notEqual(words(rewrite), words(await chromium.evaluate("rich.innerText")), "the rewrite differs from the source");
  await pasteBack(desktop, page);
  // The page's text is the rewrite's now, whatever the engine made of it.
  await eventually(async () => words(await chromium.evaluate("rich.innerText")) === words(rewrite), "the rewrite in the page", 10_000);
  const html = await chromium.evaluate("rich.innerHTML");
  const shape = await chromium.evaluate(
    `JSON.stringify({ bold: [...rich.querySelectorAll("b, strong")].map((e) => e.textContent), links: [...rich.querySelectorAll("a")].map((a) => a.getAttribute("href")), items: rich.querySelectorAll("ul > li").length, lists: rich.querySelectorAll("ul").length })`,
  );
  const found = JSON.parse(shape);
  assert.ok(found.bold.includes("Anna"), `the unchanged bold word is still bold: ${html}`);
  assert.deepEqual(found.links, ["https://example.com/plan"], `the link keeps its address: ${html}`);
  assert.equal(found.lists, 1, html);
  assert.equal(found.items, 2, html);
  await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");
});

test("Chromium: a plain text field's selection gets plain text alone and no note", { timeout: 120_000 }, async () => {
  setClipboard(usersClipboard);
  const select = async () => {
    desktop.x("xdotool", ["windowfocus", "--sync", chromium.id]);
    await chromium.evaluate(`field.focus(); field.select(); document.hasFocus()`);
  };
  const rewrite = await capture(select, "plain field");
  await sleep(500);
  assert.equal(await page.execute(`return ${note};`), null);
  assert.ok(!clipboardTypes().includes("text/html"), `the clipboard offers text alone: ${clipboardTypes()}`);
  await pasteBack(desktop, page);
  await eventually(async () => (await chromium.evaluate("field.value")) === rewrite, "the plain rewrite in the field");
});

// A flat document written by the test, made an .odt by a headless Writer of its own.
function writerDocument(folder) {
  const flat = path.join(folder, "letter.fodt");
  writeFileSync(
    flat,
    `<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles>
<style:style style:name="Bold" style:family="text"><style:text-properties fo:font-weight="bold"/></style:style>
<style:style style:name="Italic" style:family="text"><style:text-properties fo:font-style="italic"/></style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p>Please ask <text:span text:style-name="Bold">Anna</text:span> about <text:span text:style-name="Italic">the new plan</text:span> and read <text:a xlink:type="simple" xlink:href="https://example.com/plan">our guide</text:a> today.</text:p>
<text:list><text:list-item><text:p>first item</text:p></text:list-item><text:list-item><text:p>second item</text:p></text:list-item></text:list>
</office:text></office:body></office:document>`,
  );
  execFileSync(
    "soffice",
    ["--headless", `-env:UserInstallation=file://${path.join(folder, "convert-profile")}`, "--convert-to", "odt", "--outdir", folder, flat],
    { env: desktop.env, stdio: "ignore", timeout: startLimit },
  );
  return path.join(folder, "letter.odt");
}

test("LibreOffice Writer: the saved document keeps the bold word, the link and a list of two items", { timeout: 300_000 }, async () => {
  setClipboard(usersClipboard);
  const folder = mkdtempSync(path.join(tmpdir(), "quorvel-writer-"));
  const document = writerDocument(folder);
  const args = ["--writer", "--norestore", "--nologo", `-env:UserInstallation=file://${path.join(folder, "profile")}`, document];
  const child = spawn("soffice", args, { env: desktop.env, stdio: "ignore", detached: true });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  programs.push({
    stop: async () => {
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {
        // already gone
      }
      await exited;
      rmSync(folder, { recursive: true, force: true });
    },
  });
  const id = await eventually(() => windowNamed(desktop, "letter.odt - LibreOffice Writer"), "Writer's window", startLimit);
  const select = async () => {
    desktop.x("xdotool", ["windowfocus", "--sync", id]);
    desktop.x("xdotool", ["key", "--clearmodifiers", "ctrl+a"]);
    await sleep(300);
  };
  const rewrite = await capture(select, "Anna");
  assert.equal(await page.waitFor(note), "Formatting kept");
  // Pressed at once, Writer asks for the text without asking our offer for its types, and pastes
  // it plain: it seems to go by the types it saw a moment earlier. A user takes longer than this.
  await sleep(3000);
  await pasteBack(desktop, page);
  await eventually(() => clipboard() === usersClipboard, "the clipboard from before the capture");

  const saved = statSync(document).mtimeMs;
  desktop.x("xdotool", ["windowfocus", "--sync", id]);
  desktop.x("xdotool", ["key", "--clearmodifiers", "ctrl+s"]);
  await eventually(() => statSync(document).mtimeMs !== saved, "the document saved", 20_000);
  await sleep(500);
  const content = execFileSync("unzip", ["-p", document, "content.xml"], { encoding: "utf8" });
  // The document holds the rewrite, line by line, not the text it had.
  const documentText = content.replace(/<text:s text:c="(\d+)"\/>/g, (_, n) => " ".repeat(Number(n))).replace(/<text:(p|h)\b[^>]*>/g, "\n").replace(/<[^>]+>/g, "");
  const lines = rewrite.split("\n").map((line) => line.replace(/^\s*•\s*/, "").trim()).filter(Boolean);
  assert.ok(!lines.includes("first item"), `the rewrite differs from the document: ${rewrite}`);
  for (const line of lines) assert.ok(documentText.includes(line), `the document holds ${JSON.stringify(line)}: ${documentText}`);
  // Which automatic styles are bold, then the spans that use one.
  const boldStyles = [...content.matchAll(/<style:style style:name="([^"]+)"[^>]*style:family="text"[^>]*>(?:(?!<\/style:style>).)*fo:font-weight="bold"/g)].map(
    (match) => match[1],
  );
  const boldWords = [...content.matchAll(/<text:span text:style-name="([^"]+)">([^<]*)<\/text:span>/g)]
    .filter((match) => boldStyles.includes(match[1]))
    .map((match) => match[2]);
  assert.ok(boldWords.includes("Anna"), `Anna is still bold: ${content}`);
  assert.match(content, /<text:a [^>]*xlink:href="https:\/\/example\.com\/plan"/, "the link keeps its address");
  const lists = content.match(/<text:list[ >]/g) ?? [];
  assert.equal(lists.length, 1, `one list: ${content}`);
  assert.equal((content.match(/<text:list-item[ >]/g) ?? []).length, 2, `two items: ${content}`);
});
