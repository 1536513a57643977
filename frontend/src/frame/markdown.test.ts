import { describe, expect, it } from "vitest";
import { highlightSnippet, isSafeImageSource, isSafeLinkTarget } from "./html";
import { renderMarkdown } from "./markdown";

describe("renderMarkdown", () => {
  // Each case: the source, and the HTML it must produce (blocks joined by
  // line breaks).
  const cases: { name: string; source: string; html: string; blankLines?: boolean }[] = [
    {
      name: "markup in the text stays text",
      source: `<script>alert("x")</script> & <b>bold</b>`,
      html: `<p data-source-line="0">&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; &lt;b&gt;bold&lt;/b&gt;</p>`,
    },
    {
      name: "an event attribute in an image's alt text cannot break out",
      source: `![x" onerror="alert(1)](pic.png)`,
      html: `<p data-source-line="0"><img src="pic.png" alt="x&quot; onerror=&quot;alert(1)"></p>`,
    },
    {
      name: "a quote in a link target stays inside the attribute",
      source: `[a](/p?q="x"onmouseover=y)`,
      html: `<p data-source-line="0"><a href="/p?q=&quot;x&quot;onmouseover=y">a</a></p>`,
    },
    {
      name: "web links open outside without opener or referrer",
      source: "[site](https://example.org/a?b=1&c=2)",
      html: `<p data-source-line="0"><a href="https://example.org/a?b=1&amp;c=2" target="_blank" rel="noopener noreferrer">site</a></p>`,
    },
    {
      name: "relative, fragment and mail links stay in place",
      source: "[r](docs/intro.md) [f](#setup) [m](mailto:team@example.org)",
      html: `<p data-source-line="0"><a href="docs/intro.md">r</a> <a href="#setup">f</a> <a href="mailto:team@example.org">m</a></p>`,
    },
    {
      name: "script, data and unknown schemes become plain text",
      source: "[a](javascript:alert(1)) [b](JaVaScRiPt:x) [c](data:text/html,hi) [d](vbscript:x) [e](file:///etc/passwd)",
      html: `<p data-source-line="0">a) b c d e</p>`,
    },
    {
      name: "images only from this origin, data images and blobs",
      source: "![l](img/a.png) ![d](data:image/png;base64,AAAA) ![b](blob:morvex://localhost/1)",
      html: `<p data-source-line="0"><img src="img/a.png" alt="l"> <img src="data:image/png;base64,AAAA" alt="d"> <img src="blob:morvex://localhost/1" alt="b"></p>`,
    },
    {
      name: "remote and protocol-relative images show their alt text",
      source: "![track](https://evil.example/p.gif) ![pr](//evil.example/p.gif) ![bs](/\\evil.example/p.gif) ![svg](data:text/html,x)",
      html: `<p data-source-line="0">track pr bs svg</p>`,
    },
    {
      name: "front matter becomes an escaped YAML block",
      source: "\n---\ntitle: <A & B>\n---\n# Body",
      html: `<pre class="md-frontmatter" data-source-line="1"><code class="language-yaml">title: &lt;A &amp; B&gt;</code></pre>\n<h1 id="body" data-source-line="4">Body</h1>`,
    },
    {
      name: "front matter without a closing line is a rule and text",
      source: "---\ntitle: x",
      html: `<hr data-source-line="0">\n<p data-source-line="1">title: x</p>`,
    },
    {
      name: "heading ids drop punctuation and join words with hyphens",
      source: "## Hello,   World & *You*",
      html: `<h2 id="hello-world-you" data-source-line="0">Hello,   World &amp; <em>You</em></h2>`,
    },
    {
      name: "fenced code keeps its text and names its language",
      source: "```ts\nconst a = '<b>' && b;\n```\nafter",
      html: `<pre data-source-line="0"><code class="language-ts">const a = &#39;&lt;b&gt;&#39; &amp;&amp; b;</code></pre>\n<p data-source-line="3">after</p>`,
    },
    {
      name: "inline rules do not reach into code spans",
      source: "`**[x](javascript:y)**` and ***both*** **bold [l](#a)** *em*",
      html: `<p data-source-line="0"><code>**[x](javascript:y)**</code> and <strong><em>both</em></strong> <strong>bold <a href="#a">l</a></strong> <em>em</em></p>`,
    },
    {
      name: "wiki links label the last segment without its extension",
      source: `[[notes/Plan.md]] [[a/b|Other <label>]]`,
      html: `<p data-source-line="0"><a class="md-wikilink" data-wikilink="notes/Plan.md" role="link" tabindex="0">Plan</a> <a class="md-wikilink" data-wikilink="a/b" role="link" tabindex="0">Other &lt;label&gt;</a></p>`,
    },
    {
      name: "tags at the start or after white space only",
      source: "#todo item#not #with-dash",
      html: `<p data-source-line="0"><span class="md-tag">#todo</span> item#not <span class="md-tag">#with-dash</span></p>`,
    },
    {
      name: "tables with alignment, empty cells dropped",
      source: "| a | b | c |\n|:--|--:|:-:|\n| 1 | | 3 |\nnext",
      html:
        `<table data-source-line="0"><thead><tr><th style="text-align: left">a</th><th style="text-align: right">b</th><th style="text-align: center">c</th></tr></thead>` +
        `<tbody><tr><td style="text-align: left">1</td><td style="text-align: right">3</td></tr></tbody></table>\n<p data-source-line="3">next</p>`,
    },
    {
      name: "nested lists and a switch of list kind at one depth",
      source: "- a\n\t- b\n1. c",
      html: `<ul data-source-line="0"><li data-source-line="0">a<ul data-source-line="1"><li data-source-line="1">b</li></ul></li></ul>\n<ol data-source-line="2"><li data-source-line="2">c</li></ol>`,
    },
    {
      name: "quotes join their lines; paragraphs keep line breaks",
      source: "> one\n> two\nline 1\nline 2",
      html: `<blockquote data-source-line="0">one two</blockquote>\n<p data-source-line="2">line 1<br>line 2</p>`,
    },
    {
      name: "blank lines become blocks on request",
      source: "a\n\nb",
      blankLines: true,
      html: `<p data-source-line="0">a</p>\n<div class="md-blank-line" data-source-line="1"></div>\n<p data-source-line="2">b</p>`,
    },
    {
      name: "placeholder characters in the source are not trusted",
      source: "x\u00000\u0000 `c`",
      html: `<p data-source-line="0">x\uFFFD0\uFFFD <code>c</code></p>`,
    },
  ];

  it.each(cases)("$name", ({ source, html, blankLines }) => {
    expect(renderMarkdown(source, { blankLines })).toBe(html);
  });

  it("produces no element outside the allowed set for hostile input", () => {
    const hostile = `<img src=x onerror=alert(1)>\n[x](javascript:alert(1))\n![y](https://t.example/b.gif)\n<iframe srcdoc="x">`;
    const host = document.createElement("div");
    host.innerHTML = renderMarkdown(hostile);
    expect(host.querySelectorAll("img, iframe, script")).toHaveLength(0);
    expect([...host.querySelectorAll("a")].map((a) => a.getAttribute("href"))).toEqual([]);
  });
});

