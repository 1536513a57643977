// The providers' official SDKs read the fake provider as they read the real
// services: a canned reply streamed in each wire protocol comes out whole
// (text, tool name, parsed arguments), and the fake's faults arrive as the
// errors each SDK knows. A fake that an SDK cannot read is a wrong fake.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import Anthropic from "@anthropic-ai/sdk";
import { GoogleGenAI } from "@google/genai";
import { Ollama } from "ollama";
import OpenAI from "openai";
import { startFakeProvider } from "./fake_provider.mjs";

const TOOL = {
  name: "lookup_rows",
  description: "Finds rows of an entity type",
  schema: {
    type: "object",
    properties: { entity: { type: "string" }, filter: { type: "object" }, tags: { type: "array" } },
    required: ["entity"],
  },
};
const ARGUMENTS = { entity: "Kunden", filter: { city: "Zürich", limit: 3 }, tags: ["ä", "✓", "日本"] };
const TEXT_PIECES = ["Grüße aus ", "Zürich — ✓ ", "日本語もOK."];
const TEXT = TEXT_PIECES.join("");

// The arguments cut at awkward places: inside a key, inside a string value,
// between a number and its brace.
function argumentFragments() {
  const text = JSON.stringify(ARGUMENTS);
  const cuts = [3, text.indexOf("Zür") + 2, text.indexOf("3}") + 1];
  return [0, ...cuts].map((start, index) => text.slice(start, cuts[index]));
}

function cannedReply(faults = {}) {
  return {
    pieces: [
      ...TEXT_PIECES.map((text) => ({ text })),
      { tool_call: { name: TOOL.name, arguments: ARGUMENTS, fragments: argumentFragments() } },
    ],
    usage: { input_tokens: 21, output_tokens: 9 },
    faults,
  };
}

const MESSAGES = [{ role: "user", content: "Which customers live in Zürich?" }];

// Each SDK streams one conversation turn with the tool offered and reports
// what it assembled.
const CLIENTS = {
  async anthropic(baseUrl, { maxRetries = 0 } = {}) {
    const client = new Anthropic({ apiKey: "test-key", baseURL: baseUrl, maxRetries });
    const stream = client.messages.stream({
      model: "claude-sonnet-4-20250514",
      max_tokens: 1024,
      messages: MESSAGES,
      tools: [{ name: TOOL.name, description: TOOL.description, input_schema: TOOL.schema }],
    });
    let text = "";
    stream.on("text", (delta) => (text += delta));
    const message = await stream.finalMessage();
    const tools = message.content.filter((block) => block.type === "tool_use");
    return {
      text,
      tools: tools.map((block) => ({ name: block.name, args: block.input })),
      usage: [message.usage.input_tokens, message.usage.output_tokens],
    };
  },

  async openai(baseUrl, { maxRetries = 0 } = {}) {
    const client = new OpenAI({ apiKey: "test-key", baseURL: `${baseUrl}/v1`, maxRetries });
    const stream = client.chat.completions.stream({
      model: "gpt-4.1",
      messages: MESSAGES,
      tools: [{ type: "function", function: { name: TOOL.name, description: TOOL.description, parameters: TOOL.schema } }],
      stream_options: { include_usage: true },
    });
    let text = "";
    stream.on("content", (delta) => (text += delta));
    const completion = await stream.finalChatCompletion();
    const calls = completion.choices[0].message.tool_calls ?? [];
    return {
      text,
      tools: calls.map((call) => ({ name: call.function.name, args: JSON.parse(call.function.arguments) })),
      usage: [completion.usage?.prompt_tokens, completion.usage?.completion_tokens],
    };
  },

  async gemini(baseUrl) {
    const client = new GoogleGenAI({ apiKey: "test-key", httpOptions: { baseUrl } });
    const stream = await client.models.generateContentStream({
      model: "gemini-2.5-flash",
      contents: MESSAGES[0].content,
      config: {
        tools: [{ functionDeclarations: [{ name: TOOL.name, description: TOOL.description, parametersJsonSchema: TOOL.schema }] }],
      },
    });
    let text = "";
    const tools = [];
    let usage = [];
    for await (const chunk of stream) {
      for (const part of chunk.candidates?.[0]?.content?.parts ?? []) {
        if (part.text) text += part.text;
        if (part.functionCall) tools.push({ name: part.functionCall.name, args: part.functionCall.args });
      }
      if (chunk.usageMetadata)
        usage = [chunk.usageMetadata.promptTokenCount, chunk.usageMetadata.candidatesTokenCount];
    }
    return { text, tools, usage };
  },

  async ollama(baseUrl) {
    const client = new Ollama({ host: baseUrl });
    const stream = await client.chat({
      model: "llama3.1",
      messages: MESSAGES,
      tools: [{ type: "function", function: { name: TOOL.name, description: TOOL.description, parameters: TOOL.schema } }],
      stream: true,
    });
    let text = "";
    const tools = [];
    let usage = [];
    for await (const part of stream) {
      text += part.message.content;
      for (const call of part.message.tool_calls ?? []) tools.push({ name: call.function.name, args: call.function.arguments });
      if (part.done) usage = [part.prompt_eval_count, part.eval_count];
    }
    return { text, tools, usage };
  },
};

