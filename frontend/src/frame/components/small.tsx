import { useNavigate } from "react-router";
import { useStore } from "../stores/store";
import { navigationHistory } from "../stores/navigation_history";
import { toasts } from "../stores/toasts";

export function BackLink(props: { fallback?: string; label?: string; showTooltip?: boolean }) {
  const navigate = useNavigate();
  useStore(navigationHistory);
  const previous = navigationHistory.previous();
  const label = props.label ?? "← Back";
  const tooltip = (props.showTooltip ?? true) && previous?.label ? `Return to ${previous.label}` : undefined;
  return (
    <a
      href={previous?.url ?? props.fallback ?? "/"}
      className="back-link"
      title={tooltip}
      onClick={(event) => {
        event.preventDefault();
        navigationHistory.back((url) => navigate(url), props.fallback ?? "/");
      }}
    >
      {label}
    </a>
  );
}

export function SearchBox(props: {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  count?: number;
}) {
  const showCount = props.value.trim() !== "" && props.count !== undefined;
  return (
    <div className="search-box">
      <input
        type="search"
        value={props.value}
        placeholder={props.placeholder ?? "Search…"}
        onChange={(event) => props.onChange(event.target.value)}
      />
      {showCount && (
        <span className="search-count">
          {props.count} {props.count === 1 ? "match" : "matches"}
        </span>
      )}
    </div>
  );
}

export function ToastHost() {
  const list = useStore(toasts);
  return (
    <div className="toast-host">
      {list.map((toast) => (
        <div key={toast.id} role="alert" className={`toast toast-${toast.type}`}>
          {toast.type === "success" && <strong>Done. </strong>}
          {toast.type === "error" && <strong>Error. </strong>}
          <span>{toast.message}</span>
          <button type="button" onClick={() => toasts.dismiss(toast.id)}>
            Dismiss
          </button>
        </div>
      ))}
    </div>
  );
}

// A failed request, shown where its data would be.
export function ErrorNotice(props: { message: string }) {
  return (
    <p role="alert" className="error-notice">
      {props.message}
    </p>
  );
}

// A list of paths or names, each shown as code with its own Remove button.
export function RemovableList(props: {
  items: string[];
  disabled: boolean;
  onRemove: (item: string) => void;
  className?: string;
  removeLabel?: (item: string) => string;
}) {
  return (
    <ul className={props.className}>
      {props.items.map((item) => (
        <li key={item}>
          <code>{item}</code>
          <button
            type="button"
            aria-label={props.removeLabel?.(item)}
            disabled={props.disabled}
            onClick={() => props.onRemove(item)}
          >
            Remove
          </button>
        </li>
      ))}
    </ul>
  );
}
