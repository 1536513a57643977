// Starts the real desktop executable without a display, so that it serves
// the backend and the embedded interface on 127.0.0.1, and stops it again.
import { spawn } from "node:child_process";
import { accessSync, chmodSync, constants, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export function freePort() {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function waitForHealth(origin, child, output, deadline) {
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`morvex exited with ${child.exitCode}:\n${output()}`);
    try {
      const response = await fetch(`${origin}/health`);
      if (response.ok) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((wake) => setTimeout(wake, 250));
  }
  throw new Error(`morvex did not answer /health in time:\n${output()}`);
}

export async function startMorvex() {
  const executable = resolve(process.env.MORVEX_EXECUTABLE ?? "../build/desktop/morvex");
  try {
    accessSync(executable, constants.X_OK);
  } catch {
    throw new Error(`No morvex executable at ${executable}: build it first, or set MORVEX_EXECUTABLE`);
  }
  const home = mkdtempSync(join(tmpdir(), "morvex-ui-"));
  // As root the database server runs as the postgres account, which must be
  // able to reach the data folder.
  chmodSync(home, 0o755);
  const [pgPort, serverPort] = [await freePort(), await freePort()];
  const env = { ...process.env };
  for (const name of ["DISPLAY", "WAYLAND_DISPLAY", "ENCRYPTION_KEY", "ORVEL_USE_WEB_BACKEND"]) delete env[name];
  Object.assign(env, {
    ORVEL_HOME: home,
    MORVEX_LOG_DIR: join(home, "logs"),
    ORVEL_PG_PORT: String(pgPort),
    ORVEL_SERVER_PORT: String(serverPort),
    NO_COLOR: "1",
  });
  // The working folder is the temporary home, so no interface build folder
  // is found beside it and the executable serves its embedded copy.
  const child = spawn(executable, [], { cwd: home, env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  child.stdout.on("data", (chunk) => (log += chunk));
  child.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((done) => {
    child.once("exit", (code, signal) => done({ code, signal }));
    child.once("error", (error) => {
      log += `\n${error.message}`;
      done({ code: -1, signal: null });
    });
  });

  const origin = `http://127.0.0.1:${serverPort}`;
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    let timer;
    const timeout = new Promise((done) => (timer = setTimeout(() => done(null), 60_000)));
    const outcome = await Promise.race([exited, timeout]);
    clearTimeout(timer);
    if (outcome === null) {
      child.kill("SIGKILL");
      await exited;
    }
    rmSync(home, { recursive: true, force: true });
    return outcome;
  };
  try {
    await waitForHealth(origin, child, () => log, Date.now() + 180_000);
  } catch (error) {
    await stop();
    throw error;
  }
  return { origin, home, pgPort, log: () => log, stop };
}

// One JSON call to the backend under /api; a failed answer throws with the
// method, path, status and the backend's own message.
export async function callApi(origin, method, path, body) {
  const response = await fetch(`${origin}/api${path}`, {
    method,
    headers: { "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${method} ${path}: ${response.status} ${text}`);
  return text ? JSON.parse(text) : undefined;
}
