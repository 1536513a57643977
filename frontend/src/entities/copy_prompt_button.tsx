import { useEffect, useState } from "react";

export function CopyPromptButton(props: { label: string; title?: string; text: () => string; onError: (message: string) => void }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 2000);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <button
      type="button"
      title={props.title}
      onClick={() =>
        navigator.clipboard
          .writeText(props.text())
          .then(() => setCopied(true))
          .catch((error: unknown) => props.onError(`Failed to copy: ${error instanceof Error ? error.message : String(error)}`))
      }
    >
      {copied ? "Copied!" : props.label}
    </button>
  );
}
