import { Store } from "./store";

export type SidePanel =
  | { id: string; kind: "docs"; topic: string; anchor?: string; expanded: boolean }
  | {
      id: string;
      kind: "entity";
      entityType: string;
      entityId: string | null;
      parentContext: Record<string, unknown>;
    };

export const PANEL_WIDTH = 384;
export const EXPANDED_DOCS_WIDTH = 720;
export const PANEL_STEP = 32;

export class SidePanelStack extends Store<SidePanel[]> {
  private counter = 0;

  constructor() {
    super([]);
  }

  private newId(): string {
    return `panel-${Date.now()}-${this.counter++}`;
  }

  // At most one documentation panel: opening docs again retargets it.
  openDocs(topic: string, anchor?: string): void {
    this.set((panels) => {
      if (panels.some((panel) => panel.kind === "docs")) {
        return panels.map((panel) => (panel.kind === "docs" ? { ...panel, topic, anchor } : panel));
      }
      return [...panels, { id: this.newId(), kind: "docs", topic, anchor, expanded: false }];
    });
  }

  openEntity(entityType: string, entityId: string | null, parentContext: Record<string, unknown> = {}): void {
    this.set((panels) => [...panels, { id: this.newId(), kind: "entity", entityType, entityId, parentContext }]);
  }

  setDocsExpanded(id: string, expanded: boolean): void {
    this.set((panels) =>
      panels.map((panel) => (panel.id === id && panel.kind === "docs" ? { ...panel, expanded } : panel)),
    );
  }

  close(id: string): void {
    this.set((panels) => panels.filter((panel) => panel.id !== id));
  }

  count(): number {
    return this.get().length;
  }
}

export const sidePanels = new SidePanelStack();

export function panelWidth(panel: SidePanel): number {
  return panel.kind === "docs" && panel.expanded ? EXPANDED_DOCS_WIDTH : PANEL_WIDTH;
}

// Each later panel sits 32 pixels further left and above the one before.
export function panelPlacement(panels: SidePanel[]) {
  const stackWidth = panels.length === 0 ? 0 : panelWidth(panels[0]) + PANEL_STEP * (panels.length - 1);
  const placements = panels.map((panel, position) => ({
    panel,
    right: PANEL_STEP * position,
    width: panelWidth(panel),
    zIndex: 30 + position,
  }));
  return { stackWidth, placements };
}
