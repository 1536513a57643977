import { api } from "../../api/client";
import { Store } from "./store";

export const pendingReviewCount = new Store<number>(0);

async function countOrZero(load: () => Promise<number>): Promise<number> {
  try {
    return await load();
  } catch {
    return 0;
  }
}

// Entity changes, outbound actions and file changes waiting for review.
export async function refreshPendingReviewCount(): Promise<void> {
  const counts = await Promise.all([
    countOrZero(async () => (await api.get<{ count: number }>("/orchestration/pending-changes/count")).count ?? 0),
    countOrZero(async () => (await api.get<{ count: number }>("/orchestration/external-actions/count")).count ?? 0),
    countOrZero(
      async () => (await api.get<{ data: unknown[] }>("/filesystem/pending-changes?status=pending")).data?.length ?? 0,
    ),
  ]);
  const total = counts.reduce((sum, count) => sum + (Number.isFinite(count) ? count : 0), 0);
  pendingReviewCount.set(total);
}

export function reviewBadge(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? "99+" : String(count);
}
