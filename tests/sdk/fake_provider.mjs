// Runs the fake provider program on a free port and scripts it through its
// control routes.
import { spawn } from "node:child_process";
import { accessSync, constants } from "node:fs";
import { resolve } from "node:path";

const START_LIMIT_MS = 10_000;

export async function startFakeProvider() {
  const executable = resolve(process.env.FAKE_PROVIDER_SERVER ?? "../../build/tests/fake_provider_server");
  try {
    accessSync(executable, constants.X_OK);
  } catch {
    throw new Error(`No fake provider program at ${executable}: build it first, or set FAKE_PROVIDER_SERVER`);
  }
  const child = spawn(executable, ["--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  child.stderr.on("data", (chunk) => (output += chunk));
  const baseUrl = await new Promise((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`The fake provider did not start:\n${output}`)), START_LIMIT_MS);
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const found = /listening on (http:\/\/\S+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        done(found[1]);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      fail(new Error(`The fake provider exited with ${code}:\n${output}`));
    });
  });

  async function control(method, path, body) {
    const response = await fetch(`${baseUrl}/_fake/${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${method} /_fake/${path}: ${response.status} ${await response.text()}`);
    return response.status === 204 ? null : response.json();
  }

  return {
    baseUrl,
    enqueue: (...replies) => control("POST", "replies", replies),
    requests: () => control("GET", "requests"),
    clearRequests: () => control("DELETE", "requests"),
    stop: () =>
      new Promise((done) => {
        if (child.exitCode !== null) return done({ code: child.exitCode, signal: null });
        child.once("exit", (code, signal) => done({ code, signal }));
        child.kill("SIGTERM");
      }),
  };
}
