import type { ReactNode } from "react";
import { Route, Routes, useLocation } from "react-router";
import { FrameModeContext, type FrameMode } from "./frame/mode";
import { AuthCallbackPage, ErrorPage, LoginPage, ProductPage } from "./frame/pages/frame_pages";
import { PendingPage } from "./frame/pages/pending_page";
import { RootLayout } from "./frame/root_layout";
import { PAGE_ROUTES, PRODUCT_PAGES } from "./frame/routes";
import { MonitorPage } from "./processes/monitor_page";
import { ProcessDetailPage } from "./processes/process_detail_page";
import { ProcessManagerPage } from "./processes/process_manager_page";

// The pages of the route table that this build has, by path; the others
// show as pending.
const PAGES: Record<string, ReactNode> = {
  "/processes": <ProcessManagerPage />,
  "/processes/:processId": <ProcessDetailPage />,
  "/monitor": <MonitorPage />,
};

function NotFound() {
  const { pathname } = useLocation();
  return <ErrorPage status={404} message={`Not found: ${pathname}`} />;
}

export function App(props: { mode: FrameMode }) {
  return (
    <FrameModeContext.Provider value={props.mode}>
      <Routes>
        <Route element={<RootLayout />}>
          <Route path="/" element={null} />
          <Route path="/login" element={<LoginPage />} />
          <Route path="/auth/callback" element={<AuthCallbackPage />} />
          {PRODUCT_PAGES.map((path) => (
            <Route key={path} path={path} element={<ProductPage path={path} />} />
          ))}
          {PAGE_ROUTES.map((route) => (
            <Route
              key={route.path}
              path={route.path}
              element={PAGES[route.path] ?? <PendingPage key={route.path} title={route.title} probe={route.probe} />}
            />
          ))}
          <Route path="*" element={<NotFound />} />
        </Route>
      </Routes>
    </FrameModeContext.Provider>
  );
}
