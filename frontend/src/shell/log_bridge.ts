import { shellBridge } from "./bridge";

let installed = false;

export function formatForLog(value: unknown): string {
  if (value instanceof Error) return value.stack ? `${value.message}\n${value.stack}` : value.message;
  if (typeof value === "string") return value;
  try {
    const text = JSON.stringify(value);
    return text === undefined ? String(value) : text;
  } catch {
    return String(value);
  }
}

// Forwards the page's errors and warnings into the desktop log. Sending never
// throws and never logs, so a failing shell cannot start a loop.
export function installFrontendLogBridge(): void {
  if (installed || typeof window === "undefined") return;
  const bridge = shellBridge();
  if (!bridge) return;
  installed = true;

  const send = (level: string, source: string, message: string) => {
    try {
      bridge.invoke("log_frontend", { level, message, source }).catch(() => {});
    } catch {
      // The shell is gone; nothing to tell.
    }
  };

  window.addEventListener("error", (event) => {
    let message = String(event.message);
    if (event.filename) message += ` @ ${[event.filename, event.lineno, event.colno].join(":")}`;
    if (event.error instanceof Error && event.error.stack) message += `\n${event.error.stack}`;
    send("error", "window.onerror", message);
  });
  window.addEventListener("unhandledrejection", (event) => {
    send("error", "unhandledrejection", formatForLog(event.reason));
  });

  const forward = (name: "error" | "warn", level: string) => {
    const previous = console[name].bind(console);
    console[name] = (...args: unknown[]) => {
      previous(...args);
      send(level, `console.${name}`, args.map(formatForLog).join(" "));
    };
  };
  forward("error", "error");
  forward("warn", "warn");

  send("info", "logBridge", "frontend log bridge installed");
}
