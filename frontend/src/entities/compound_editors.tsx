import { useState } from "react";
import { CUSTOM_START, RECURRENCE_PRESETS, boundText, geoPointFromInputs, initialRecurrenceMode, rangeFromInputs } from "./compound_values";
import { type Recurrence, parseRecurrence, recurrenceSummary, serialiseRecurrence } from "./recurrence";

const WEEK_DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"];
const UNITS: { value: Recurrence["freq"]; label: string }[] = [
  { value: "DAILY", label: "Day(s)" },
  { value: "WEEKLY", label: "Week(s)" },
  { value: "MONTHLY", label: "Month(s)" },
  { value: "YEARLY", label: "Year(s)" },
];

// Two number inputs; Enter or "Save" stores the pair, Escape cancels.
function PairEditor(props: {
  labels: [string, string];
  initial: [string, string];
  parse: (first: string, second: string) => unknown;
  onSave: (value: unknown) => void;
  onCancel: () => void;
}) {
  const [first, setFirst] = useState(props.initial[0]);
  const [second, setSecond] = useState(props.initial[1]);
  const keys = (event: React.KeyboardEvent) => {
    if (event.key === "Enter") props.onSave(props.parse(first, second));
    if (event.key === "Escape") props.onCancel();
  };
  return (
    <span className="pair-editor" onKeyDown={keys}>
      <input type="number" step="any" aria-label={props.labels[0]} placeholder={props.labels[0]} autoFocus value={first} onChange={(event) => setFirst(event.target.value)} />
      <input type="number" step="any" aria-label={props.labels[1]} placeholder={props.labels[1]} value={second} onChange={(event) => setSecond(event.target.value)} />
      <button type="button" onClick={() => props.onSave(props.parse(first, second))}>
        Save
      </button>
      <button type="button" onClick={props.onCancel}>
        Cancel
      </button>
    </span>
  );
}

export function RangeEditor(props: { value: unknown; onSave: (value: unknown) => void; onCancel: () => void }) {
  return (
    <PairEditor
      labels={["min", "max"]}
      initial={[boundText(props.value, "min"), boundText(props.value, "max")]}
      parse={rangeFromInputs}
      onSave={props.onSave}
      onCancel={props.onCancel}
    />
  );
}

export function GeoPointEditor(props: { value: unknown; onSave: (value: unknown) => void; onCancel: () => void }) {
  return (
    <PairEditor
      labels={["Lat", "Lng"]}
      initial={[boundText(props.value, "lat"), boundText(props.value, "lng")]}
      parse={geoPointFromInputs}
      onSave={props.onSave}
      onCancel={props.onCancel}
    />
  );
}

export function RecurrenceEditor(props: { value: string; onChange: (rule: string) => void }) {
  const [mode, setMode] = useState(() => initialRecurrenceMode(props.value));
  const custom = parseRecurrence(mode === "custom" && props.value ? props.value : CUSTOM_START);
  const change = (next: Partial<Recurrence>) => {
    const merged = { ...custom, ...next };
    if (merged.freq !== "WEEKLY") merged.byDay = [];
    if (merged.freq !== "MONTHLY") merged.byMonthDay = [];
    props.onChange(serialiseRecurrence(merged));
  };
  return (
    <div className="recurrence-editor" role="group" aria-label="Recurrence Rule">
      <div className="toolbar">
        <button type="button" aria-pressed={mode === "presets"} onClick={() => setMode("presets")}>
          Presets
        </button>
        <button
          type="button"
          aria-pressed={mode === "custom"}
          onClick={() => {
            setMode("custom");
            if (initialRecurrenceMode(props.value) !== "custom") props.onChange(CUSTOM_START);
          }}
        >
          Custom
        </button>
      </div>
      {mode === "presets" ? (
        <ul className="plain-list">
          {RECURRENCE_PRESETS.map((preset) => (
            <li key={preset.value}>
              <button type="button" aria-pressed={props.value === preset.value} title={preset.description} onClick={() => props.onChange(preset.value)}>
                {preset.label}
              </button>{" "}
              <span className="muted">{preset.description}</span>
            </li>
          ))}
        </ul>
      ) : (
        <div>
          <label>
            Every{" "}
            <input
              type="number"
              min={1}
              aria-label="Interval"
              value={custom.interval}
              onChange={(event) => change({ interval: Math.max(1, Math.round(Number(event.target.value)) || 1) })}
            />
          </label>{" "}
          <select aria-label="Unit" value={custom.freq} onChange={(event) => change({ freq: event.target.value as Recurrence["freq"] })}>
            {UNITS.map((unit) => (
              <option key={unit.value} value={unit.value}>
                {unit.label}
              </option>
            ))}
          </select>
          {custom.freq === "WEEKLY" && (
            <div>
              On these days:{" "}
              {WEEK_DAYS.map((day) => (
                <button
                  key={day}
                  type="button"
                  aria-pressed={custom.byDay.includes(day)}
                  onClick={() =>
                    change({ byDay: custom.byDay.includes(day) ? custom.byDay.filter((each) => each !== day) : WEEK_DAYS.filter((each) => each === day || custom.byDay.includes(each)) })
                  }
                >
                  {day}
                </button>
              ))}
            </div>
          )}
          {custom.freq === "MONTHLY" && (
            <label>
              On day:{" "}
              <select
                aria-label="Day of the month"
                value={custom.byMonthDay[0] ?? ""}
                onChange={(event) => change({ byMonthDay: event.target.value ? [Number(event.target.value)] : [] })}
              >
                <option value="" />
                {Array.from({ length: 31 }, (_, index) => index + 1).map((day) => (
                  <option key={day} value={day}>
                    {day}
                  </option>
                ))}
              </select>{" "}
              of the month
            </label>
          )}
        </div>
      )}
      {props.value && <p className="muted">{recurrenceSummary(props.value)}</p>}
    </div>
  );
}
