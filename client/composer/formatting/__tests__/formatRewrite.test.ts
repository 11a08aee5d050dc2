import { describe, expect, it } from "vitest";
import { changeCount, composeReview, reviewParts } from "../../changeReview";
import { cleanHtml, formatRewrite } from "../formatRewrite";

describe("formatRewrite", () => {
  it.each([
    {
      name: "a kept word keeps its mark",
      source: "<p>The <b>quick</b> fox runs</p>",
      rewrite: "The quick fox walks",
      html: "<p>The <b>quick</b> fox walks</p>",
    },
    {
      name: "a replaced word takes the marks of the words it replaced",
      source: "<p>A <i>very big</i> house</p>",
      rewrite: "A huge house",
      html: "<p>A <i>huge</i> house</p>",
    },
    {
      name: "replaced words take only the marks they all had",
      source: "<p>Go <b><i>fast</i></b> <b>now</b> please</p>",
      rewrite: "Go quickly please",
      html: "<p>Go <b>quickly</b> please</p>",
    },
    {
      name: "an inserted word takes what its neighbours share",
      source: "<p>Start <b>big bold</b> end</p>",
      rewrite: "Start big and bold end",
      html: "<p>Start <b>big and bold</b> end</p>",
    },
    {
      name: "an inserted word beside unmarked text stays plain",
      source: "<p>Start <b>bold</b> end</p>",
      rewrite: "Start bold really end",
      html: "<p>Start <b>bold</b> really end</p>",
    },
    {
      name: "a link whose words survive keeps its address",
      source: '<p>See <a href="https://example.com/a">our guide</a> soon.</p>',
      rewrite: "Please read our guide soon.",
      html: '<p>Please read <a href="https://example.com/a">our guide</a> soon.</p>',
    },
    {
      name: "a link whose words are replaced passes its address to the new words",
      source: '<p>See <a href="https://example.com/a">the docs</a> now</p>',
      rewrite: "See the manual now",
      html: '<p>See <a href="https://example.com/a">the manual</a> now</p>',
    },
    {
      name: "a link whose words are all dropped is gone",
      source: '<p>Read <a href="https://example.com/a">this</a> carefully</p>',
      rewrite: "Read carefully",
      html: null,
    },
    {
      name: "blocks map one to one when the line counts agree",
      source: "<h2>Plan</h2><ul><li>first <b>step</b></li><li>second step</li></ul><p>Done</p>",
      rewrite: "The plan\nfirst step\nthe second step\nFinished",
      html: "<h2>The plan</h2><ul><li>first <b>step</b></li><li>the second step</li></ul><p>Finished</p>",
    },
    {
      name: "a line break inside a block stays one",
      source: "<p>Dear <b>Ann</b>,<br>thanks</p>",
      rewrite: "Dear Ann,\nthank you",
      html: "<p>Dear <b>Ann</b>,<br>thank you</p>",
    },
    {
      name: "an added paragraph makes every line take the first block's kind",
      source: "<ul><li>one <b>thing</b></li><li>two</li></ul>",
      rewrite: "one thing\ntwo\nthree",
      html: "<ul><li>one <b>thing</b></li><li>two</li><li>three</li></ul>",
    },
    {
      name: "merged paragraphs take the first block's kind",
      source: "<p>First <i>part</i>.</p><ul><li>second part</li></ul>",
      rewrite: "First part and second part.",
      html: "<p>First <i>part</i> and second part.</p>",
    },
    {
      name: "a paragraph inside a list item stays the item, and the plain text's bullets go",
      source: "<ul><li><p>first <b>item</b></p></li><li><p>second item</p></li></ul>",
      rewrite: "• First item\n• Second item.",
      html: "<ul><li>First <b>item</b></li><li>Second item.</li></ul>",
    },
    {
      name: "plain paragraphs carry nothing",
      source: "<p>Just text</p><p>more text</p>",
      rewrite: "Just words\nmore words",
      html: null,
    },
    {
      name: "a wrapper the source adds around its text does not hide the marks inside",
      source: '<html><body><div style="x"><span><font face="y"><strong>Keep</strong> this</font></span></div></body></html>',
      rewrite: "Keep that",
      html: "<p><b>Keep</b> that</p>",
    },
    {
      name: "text that came out of the source's HTML comes back escaped",
      source: "<p><b>a&lt;b</b> &amp; c</p>",
      rewrite: "a<b & <i>c",
      html: "<p><b>a&lt;b</b> &amp; &lt;i&gt;c</p>",
    },
  ])("$name", ({ source, rewrite, html }) => {
    expect(formatRewrite(source, rewrite)).toBe(html);
  });

  it("follows the words the user keeps when changes are turned down", () => {
    const source = "<p>We <b>need</b> the <i>report</i> today</p>";
    const message = "We need the report today";
    const rewrite = "We require the document today";
    const parts = reviewParts(message, rewrite);
    expect(changeCount(parts)).toBe(2);
    const firstChange = parts.find((part) => part.kind === "change" && part.removed.includes("need"));
    const rejected = new Set(firstChange && firstChange.kind === "change" ? [firstChange.index] : []);
    const kept = composeReview(parts, rejected);
    expect(kept).toBe("We need the document today");
    expect(formatRewrite(source, kept)).toBe("<p>We <b>need</b> the <i>document</i> today</p>");
    expect(formatRewrite(source, composeReview(parts, new Set([0, 1])))).toBe(
      "<p>We <b>need</b> the <i>report</i> today</p>",
    );
  });

  it("gives nothing for an empty source or rewrite", () => {
    expect(formatRewrite("", "text")).toBeNull();
    expect(formatRewrite("<p><b>bold</b></p>", "  \n ")).toBeNull();
  });
});

