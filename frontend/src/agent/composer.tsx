import { useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import type { Suggestion } from "./references";

export const COMPOSER_PLACEHOLDER = "Ask the agent... (type / for commands, @ to attach a file or entity)";
export const COMPOSER_RUNNING_PLACEHOLDER = "Add a message — sent at the next agent step…";
const MAX_HEIGHT = 200;

// The message box with its completion dropdown and controls. The chat owns
// the text, so that it can put text in (steering, retry) and take it out.
export function Composer(props: {
  text: string;
  onText: (text: string) => void;
  running: boolean;
  suggestionsFor: (text: string) => Suggestion[];
  onAccept: (suggestion: Suggestion) => void;
  onSend: () => void;
  onStop: () => void;
  autoApprove: boolean;
  onAutoApprove: (on: boolean) => void;
  disabledTools: string[];
  nextTools: string[];
  onReenable: (tool: string) => void;
  onUnmark: (tool: string) => void;
  modelControl?: ReactNode;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  const [suggestions, setSuggestions] = useState<Suggestion[]>([]);
  const [highlight, setHighlight] = useState(0);

  useEffect(() => {
    const element = area.current;
    if (!element) return;
    element.style.height = "auto";
    element.style.height = `${Math.min(element.scrollHeight, MAX_HEIGHT)}px`;
  }, [props.text]);

  const change = (text: string) => {
    props.onText(text);
    const next = props.suggestionsFor(text);
    setSuggestions(next);
    setHighlight(0);
  };

  const accept = (suggestion: Suggestion) => {
    if (!suggestion.value) return;
    setSuggestions([]);
    props.onAccept(suggestion);
    // A value that ends in "/" continues completing from there.
    if (suggestion.value.endsWith("/")) setSuggestions(props.suggestionsFor(suggestion.value));
    area.current?.focus();
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (suggestions.length > 0) {
      if (event.key === "ArrowDown") {
        event.preventDefault();
        setHighlight((index) => Math.min(index + 1, suggestions.length - 1));
        return;
      }
      if (event.key === "ArrowUp") {
        event.preventDefault();
        setHighlight((index) => Math.max(index - 1, 0));
        return;
      }
      if (event.key === "Tab" || (event.key === "Enter" && !event.shiftKey)) {
        event.preventDefault();
        accept(suggestions[highlight]);
        return;
      }
      if (event.key === "Escape") {
        event.preventDefault();
        setSuggestions([]);
        return;
      }
    }
    if (event.key === "Enter" && !event.shiftKey) {
      event.preventDefault();
      setSuggestions([]);
      props.onSend();
    }
  };

  return (
    <div className="composer">
      {suggestions.length > 0 && (
        <ul className="composer-suggestions" role="listbox" aria-label="Suggestions">
          {suggestions.map((suggestion, index) => (
            <li
              key={`${suggestion.kind}:${suggestion.label}`}
              role="option"
              aria-selected={index === highlight}
              className={index === highlight ? "highlighted" : undefined}
              onMouseDown={(event) => {
                event.preventDefault();
                accept(suggestion);
              }}
            >
              <span className="suggestion-label">{suggestion.label}</span>
              <span className="muted"> {suggestion.desc}</span>
            </li>
          ))}
        </ul>
      )}
      <textarea
        ref={area}
        aria-label="Message"
        rows={1}
        value={props.text}
        placeholder={props.running ? COMPOSER_RUNNING_PLACEHOLDER : COMPOSER_PLACEHOLDER}
        onChange={(event) => change(event.target.value)}
        onKeyDown={onKeyDown}
        onBlur={() => setSuggestions([])}
      />
      <div className="composer-controls">
        {props.running ? (
          <button type="button" onClick={props.onStop}>
            Stop
          </button>
        ) : (
          <button type="button" onClick={props.onSend} disabled={props.text.trim() === ""}>
            Send
          </button>
        )}
        {props.running && props.text.trim() !== "" && (
          <button type="button" onClick={props.onSend}>
            Send
          </button>
        )}
        <label
          className={props.autoApprove ? "auto-approve on" : "auto-approve"}
          title="When on, the agent's file writes and edits apply immediately without review (still recorded in the change log). When off, each change waits for your approval."
        >
          Auto-approve:{" "}
          <input type="checkbox" checked={props.autoApprove} onChange={(event) => props.onAutoApprove(event.target.checked)} />
          {props.autoApprove ? " on" : " off"}
        </label>
        {props.modelControl}
        {props.disabledTools.map((tool) => (
          <button key={`off-${tool}`} type="button" className="tool-chip disabled" title="Click to re-enable" onClick={() => props.onReenable(tool)}>
            {tool} ✕
          </button>
        ))}
        {props.nextTools.map((tool) => (
          <button
            key={`next-${tool}`}
            type="button"
            className="tool-chip next"
            title="Active for next message (click to remove)"
            onClick={() => props.onUnmark(tool)}
          >
            {tool} next
          </button>
        ))}
      </div>
    </div>
  );
}
