import { useState } from "react";
import { Link } from "react-router";
import { type BoardColumn, type GroupOption, boardColumns } from "./board";
import { type EntityRow, type FieldDefinition, rowName } from "./entity_model";

// Rows as cards in one column per value of the grouping; in a droppable
// grouping a card dragged into another column takes that column's value.
export function BoardView(props: {
  rows: EntityRow[];
  fields: FieldDefinition[];
  option: GroupOption;
  plural: string;
  columnLabel: (key: string) => string;
  rowPath: (row: EntityRow) => string;
  onDrop: (row: EntityRow, key: string) => void;
}) {
  const { option, rows } = props;
  const [dragged, setDragged] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const columns: BoardColumn[] = boardColumns(option, rows, props.columnLabel);
  const byColumn = new Map<string, EntityRow[]>();
  for (const row of rows) {
    const key = option.keyOf(row);
    byColumn.set(key, [...(byColumn.get(key) ?? []), row]);
  }
  const shown = columns.filter((column) => option.droppable || (byColumn.get(column.key)?.length ?? 0) > 0);
  return (
    <section aria-label="Board" className="board">
      <p className="muted">{option.droppable ? `Drag ${props.plural} between columns` : "Drag & drop not available for this grouping"}</p>
      <div className="board-columns" style={{ display: "flex", gap: "0.75rem", overflowX: "auto" }}>
        {shown.map((column) => {
          const cards = byColumn.get(column.key) ?? [];
          return (
            <section
              key={column.key}
              aria-label={column.label}
              data-column-key={column.key}
              className={over === column.key ? "board-column drop-target" : "board-column"}
              style={{ minWidth: 220, border: "1px solid var(--border)", borderRadius: 6, padding: "0.5rem" }}
              onDragOver={(event) => {
                if (!option.droppable || dragged === null) return;
                event.preventDefault();
                setOver(column.key);
              }}
              onDragLeave={() => setOver((current) => (current === column.key ? null : current))}
              onDrop={(event) => {
                event.preventDefault();
                setOver(null);
                const row = rows.find((each) => each.row_id === dragged);
                setDragged(null);
                if (row && option.droppable && option.keyOf(row) !== column.key) props.onDrop(row, column.key);
              }}
            >
              <h3>
                {column.label} <span className="muted">{cards.length > 0 && `${cards.length} rows`}</span>
              </h3>
              {cards.map((row) => (
                <article
                  key={row.row_id}
                  data-row-id={row.row_id}
                  className="board-card"
                  draggable={option.droppable}
                  onDragStart={(event) => {
                    event.dataTransfer.setData("text/plain", row.row_id);
                    setDragged(row.row_id);
                  }}
                  onDragEnd={() => setDragged(null)}
                  style={{ border: "1px solid var(--border)", borderRadius: 4, padding: "0.25rem 0.5rem", margin: "0.25rem 0" }}
                >
                  <Link to={props.rowPath(row)}>{rowName(row, props.fields)}</Link>
                </article>
              ))}
            </section>
          );
        })}
      </div>
    </section>
  );
}
