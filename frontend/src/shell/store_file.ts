import { shellBridge } from "./bridge";

// One of the shell's key-value store files, opened by bare file name on first
// use and kept for the life of the page. Only usable inside the desktop;
// callers take their browser fall-back when `available` is false.
export class ShellStoreFile {
  private handle: Promise<number> | null = null;

  constructor(readonly fileName: string) {}

  get available(): boolean {
    return shellBridge() !== null;
  }

  private resourceId(): Promise<number> {
    const bridge = shellBridge();
    if (!bridge) return Promise.reject(new Error("The desktop shell is not available"));
    if (!this.handle) {
      this.handle = bridge.invoke("plugin:store|load", { path: this.fileName }).then((rid) => Number(rid));
      // A failed open is retried on the next use.
      this.handle.catch(() => (this.handle = null));
    }
    return this.handle;
  }

  // A missing key reads as null.
  async get<T>(key: string): Promise<T | null> {
    const rid = await this.resourceId();
    const answer = await shellBridge()!.invoke("plugin:store|get", { rid, key });
    if (!Array.isArray(answer) || answer[1] !== true) return null;
    return answer[0] as T;
  }

  async set(key: string, value: unknown): Promise<void> {
    const rid = await this.resourceId();
    await shellBridge()!.invoke("plugin:store|set", { rid, key, value });
  }

  async save(): Promise<void> {
    const rid = await this.resourceId();
    await shellBridge()!.invoke("plugin:store|save", { rid });
  }
}
