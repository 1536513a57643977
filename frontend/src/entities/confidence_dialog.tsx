import { useState } from "react";
import { type CellMetadata, badgeText, badgeTitle, startingConfidence } from "./cell_metadata";

// The badge of a cell with metadata; clicking it opens the confidence dialog.
export function MetadataBadge(props: { metadata: CellMetadata; onOpen: () => void }) {
  const text = badgeText(props.metadata);
  return (
    <button type="button" className="metadata-badge" title={badgeTitle(props.metadata)} aria-label={badgeTitle(props.metadata)} onClick={props.onOpen}>
      {text || "•"}
    </button>
  );
}

export function ConfidenceDialog(props: {
  label: string;
  metadata: CellMetadata | null;
  onSave: (percent: number | null) => void;
  onCancel: () => void;
}) {
  const [percent, setPercent] = useState(() => startingConfidence(props.metadata));
  const title = `Confidence · ${props.label}`;
  return (
    <div
      role="dialog"
      aria-label={title}
      className="popup"
      onKeyDown={(event) => {
        if (event.key === "Escape") props.onCancel();
        if (event.key === "Enter") props.onSave(percent);
      }}
    >
      <h3>{title}</h3>
      <p className="muted">How confident are you in this value? Stored as per-cell metadata; not visible to other users.</p>
      <input type="range" aria-label="Confidence slider" min={0} max={100} step={5} value={percent} onChange={(event) => setPercent(Number(event.target.value))} />
      <input
        type="number"
        aria-label="Confidence percent"
        min={0}
        max={100}
        value={percent}
        autoFocus
        onChange={(event) => setPercent(event.target.value === "" ? 0 : Number(event.target.value))}
      />
      <div className="dialog-buttons">
        <button type="button" onClick={() => props.onSave(percent)}>
          Save
        </button>
        <button type="button" onClick={() => props.onSave(null)}>
          Clear
        </button>
        <button type="button" onClick={props.onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}
