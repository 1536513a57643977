import { createContext, useContext, useEffect, useRef, useState, type KeyboardEvent, type ReactNode } from "react";
import { Routes, useNavigate } from "react-router";
import { useStore } from "../frame/stores/store";
import {
  MIN_PANE,
  SEPARATOR,
  addressToTarget,
  fractionAt,
  splitView,
  targetLabel,
  targetToAddress,
  type NavTarget,
} from "./split_view";
import "./files.css";

function PaneHeader(props: {
  label: string;
  isTarget: boolean;
  onActivate: () => void;
  onClose: () => void;
  closeTitle: string;
  extra?: ReactNode;
}) {
  const activate = (event: KeyboardEvent) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      props.onActivate();
    }
  };
  return (
    <div
      className="split-pane-header"
      role="button"
      tabIndex={0}
      title={props.isTarget ? "Target Pane — opens land here" : "Click to make this the Target Pane"}
      onClick={props.onActivate}
      onKeyDown={activate}
    >
      <span className={`dot ${props.isTarget ? "dot-green" : "dot-grey"}`} />
      <span>{props.label}</span>
      {props.isTarget && <span className="chip">Target</span>}
      <span style={{ marginLeft: "auto" }} />
      {props.extra}
      <button
        type="button"
        aria-label="Close pane"
        title={props.closeTitle}
        onClick={(event) => {
          event.stopPropagation();
          props.onClose();
        }}
      >
        ×
      </button>
    </div>
  );
}

// The page routes of the interface, for the second pane to draw a page at an
// address of its own without leaving the main one.
export const PageRoutesContext = createContext<(() => ReactNode) | null>(null);

// The main area, split in two while the split view is on and there is room
// for two minimum panes.
export function SplitPaneHost(props: { children: ReactNode }) {
  const state = useStore(splitView);
  const routes = useContext(PageRoutesContext);
  const navigate = useNavigate();
  const area = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [dragging, setDragging] = useState(false);

  useEffect(() => {
    const element = area.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) =>
      setSize({ width: entry.contentRect.width, height: entry.contentRect.height }),
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // Ctrl or Cmd with a primary click anywhere opens its target in the other
  // pane: a paneable element's own target, else the nearest link's address.
  useEffect(() => {
    const click = (event: MouseEvent) => {
      if (event.defaultPrevented || event.button !== 0 || !(event.ctrlKey || event.metaKey)) return;
      const element = event.target instanceof Element ? event.target : null;
      let target: NavTarget | null = null;
      const paneable = element?.closest("[data-paneable]")?.getAttribute("data-paneable");
      if (paneable) {
        try {
          const parsed = JSON.parse(paneable);
          if (parsed && typeof parsed.kind === "string") target = parsed as NavTarget;
        } catch {
          target = null;
        }
      } else {
        const href = element?.closest("a")?.getAttribute("href");
        if (href) target = addressToTarget(href);
      }
      if (!target) return;
      event.preventDefault();
      splitView.open(target, navigate, true);
    };
    document.addEventListener("click", click);
    return () => document.removeEventListener("click", click);
  }, [navigate]);

  const vertical = state.orientation === "vertical";
  const extent = vertical ? size.width : size.height;
  const splits = state.enabled && extent >= 2 * MIN_PANE + SEPARATOR;
  if (!splits) {
    return (
      <div ref={area} className="split-host">
        <div className="split-pane" style={{ flex: 1 }}>
          {props.children}
        </div>
      </div>
    );
  }
  const secondaryLabel = state.secondary ? targetLabel(state.secondary) : "Secondary";
  return (
    <div ref={area} className={`split-host ${vertical ? "vertical" : "horizontal"}`}>
      <div className="split-pane" style={{ flex: `0 0 ${(state.fraction * 100).toFixed(3)}%` }}>
        <PaneHeader
          label="Primary"
          isTarget={state.target === "primary"}
          onActivate={() => splitView.setTarget("primary")}
          closeTitle="Close this pane (keeps the other surface)"
          onClose={() => {
            const shown = state.secondary;
            splitView.disable();
            if (shown) navigate(targetToAddress(shown));
          }}
        />
        <div className="split-pane-body">{props.children}</div>
      </div>
      <div
        className="split-separator"
        role="separator"
        title="Drag to resize · double-click to reset"
        style={vertical ? { width: SEPARATOR } : { height: SEPARATOR }}
        onPointerDown={(event) => {
          event.currentTarget.setPointerCapture(event.pointerId);
          setDragging(true);
        }}
        onPointerMove={(event) => {
          if (!dragging || !area.current) return;
          const box = area.current.getBoundingClientRect();
          const position = vertical ? event.clientX - box.left : event.clientY - box.top;
          splitView.setFraction(fractionAt(position, vertical ? box.width : box.height));
        }}
        onPointerUp={() => setDragging(false)}
        onDoubleClick={() => splitView.setFraction(0.5)}
      />
      <div className="split-pane" style={{ flex: 1 }}>
        <PaneHeader
          label={secondaryLabel}
          isTarget={state.target === "secondary"}
          onActivate={() => splitView.setTarget("secondary")}
          closeTitle="Close the second pane"
          onClose={() => splitView.disable()}
          extra={
            <button
              type="button"
              aria-label="Toggle split orientation"
              title={vertical ? "Switch to horizontal (stacked) split" : "Switch to vertical (side-by-side) split"}
              onClick={(event) => {
                event.stopPropagation();
                splitView.toggleOrientation();
              }}
            >
              ⇅
            </button>
          }
        />
        <div className="split-pane-body">
          {state.secondary && routes ? (
            <Routes location={targetToAddress(state.secondary)}>{routes()}</Routes>
          ) : (
            <div className="muted" style={{ padding: "1rem" }}>
              <p>This pane is empty.</p>
              <p>It's the Target Pane — open a file or entity table from the sidebar and it lands here.</p>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