describe("link and image checks", () => {
  it.each([
    ["https://a.example", true, false],
    ["http://a.example/x", true, false],
    ["mailto:x@a.example", true, false],
    ["#frag", true, true],
    ["./a/b.png", true, true],
    ["/abs/b.png", true, true],
    [" javascript:alert(1)", false, false],
    ["java\tscript:alert(1)", false, false],
    ["data:image/png;base64,AA", false, true],
    ["data:image/svg+xml,<svg/>", false, true],
    ["blob:https://a.example/id", false, true],
    ["//a.example/x.png", false, false],
    ["ftp://a.example/f", false, false],
  ])("%j: link %s, image %s", (address, link, image) => {
    expect(isSafeLinkTarget(address)).toBe(link);
    expect(isSafeImageSource(address)).toBe(image);
  });
});

describe("highlightSnippet", () => {
  it.each([
    ["a <mark>hit</mark> b", "a <mark>hit</mark> b"],
    ["<b>x</b> <mark>y</mark>", "&lt;b&gt;x&lt;/b&gt; <mark>y</mark>"],
    ['<mark class="x">y</mark>', "&lt;mark class=&quot;x&quot;&gt;y"],
    ["<MARK>y</MARK>", "&lt;MARK&gt;y&lt;/MARK&gt;"],
    ["<mark>open", "<mark>open</mark>"],
    ["</mark>close<mark><mark>x", "close<mark>x</mark>"],
  ])("%j", (snippet, html) => {
    expect(highlightSnippet(snippet)).toBe(html);
  });
});
