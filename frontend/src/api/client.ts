import { shellBridge, type ShellBridge } from "../shell/bridge";
import { DEFAULT_CONNECTION, activeConnection } from "./connections";

export const DESKTOP_BACKEND_BASE = "http://127.0.0.1:3013";
export const CONNECTION_HEADER = "X-Orvel-Connection";

// Inside the desktop the page comes from the shell's own scheme and reaches
// the backend on its fixed local address. A page that came over http (the
// backend serving the interface to a browser, or a development server that
// forwards /api) talks to its own origin, whichever port that is.
export function localBaseFor(pageProtocol: string, bridge: ShellBridge | null): string {
  const servedOverHttp = pageProtocol === "http:" || pageProtocol === "https:";
  if (!bridge || servedOverHttp) return "";
  // A shell whose backend listens elsewhere than the default port says so on
  // the bridge.
  return typeof bridge.backendOrigin === "string" && bridge.backendOrigin ? bridge.backendOrigin : DESKTOP_BACKEND_BASE;
}

export function localBase(): string {
  if (typeof window === "undefined") return "";
  return localBaseFor(window.location.protocol, shellBridge());
}

export function backendBase(connectionId?: string): string {
  if (connectionId === DEFAULT_CONNECTION.id) return localBase();
  const active = activeConnection();
  if (active.id === DEFAULT_CONNECTION.id) return localBase();
  return active.url.replace(/\/api$/, "");
}

export interface RequestOptions {
  token?: string | null;
  connectionId?: string;
  signal?: AbortSignal;
}

export function requestHeaders(options: RequestOptions = {}, extra: Record<string, string> = {}): Headers {
  const headers = new Headers({ "Content-Type": "application/json", ...extra });
  if (options.token) headers.set("Authorization", `Bearer ${options.token}`);
  const connection = options.connectionId ?? activeConnection().id;
  if (connection !== DEFAULT_CONNECTION.id) headers.set(CONNECTION_HEADER, connection);
  return headers;
}

export class ApiClientError extends Error {
  readonly status: number;
  readonly code: string;
  readonly requestId?: string;

  constructor(status: number, code: string, message: string, requestId?: string) {
    super(requestId ? `${message} (request_id ${requestId})` : message);
    this.name = "ApiClientError";
    this.status = status;
    this.code = code;
    this.requestId = requestId;
  }
}

interface ErrorBody {
  error?: { code?: unknown; message?: unknown; request_id?: unknown };
}

// The backend's coded error body, when the answer carries one.
export function readErrorBody(text: string): { code: string; message: string; requestId?: string } | null {
  try {
    const body = JSON.parse(text) as ErrorBody;
    const error = body?.error;
    if (!error || typeof error.message !== "string") return null;
    return {
      code: typeof error.code === "string" ? error.code : "UNKNOWN",
      message: error.message,
      requestId: typeof error.request_id === "string" ? error.request_id : undefined,
    };
  } catch {
    return null;
  }
}

export async function errorFromResponse(response: Response): Promise<ApiClientError> {
  const text = await response.text().catch(() => "");
  const body = readErrorBody(text);
  if (body) return new ApiClientError(response.status, body.code, body.message, body.requestId);
  return new ApiClientError(response.status, "UNKNOWN", response.statusText || `HTTP ${response.status}`);
}

export const NOT_JSON_CODE = "NOT_JSON";

async function request<T>(method: string, path: string, body: unknown, options: RequestOptions): Promise<T> {
  const url = `${backendBase(options.connectionId)}/api${path}`;
  const response = await fetch(url, {
    method,
    headers: requestHeaders(options),
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: options.signal,
  });
  if (!response.ok) {
    const error = await errorFromResponse(response);
    if (method === "GET") console.warn(`[apiGet] ${response.status} ${response.statusText} — ${url}`);
    throw error;
  }
  if (response.status === 204) return undefined as T;
  const text = await response.text();
  if (text === "") return undefined as T;
  try {
    return JSON.parse(text) as T;
  } catch {
    // A server without this route can answer with the start page; that is
    // no data, and saying so beats a parser's complaint about "<".
    throw new ApiClientError(response.status, NOT_JSON_CODE, `The backend has no answer for ${path}`);
  }
}

export const api = {
  get: <T>(path: string, options: RequestOptions = {}) => request<T>("GET", path, undefined, options),
  post: <T>(path: string, body: unknown, options: RequestOptions = {}) => request<T>("POST", path, body ?? null, options),
  patch: <T>(path: string, body: unknown, options: RequestOptions = {}) => request<T>("PATCH", path, body ?? null, options),
  put: <T>(path: string, body: unknown, options: RequestOptions = {}) => request<T>("PUT", path, body ?? null, options),
  delete: <T>(path: string, options: RequestOptions = {}) => request<T>("DELETE", path, undefined, options),
};

// The message to show for a failed request: the backend's own text when it
// sent one, else "Failed to <action>".
export function errorMessage(error: unknown, action: string): string {
  if (error instanceof ApiClientError) return error.message;
  return `Failed to ${action}`;
}
