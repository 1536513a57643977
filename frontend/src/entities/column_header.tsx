import type { CSSProperties, ReactNode } from "react";
import { DATE_FORMATS, type DateFormat, clampWidth } from "./column_layout";

// The sticky placement of a frozen cell; the last frozen column casts a shadow.
export function frozenStyle(width: number, left: number | undefined, isLastFrozen: boolean): CSSProperties {
  const sized: CSSProperties = { width, minWidth: width, maxWidth: width };
  if (left === undefined) return sized;
  return {
    ...sized,
    position: "sticky",
    left,
    zIndex: 1,
    background: "var(--background, #fff)",
    ...(isLastFrozen ? { boxShadow: "2px 0 4px rgba(0, 0, 0, 0.15)" } : {}),
  };
}

// A table header with its column menu (freezing, date display format) and
// a handle on its right edge that resizes the column.
export function ColumnHeader(props: {
  columnKey: string;
  label: string;
  children: ReactNode;
  width: number;
  left?: number;
  isLastFrozen: boolean;
  dateFormat?: DateFormat;
  onDateFormat?: (format: DateFormat) => void;
  onFreeze: () => void;
  onResize: (width: number, done: boolean) => void;
}) {
  const startResize = (event: React.PointerEvent<HTMLSpanElement>) => {
    event.preventDefault();
    const [startX, startWidth] = [event.clientX, props.width];
    const move = (moved: PointerEvent) => props.onResize(clampWidth(startWidth + moved.clientX - startX), false);
    const up = (ended: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      props.onResize(clampWidth(startWidth + ended.clientX - startX), true);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <th data-column={props.columnKey} style={{ ...frozenStyle(props.width, props.left, props.isLastFrozen), position: props.left === undefined ? "relative" : "sticky" }}>
      {props.children}
      <details className="column-menu">
        <summary aria-label={`${props.label} column menu`}>⋮</summary>
        <div className="menu-panel">
          <button type="button" onClick={props.onFreeze}>
            {props.isLastFrozen ? "Unfreeze columns" : "Freeze columns up to here"}
          </button>
          {props.onDateFormat && (
            <label>
              Display format{" "}
              <select value={props.dateFormat ?? "auto"} onChange={(event) => props.onDateFormat?.(event.target.value as DateFormat)}>
                {DATE_FORMATS.map((format) => (
                  <option key={format.value} value={format.value}>
                    {format.label}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
      </details>
      <span
        className="column-resize-handle"
        role="separator"
        aria-orientation="vertical"
        aria-label={`Resize ${props.label}`}
        onPointerDown={startResize}
        style={{ position: "absolute", top: 0, right: 0, width: 6, height: "100%", cursor: "col-resize" }}
      />
    </th>
  );
}
