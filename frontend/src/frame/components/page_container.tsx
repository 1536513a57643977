import type { ReactNode } from "react";

const WIDTHS = { prose: "48rem", standard: "64rem", wide: "80rem", full: "none" } as const;

export function PageContainer(props: {
  width?: keyof typeof WIDTHS;
  pad?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  const pad = props.pad ?? true;
  return (
    <div
      className={["page-container", props.className].filter(Boolean).join(" ")}
      style={{
        width: "100%",
        maxWidth: WIDTHS[props.width ?? "standard"],
        margin: "0 auto",
        padding: pad ? "2rem 1rem" : undefined,
        boxSizing: "border-box",
      }}
    >
      {props.children}
    </div>
  );
}
