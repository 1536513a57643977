import { useEffect, useState } from "react";
import { api, errorMessage } from "../../api/client";
import { ErrorNotice } from "../components/small";
import { PageContainer } from "../components/page_container";
import { useDocumentTitle } from "./title";

type ProbeState = { kind: "idle" } | { kind: "loading" } | { kind: "failed"; message: string } | { kind: "ready" };

// A page of the route table whose view is not in this build yet. When its
// backend call is known the page makes it, so a missing or failing backend
// shows the backend's own message; it never shows data of its own.
export function PendingPage(props: { title: string; probe?: string }) {
  useDocumentTitle(props.title);
  const [state, setState] = useState<ProbeState>(props.probe ? { kind: "loading" } : { kind: "idle" });
  useEffect(() => {
    if (!props.probe) {
      setState({ kind: "idle" });
      return;
    }
    let current = true;
    setState({ kind: "loading" });
    api.get(props.probe).then(
      () => current && setState({ kind: "ready" }),
      (error) => current && setState({ kind: "failed", message: errorMessage(error, `load ${props.title.toLowerCase()}`) }),
    );
    return () => {
      current = false;
    };
  }, [props.probe, props.title]);

  return (
    <PageContainer>
      <h1>{props.title}</h1>
      {state.kind === "loading" && <p className="muted">Loading…</p>}
      {state.kind === "failed" && <ErrorNotice message={state.message} />}
      {(state.kind === "idle" || state.kind === "ready") && (
        <p className="muted empty-state">This page is not available in this version yet.</p>
      )}
    </PageContainer>
  );
}
