import type { ReactNode } from "react";
import { Route, Routes, useLocation } from "react-router";
import { FrameModeContext, type FrameMode } from "./frame/mode";
import { AuthCallbackPage, ErrorPage, LoginPage, ProductPage } from "./frame/pages/frame_pages";
import { PendingPage } from "./frame/pages/pending_page";
import { RootLayout } from "./frame/root_layout";
import { EntityRowPage } from "./entities/entity_row_page";
import { EntityTablePage } from "./entities/entity_table_page";
import { NewRowPage } from "./entities/new_row_page";
import { PAGE_ROUTES, PRODUCT_PAGES } from "./frame/routes";
import { MonitorPage } from "./processes/monitor_page";
import { ProcessDetailPage } from "./processes/process_detail_page";
import { ProcessManagerPage } from "./processes/process_manager_page";
import { BlueprintCatalogPage, BlueprintDetailPage } from "./data/blueprint_pages";
import { DataPage } from "./data/data_page";
import { GroupPage } from "./data/group_page";
import { NewEntityTypePage } from "./data/new_entity_type_page";
import { DocsPage } from "./docs/docs_page";
import { PageRoutesContext } from "./files/split_pane_host";
import { SearchPage } from "./search/search_page";
import { SettingsPage } from "./settings/settings_page";
import { ToolPresetsPage } from "./agent_settings/tool_presets_page";
import { ReviewDetailPage } from "./review/review_detail_page";
import { ReviewPage } from "./review/review_page";
import { AgentHubPage, ConversationPage, NewConversationPage } from "./agent/agent_pages";

// The pages of the route table that this build has, by path; the others
// show as pending.
const PAGES: Record<string, ReactNode> = {
  "/agent": <AgentHubPage />,
  "/agent/new": <NewConversationPage />,
  "/agent/:sessionId": <ConversationPage />,
  "/processes": <ProcessManagerPage />,
  "/processes/:processId": <ProcessDetailPage />,
  "/monitor": <MonitorPage />,
  "/data": <DataPage />,
  "/data/entity-types/new": <NewEntityTypePage />,
  "/groups/:id": <GroupPage />,
  "/blueprints": <BlueprintCatalogPage />,
  "/blueprints/:id": <BlueprintDetailPage />,
  "/docs": <DocsPage />,
  "/search": <SearchPage />,
  "/settings": <SettingsPage />,
  "/settings/tool-presets": <ToolPresetsPage />,
  "/review": <ReviewPage />,
  "/review/:changeId": <ReviewDetailPage />,
  "/entities/:typeId": <EntityTablePage />,
  "/entities/:typeId/view/:viewId": <EntityTablePage />,
  "/entities/:typeId/new": <NewRowPage />,
  "/entities/:typeId/:rowId": <EntityRowPage />,
};

function NotFound() {
  const { pathname } = useLocation();
  return <ErrorPage status={404} message={`Not found: ${pathname}`} />;
}

// The route table's pages; the split view's second pane draws them too.
function pageRoutes() {
  return PAGE_ROUTES.map((route) => (
    <Route
      key={route.path}
      path={route.path}
      element={PAGES[route.path] ?? <PendingPage key={route.path} title={route.title} probe={route.probe} />}
    />
  ));
}

export function App(props: { mode: FrameMode }) {
  return (
    <FrameModeContext.Provider value={props.mode}>
      <PageRoutesContext.Provider value={pageRoutes}>
      <Routes>
        <Route element={<RootLayout />}>
          <Route path="/" element={null} />
          <Route path="/login" element={<LoginPage />} />
          <Route path="/auth/callback" element={<AuthCallbackPage />} />
          {PRODUCT_PAGES.map((path) => (
            <Route key={path} path={path} element={<ProductPage path={path} />} />
          ))}
          {pageRoutes()}
          <Route path="*" element={<NotFound />} />
        </Route>
      </Routes>
      </PageRoutesContext.Provider>
    </FrameModeContext.Provider>
  );
}
