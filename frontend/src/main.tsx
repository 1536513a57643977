import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { App } from "./app";
import { detectMode } from "./frame/mode";
import "./styles.css";

const root = document.getElementById("app");
if (root) {
  createRoot(root, {
    onUncaughtError: (error) => console.error("Uncaught error while rendering:", error),
  }).render(
    <StrictMode>
      <BrowserRouter>
        <App mode={detectMode()} />
      </BrowserRouter>
    </StrictMode>,
  );
}