let fake;

before(async () => {
  fake = await startFakeProvider();
});

after(async () => {
  if (!fake) return;
  assert.deepEqual(await fake.stop(), { code: 0, signal: null }, "the fake provider stops cleanly on SIGTERM");
});

describe("each SDK reads a streamed reply whole", () => {
  const variants = [
    ["as sent", {}],
    ["with every multi-byte character split across two writes", { split_multibyte_characters: true }],
  ];
  for (const [sdk, run] of Object.entries(CLIENTS)) {
    for (const [variant, faults] of variants) {
      it(`${sdk}, ${variant}`, async () => {
        await fake.clearRequests();
        await fake.enqueue(cannedReply(faults));
        const result = await run(fake.baseUrl);
        assert.equal(result.text, TEXT);
        assert.deepEqual(result.tools, [{ name: TOOL.name, args: ARGUMENTS }]);
        assert.deepEqual(result.usage, [21, 9]);
        const requests = await fake.requests();
        assert.deepEqual(requests.map((request) => request.protocol), [sdk]);
      });
    }
  }
});

describe("each SDK sees the fake's faults as the service's own errors", () => {
  it("anthropic: an overloaded error event in the middle of the stream", async () => {
    await fake.enqueue(cannedReply({ stream_error: { after_pieces: 1, status: 529, type: "overloaded_error", message: "Overloaded" } }));
    await assert.rejects(CLIENTS.anthropic(fake.baseUrl), (error) => {
      assert.match(String(error.message), /overloaded_error/);
      return true;
    });
  });

  it("anthropic: 529 overloaded status, retried by the SDK, then the answer", async () => {
    await fake.clearRequests();
    await fake.enqueue({ faults: { status: { status: 529, body: "", headers: [["retry-after", "0"]] } } }, cannedReply());
    const result = await CLIENTS.anthropic(fake.baseUrl, { maxRetries: 1 });
    assert.equal(result.text, TEXT);
    assert.equal((await fake.requests()).length, 2);
  });

  it("openai: 429 with retry-after, retried by the SDK, then the answer", async () => {
    await fake.clearRequests();
    await fake.enqueue({ faults: { status: { status: 429, body: "", headers: [["retry-after", "0"]] } } }, cannedReply());
    const result = await CLIENTS.openai(fake.baseUrl, { maxRetries: 1 });
    assert.equal(result.text, TEXT);
    assert.equal((await fake.requests()).length, 2);
  });

  it("openai: a connection cut inside the tool call's arguments", async () => {
    await fake.enqueue(cannedReply({ cut_after_text: "Zü" }));
    await assert.rejects(CLIENTS.openai(fake.baseUrl));
  });

  it("gemini: 429 resource exhausted", async () => {
    await fake.enqueue({ faults: { status: { status: 429, body: "", headers: [] } } });
    await assert.rejects(CLIENTS.gemini(fake.baseUrl), (error) => {
      assert.equal(error.status, 429);
      assert.match(error.message, /RESOURCE_EXHAUSTED/);
      return true;
    });
  });

  it("ollama: an error line in the middle of the stream", async () => {
    await fake.enqueue(cannedReply({ stream_error: { after_pieces: 2, status: 500, type: "", message: "model runner crashed" } }));
    await assert.rejects(CLIENTS.ollama(fake.baseUrl), /model runner crashed/);
  });
});

describe("listing, embedding and unloading", () => {
  it("openai lists the models", async () => {
    const client = new OpenAI({ apiKey: "test-key", baseURL: `${fake.baseUrl}/v1`, maxRetries: 0 });
    const ids = [];
    for await (const model of client.models.list()) ids.push(model.id);
    assert.deepEqual(ids, ["fake-model"]);
  });

  it("ollama embeds, lists loaded models and unloads with keep_alive 0", async () => {
    const client = new Ollama({ host: fake.baseUrl });
    const embedded = await client.embed({ model: "nomic-embed-text", input: ["alpha", "beta", "alpha"] });
    assert.equal(embedded.embeddings.length, 3);
    assert.equal(embedded.embeddings[0].length, 8);
    assert.deepEqual(embedded.embeddings[0], embedded.embeddings[2]);
    assert.notDeepEqual(embedded.embeddings[0], embedded.embeddings[1]);

    assert.ok((await client.ps()).models.some((model) => model.name === "nomic-embed-text"));
    const unloaded = await client.generate({ model: "nomic-embed-text", prompt: "", keep_alive: 0 });
    assert.equal(unloaded.done_reason, "unload");
    assert.ok(!(await client.ps()).models.some((model) => model.name === "nomic-embed-text"));
  });
});
