// The monitor's formats and paging.

export const PAGE_SIZE = 50;

export function formatDuration(ms: number | null | undefined): string {
  if (ms === null || ms === undefined) return "—";
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(2)}s`;
}

export function pageCount(total: number): number {
  return Math.max(1, Math.ceil(total / PAGE_SIZE));
}

// "Showing a–b of total" for the zero-based page.
export function showingRange(page: number, shown: number, total: number): [number, number] {
  const first = total === 0 ? 0 : page * PAGE_SIZE + 1;
  return [first, page * PAGE_SIZE + shown];
}

export function formatPercent(rate: number): string {
  return `${(rate * 100).toFixed(1)}%`;
}

// Only the filters that are set go into the query.
export function monitorQuery(filters: Record<string, string | number | boolean | undefined>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(filters)) {
    if (value === undefined || value === "") continue;
    params.set(key, String(value));
  }
  return params.toString();
}
