import { api } from "../api/client";
import { Store } from "../frame/stores/store";

// The folders the user granted, as the server keeps them with the agent
// defaults. The server is the authority: pages send only these as roots, and
// the server checks every root it receives against its own copy.
export interface GrantedFolders {
  loaded: boolean;
  read: string[];
  write: string[];
}

interface AgentDefaults {
  default_fs_roots?: string[] | null;
  default_fs_write_roots?: string[] | null;
}

export const grantedFolders = new Store<GrantedFolders>({ loaded: false, read: [], write: [] });

// Every granted folder, read grants first, each once.
export function allRoots(grants: GrantedFolders = grantedFolders.get()): string[] {
  return [...new Set([...grants.read, ...grants.write])];
}

export async function loadGrantedFolders(): Promise<GrantedFolders> {
  const defaults = await api.get<AgentDefaults>("/settings/agent-defaults");
  const grants = { loaded: true, read: defaults.default_fs_roots ?? [], write: defaults.default_fs_write_roots ?? [] };
  grantedFolders.set(grants);
  return grants;
}

// Stores both lists; the server refuses a folder that is not an existing
// absolute folder, and then nothing changes here either.
export async function saveGrantedFolders(read: string[], write: string[]): Promise<GrantedFolders> {
  const answer = await api.put<AgentDefaults>("/settings/agent-defaults", {
    default_fs_roots: read,
    default_fs_write_roots: write,
  });
  const grants = {
    loaded: true,
    read: answer?.default_fs_roots ?? read,
    write: answer?.default_fs_write_roots ?? write,
  };
  grantedFolders.set(grants);
  return grants;
}
