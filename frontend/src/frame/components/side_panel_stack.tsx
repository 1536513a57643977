import { DocsPanelBody } from "../../docs/docs_panel";
import { useStore } from "../stores/store";
import { panelPlacement, sidePanels, type SidePanel } from "../stores/side_panels";

function panelTitle(panel: SidePanel): string {
  if (panel.kind === "docs") return "Documentation";
  return panel.entityId === null ? `New ${panel.entityType}` : panel.entityType;
}

// The viewers of each panel kind come with their pages; until then a panel
// says what it would show.
export function SidePanelStackView() {
  const panels = useStore(sidePanels);
  const { placements } = panelPlacement(panels);
  return (
    <>
      {placements.map(({ panel, right, width, zIndex }) => (
        <aside
          key={panel.id}
          className="side-panel"
          style={{ right, width, zIndex }}
          aria-label={panelTitle(panel)}
        >
          <header className="side-panel-header">
            <span>{panelTitle(panel)}</span>
            {panel.kind === "docs" && (
              <button
                type="button"
                title={panel.expanded ? "Collapse" : "Expand for deep reading"}
                aria-label={panel.expanded ? "Collapse documentation panel" : "Expand documentation panel"}
                onClick={() => sidePanels.setDocsExpanded(panel.id, !panel.expanded)}
              >
                {panel.expanded ? "Collapse" : "Expand"}
              </button>
            )}
            <button
              type="button"
              title="Close"
              aria-label={panel.kind === "docs" ? "Close documentation panel" : "Close panel"}
              onClick={() => sidePanels.close(panel.id)}
            >
              ×
            </button>
          </header>
          <div className="side-panel-body">
            {panel.kind === "docs" ? (
              <DocsPanelBody panelId={panel.id} topic={panel.topic} anchor={panel.anchor} />
            ) : (
              <p>This record cannot be shown here yet.</p>
            )}
          </div>
        </aside>
      ))}
    </>
  );
}
