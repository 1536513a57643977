import { useEffect, useLayoutEffect, useRef, useState } from "react";

export type MenuItem =
  | { kind: "item"; label: string; danger?: boolean; disabled?: boolean; run: () => void }
  | { kind: "separator" };

export const separator: MenuItem = { kind: "separator" };

// A menu at the pointer, kept inside the window; it closes on a press
// outside it, Escape, scrolling or resizing. Choosing an item closes the
// menu before the item runs.
export function ContextMenu(props: { x: number; y: number; items: MenuItem[]; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState({ left: props.x, top: props.y });
  const { onClose } = props;

  useLayoutEffect(() => {
    const menu = ref.current;
    if (!menu) return;
    const { width, height } = menu.getBoundingClientRect();
    setPlace({
      left: Math.max(4, Math.min(props.x, window.innerWidth - width - 4)),
      top: Math.max(4, Math.min(props.y, window.innerHeight - height - 4)),
    });
  }, [props.x, props.y]);

  useEffect(() => {
    const press = (event: PointerEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const key = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("pointerdown", press, true);
    window.addEventListener("keydown", key);
    window.addEventListener("scroll", onClose, true);
    window.addEventListener("resize", onClose);
    return () => {
      window.removeEventListener("pointerdown", press, true);
      window.removeEventListener("keydown", key);
      window.removeEventListener("scroll", onClose, true);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose]);

  return (
    <div ref={ref} role="menu" className="context-menu" style={{ position: "fixed", ...place }}>
      {props.items.map((item, index) =>
        item.kind === "separator" ? (
          <hr key={index} />
        ) : (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            className={item.danger ? "menu-danger" : undefined}
            disabled={item.disabled}
            onClick={() => {
              onClose();
              if (!item.disabled) item.run();
            }}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}