describe("cleanHtml", () => {
  it.each([
    { name: "a script goes with its text", dirty: "<p>a<script>alert(1)</script>b</p>", clean: "<p>ab</p>" },
    { name: "a style element goes with its text", dirty: "<style>p{}</style><p>x</p>", clean: "<p>x</p>" },
    {
      name: "event and style attributes go",
      dirty: '<p onclick="x()" style="color:red"><b onmouseover="y()" class="c">x</b></p>',
      clean: "<p><b>x</b></p>",
    },
    { name: "a javascript: link goes, its text stays", dirty: '<a href="javascript:alert(1)">x</a>', clean: "x" },
    { name: "a javascript: link in other case and with spaces goes", dirty: '<a href=" JaVaScRiPt:alert(1)">x</a>', clean: "x" },
    { name: "a data: link goes", dirty: '<a href="data:text/html,<script>1</script>">x</a>', clean: "x" },
    { name: "a relative link goes", dirty: '<a href="/local">x</a>', clean: "x" },
    {
      name: "http, https and mailto links stay, without other attributes",
      dirty: '<a href="http://a.example/" target="_blank">a</a><a href="https://b.example/">b</a><a href="mailto:c@example.com">c</a>',
      clean: '<a href="http://a.example/">a</a><a href="https://b.example/">b</a><a href="mailto:c@example.com">c</a>',
    },
    {
      name: "nested unknown elements go, their text stays",
      dirty: "<div><section><span><custom-x>deep <em>text</em></custom-x></span></section></div>",
      clean: "deep <em>text</em>",
    },
    { name: "an image, a form control and a frame go", dirty: '<img src="x" onerror="y()"><iframe src="z"></iframe><button>b</button>t', clean: "t" },
    {
      name: "the kept elements stay",
      dirty: "<h1>h</h1><p><strong>s</strong><i>i</i><u>u</u><s>s</s><del>d</del><code>c</code><br></p><ol><li>l</li></ol>",
      clean: "<h1>h</h1><p><strong>s</strong><i>i</i><u>u</u><s>s</s><del>d</del><code>c</code><br></p><ol><li>l</li></ol>",
    },
  ])("$name", ({ dirty, clean }) => {
    expect(cleanHtml(dirty)).toBe(clean);
  });
});
