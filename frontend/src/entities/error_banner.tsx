import { ApiClientError, errorMessage } from "../api/client";

// A failed save keeps the page as it was; a stale edit (409) offers to
// load the row as the other writer left it.
export interface PageError {
  message: string;
  isConflict: boolean;
}

export function pageError(error: unknown, action: string): PageError {
  return {
    message: errorMessage(error, action),
    isConflict: error instanceof ApiClientError && error.status === 409,
  };
}

export function ErrorBanner(props: { error: PageError | null; onReload: () => void; onDismiss: () => void }) {
  if (!props.error) return null;
  return (
    <div role="alert" className="error-notice">
      <span>{props.error.message}</span>{" "}
      {props.error.isConflict && (
        <button type="button" onClick={props.onReload}>
          Reload
        </button>
      )}
      <button type="button" onClick={props.onDismiss}>
        Dismiss
      </button>
    </div>
  );
}
