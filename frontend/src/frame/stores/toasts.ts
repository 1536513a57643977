import { Store } from "./store";

export type ToastType = "success" | "error" | "info";

export interface Toast {
  id: number;
  message: string;
  type: ToastType;
}

export class Toasts extends Store<Toast[]> {
  private nextId = 1;

  constructor() {
    super([]);
  }

  // A duration of zero or less keeps the toast until it is dismissed.
  add(message: string, type: ToastType = "info", durationMs = 5000): number {
    const id = this.nextId++;
    this.set((toasts) => [...toasts, { id, message, type }]);
    if (durationMs > 0) setTimeout(() => this.dismiss(id), durationMs);
    return id;
  }

  dismiss(id: number): void {
    this.set((toasts) => (toasts.some((toast) => toast.id === id) ? toasts.filter((toast) => toast.id !== id) : toasts));
  }
}

export const toasts = new Toasts();

export function addToast(message: string, type?: ToastType, durationMs?: number): number {
  return toasts.add(message, type, durationMs);
}
