import { createContext, useContext } from "react";
import { detectDesktop } from "../shell/bridge";

// The hosted sign-in service of the web build. Its public settings come with
// the build; without them there is no one to sign in with and the frame runs
// as in the desktop, for the local user the backend serves.
export const IDENTITY_SERVICE_URL: string = import.meta.env.VITE_PUBLIC_SUPABASE_URL ?? "";

export interface FrameMode {
  isDesktop: boolean;
  // The desktop, or a browser build without a sign-in service: no session,
  // the backend acts for the local user.
  isLocalMode: boolean;
  session: null;
}

export function detectMode(): FrameMode {
  const isDesktop = detectDesktop();
  return { isDesktop, isLocalMode: isDesktop || IDENTITY_SERVICE_URL === "", session: null };
}

export const FrameModeContext = createContext<FrameMode>({ isDesktop: false, isLocalMode: true, session: null });

export function useFrameMode(): FrameMode {
  return useContext(FrameModeContext);
}
