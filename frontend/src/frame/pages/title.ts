import { useEffect } from "react";

export function useDocumentTitle(page: string, separator: "-" | "—" = "-"): void {
  useEffect(() => {
    document.title = `${page} ${separator} Morvex`;
  }, [page, separator]);
}
