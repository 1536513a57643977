import { sidePanels } from "../stores/side_panels";

export function DocLink(props: { topic: string; anchor?: string; label?: string }) {
  const label = props.label ?? "Open documentation";
  return (
    <button
      type="button"
      className="doc-link"
      title={label}
      aria-label={label}
      onClick={(event) => {
        event.stopPropagation();
        sidePanels.openDocs(props.topic, props.anchor);
      }}
    >
      ?
    </button>
  );
}
