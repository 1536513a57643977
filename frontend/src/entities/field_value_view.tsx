import type { FieldDefinition } from "./entity_model";
import { type CellDisplay, type DateDisplay, PLACEHOLDER, formatCell } from "./field_values";

export function DisplayView(props: { display: CellDisplay; placeholder?: string }) {
  const { display } = props;
  switch (display.kind) {
    case "empty":
      return <span className="muted">{props.placeholder ?? PLACEHOLDER}</span>;
    case "check":
      return <input type="checkbox" checked={display.checked} readOnly aria-label={display.checked ? "Yes" : "No"} />;
    case "link":
      return display.external ? (
        <a href={display.href} target="_blank" rel="noopener noreferrer" onClick={(event) => event.stopPropagation()}>
          {display.text}
        </a>
      ) : (
        <a href={display.href} onClick={(event) => event.stopPropagation()}>
          {display.text}
        </a>
      );
    case "image":
      return <img className="cell-thumbnail" src={display.src} alt={display.alt} loading="lazy" referrerPolicy="no-referrer" />;
    case "chips":
      return (
        <span className="chips">
          {display.items.map((item, index) => (
            <span key={index} className="chip">
              {item}
            </span>
          ))}
        </span>
      );
    case "color":
      return (
        <span>
          {display.color && <span className="color-swatch" style={{ background: display.color }} />} {display.text}
        </span>
      );
    case "text":
      if (display.style === "code") return <code className="cell-code">{display.text}</code>;
      return (
        <span title={display.title} className={display.style === "multiline" ? "cell-multiline" : undefined}>
          {display.text}
        </span>
      );
  }
}

export function FieldValueView(props: { field: FieldDefinition; value: unknown; display?: DateDisplay; placeholder?: string }) {
  return <DisplayView display={formatCell(props.field, props.value, props.display)} placeholder={props.placeholder} />;
}
