import { Link, useNavigate, useSearchParams } from "react-router";
import { useEffect } from "react";
import { DocLink } from "../components/doc_link";
import { PageContainer } from "../components/page_container";
import { useFrameMode } from "../mode";
import { useDocumentTitle } from "./title";

export function ErrorPage(props: { status: number; message: string }) {
  useDocumentTitle(String(props.status));
  return (
    <PageContainer>
      <h1>{props.status}</h1>
      <p>{props.message}</p>
    </PageContainer>
  );
}

export function LoginPage() {
  useDocumentTitle("Sign In");
  const mode = useFrameMode();
  const [query] = useSearchParams();
  return (
    <PageContainer width="prose">
      <h1>Welcome to Morvex</h1>
      <p>Sign in to start making better decisions</p>
      <DocLink topic="getting-started/introduction" label="What is Morvex?" />
      {mode.isLocalMode ? (
        <>
          <p>The desktop app runs in local mode — your data stays on this machine and no account is required.</p>
          <p>Cloud features such as sync and shared workspaces are offered only by the web application.</p>
          <Link to="/data">Continue to your data</Link>
        </>
      ) : (
        <>
          {query.get("error") === "auth_failed" && <p className="error-notice">Authentication failed. Please try again.</p>}
          <p className="error-notice">The sign-in service is not configured.</p>
        </>
      )}
    </PageContainer>
  );
}

export function AuthCallbackPage() {
  const navigate = useNavigate();
  useEffect(() => {
    // No sign-in service in this build: every callback is a failed one.
    navigate("/login?error=auth_failed", { replace: true });
  }, [navigate]);
  return <p>Signing you in…</p>;
}

const PRODUCT_COPY: Record<string, { title: string; text: string }> = {
  "/home": { title: "Morvex", text: "Structured data, documents and an AI agent that works with both — on your own machine." },
  "/download": { title: "Download", text: "Get the desktop application, start it, and your workspace is ready." },
  "/enterprise": { title: "For organisations", text: "Shared workspaces and synchronisation for teams." },
  "/individual": { title: "For individuals", text: "A private workspace whose data stays on your computer." },
};

export function ProductPage(props: { path: string }) {
  const copy = PRODUCT_COPY[props.path];
  useDocumentTitle(copy.title);
  return (
    <PageContainer width="prose">
      <h1>{copy.title}</h1>
      <p>{copy.text}</p>
      <p>
        <Link to="/download">Download the desktop app</Link> · <Link to="/login">Sign in</Link>
      </p>
    </PageContainer>
  );
}
