import { useEffect, useRef, useState } from "react";
import { sidePanels } from "../frame/stores/side_panels";
import { DOC_SECTIONS, docPath, findDocEntry } from "./doc_sections";
import { readDoc, renderDoc, type DocContent } from "./docs_model";
import { DocContentView, docLinkTarget } from "./docs_page";
import "./docs.css";

// The documentation panel of the side-panel stack: a contents bar and the
// page at its topic, scrolled to the anchor.
export function DocsPanelBody(props: { panelId: string; topic: string; anchor?: string }) {
  const { topic, anchor } = props;
  const [content, setContent] = useState<DocContent | null>(null);
  const [loading, setLoading] = useState(true);
  const [tocOpen, setTocOpen] = useState(false);
  const [openSections, setOpenSections] = useState<Set<string>>(new Set());
  const touched = useRef<Set<string>>(new Set());
  const body = useRef<HTMLDivElement>(null);
  const known = findDocEntry(topic);

  useEffect(() => {
    let current = true;
    setContent(null);
    setLoading(true);
    void readDoc(topic).then((read) => {
      if (!current) return;
      setContent(read.kind === "page" ? { kind: "page", html: renderDoc(read.text) } : read);
      setLoading(false);
    });
    return () => {
      current = false;
    };
  }, [topic]);

  useEffect(() => {
    if (known && !touched.current.has(known.section.basePath))
      setOpenSections((open) => new Set(open).add(known.section.basePath));
  }, [known?.section.basePath]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (loading || !body.current) return;
    const target = anchor ? body.current.querySelector(`[id="${CSS.escape(anchor)}"]`) : null;
    if (target) target.scrollIntoView?.({ block: "start" });
    else body.current.scrollTop = 0;
  }, [loading, content, anchor]);

  const open = (address: string) => {
    const hash = address.indexOf("#");
    const path = hash < 0 ? address : address.slice(0, hash);
    const nextAnchor = hash < 0 ? undefined : address.slice(hash + 1) || undefined;
    sidePanels.openDocs(path, nextAnchor);
  };

  return (
    <div className="docs-panel">
      <div className="docs-panel-toc">
        <button
          type="button"
          aria-label={tocOpen ? "Hide table of contents" : "Show table of contents"}
          onClick={() => setTocOpen(!tocOpen)}
        >
          {known ? `${known.section.title} › ${known.entry.label}` : topic}
        </button>
        {tocOpen &&
          DOC_SECTIONS.map((section) => {
            const isOpen = openSections.has(section.basePath);
            return (
              <div key={section.basePath}>
                <button
                  type="button"
                  aria-expanded={isOpen}
                  onClick={() => {
                    touched.current.add(section.basePath);
                    setOpenSections((current) => {
                      const next = new Set(current);
                      if (isOpen) next.delete(section.basePath);
                      else next.add(section.basePath);
                      return next;
                    });
                  }}
                >
                  {section.title}
                </button>
                {isOpen && (
                  <ul>
                    {section.entries.map((entry) => {
                      const path = docPath(section, entry);
                      return (
                        <li key={path}>
                          <a
                            href={`/docs?page=${path}`}
                            onClick={(event) => {
                              event.preventDefault();
                              open(path);
                            }}
                          >
                            {entry.label}
                          </a>
                        </li>
                      );
                    })}
                  </ul>
                )}
              </div>
            );
          })}
      </div>
      <div ref={body} className="docs-panel-body">
        <DocContentView
          content={content}
          loading={loading}
          missingText={`Document not found: ${topic}`}
          failedText="Failed to load document"
          onClick={(event) => {
            const target = docLinkTarget(event);
            if (target !== null) {
              event.stopPropagation();
              open(target);
            }
          }}
        />
      </div>
    </div>
  );
}
