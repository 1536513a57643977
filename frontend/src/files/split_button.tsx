import { useStore } from "../frame/stores/store";
import { splitView } from "./split_view";

export function SplitButton() {
  const state = useStore(splitView);
  return (
    <button
      type="button"
      aria-pressed={state.enabled}
      title={state.enabled ? "Exit Split View" : "Split the main area into two panes"}
      onClick={() => (state.enabled ? splitView.disable() : splitView.enable(null, "secondary"))}
    >
      Split
    </button>
  );
}
