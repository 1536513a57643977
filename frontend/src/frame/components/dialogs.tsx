import { useEffect, useRef, useState } from "react";

// Both dialogs sit on the platform's modal <dialog>, whose Escape gesture
// arrives as "cancel".
function useModal(open: boolean, onCancel: () => void) {
  const ref = useRef<HTMLDialogElement>(null);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) {
      if (typeof dialog.showModal === "function") dialog.showModal();
      else dialog.setAttribute("open", "");
    }
    if (!open && dialog.open) dialog.close();
  }, [open]);
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const cancel = (event: Event) => {
      event.preventDefault();
      onCancel();
    };
    dialog.addEventListener("cancel", cancel);
    return () => dialog.removeEventListener("cancel", cancel);
  }, [onCancel]);
  return ref;
}

export interface ConfirmDialogProps {
  open: boolean;
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: "danger" | "warning";
  typeToConfirm?: string;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const ref = useModal(props.open, props.onCancel);
  const [typed, setTyped] = useState("");
  useEffect(() => {
    if (props.open) setTyped("");
  }, [props.open]);
  const blocked = props.typeToConfirm !== undefined && typed !== props.typeToConfirm;
  return (
    <dialog ref={ref} className="dialog" aria-label={props.title}>
      {props.open && (
        <>
          <h2>{props.title}</h2>
          {props.message && <p>{props.message}</p>}
          {props.typeToConfirm !== undefined && (
            <label>
              Type {props.typeToConfirm} to confirm:
              <input type="text" value={typed} onChange={(event) => setTyped(event.target.value)} />
            </label>
          )}
          <div className="dialog-buttons">
            <button type="button" onClick={props.onCancel}>
              {props.cancelLabel ?? "Cancel"}
            </button>
            <button
              type="button"
              className={props.variant === "warning" ? "button-warning" : "button-danger"}
              disabled={blocked}
              onClick={props.onConfirm}
            >
              {props.confirmLabel ?? "Confirm"}
            </button>
          </div>
        </>
      )}
    </dialog>
  );
}

export interface PromptDialogProps {
  open: boolean;
  title: string;
  message?: string;
  initialValue?: string;
  placeholder?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  validate?: (value: string) => string | null;
  onConfirm: (value: string) => void;
  onCancel: () => void;
}

export function PromptDialog(props: PromptDialogProps) {
  const ref = useModal(props.open, props.onCancel);
  const input = useRef<HTMLInputElement>(null);
  const [value, setValue] = useState(props.initialValue ?? "");
  useEffect(() => {
    if (!props.open) return;
    setValue(props.initialValue ?? "");
    queueMicrotask(() => input.current?.select());
  }, [props.open, props.initialValue]);
  const error = props.validate ? props.validate(value) : null;
  const disabled = error !== null || value === "";
  return (
    <dialog ref={ref} className="dialog" aria-label={props.title}>
      {props.open && (
        <>
          <h2>{props.title}</h2>
          {props.message && <p>{props.message}</p>}
          <input
            ref={input}
            type="text"
            value={value}
            placeholder={props.placeholder}
            onChange={(event) => setValue(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.shiftKey) {
                event.preventDefault();
                if (!disabled) props.onConfirm(value);
              }
            }}
          />
          {error && <p className="field-error">{error}</p>}
          <div className="dialog-buttons">
            <button type="button" onClick={props.onCancel}>
              {props.cancelLabel ?? "Cancel"}
            </button>
            <button type="button" disabled={disabled} onClick={() => props.onConfirm(value)}>
              {props.confirmLabel ?? "Confirm"}
            </button>
          </div>
        </>
      )}
    </dialog>
  );
}
