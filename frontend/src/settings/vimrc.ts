// Interprets a vimrc text against the editor's Vim layer. The layer is an
// interface so the interpreter does not depend on one editor package.

export type VimMode = "normal" | "visual" | "insert";

export interface VimLayer {
  map(lhs: string, rhs: string, mode: VimMode, recursive: boolean): void;
  unmap(lhs: string, mode: VimMode): void;
  mapclear(): void;
  setOption(name: string, value: string | boolean): void;
}

export interface VimrcResult {
  applied: number;
  warnings: string[];
}

const MAP_MODES: Record<string, { modes: VimMode[]; recursive: boolean }> = {
  map: { modes: ["normal", "visual"], recursive: true },
  noremap: { modes: ["normal", "visual"], recursive: false },
  nmap: { modes: ["normal"], recursive: true },
  nnoremap: { modes: ["normal"], recursive: false },
  vmap: { modes: ["visual"], recursive: true },
  vnoremap: { modes: ["visual"], recursive: false },
  xmap: { modes: ["visual"], recursive: true },
  xnoremap: { modes: ["visual"], recursive: false },
  imap: { modes: ["insert"], recursive: true },
  inoremap: { modes: ["insert"], recursive: false },
};

const UNMAP_MODES: Record<string, VimMode[]> = {
  unmap: ["normal", "visual"],
  nunmap: ["normal"],
  vunmap: ["visual"],
  xunmap: ["visual"],
  iunmap: ["insert"],
};

const UNSUPPORTED_MODES = new Set(["omap", "onoremap", "cmap", "cnoremap", "smap", "snoremap"]);

function messageOf(error: unknown): string | null {
  return error instanceof Error && error.message ? error.message : null;
}

// Mappings made by the previous run, removed before the next one.
export class VimrcInterpreter {
  private applied: { lhs: string; mode: VimMode }[] = [];

  constructor(private readonly layer: VimLayer) {}

  apply(text: string): VimrcResult {
    for (const { lhs, mode } of this.applied) {
      try {
        this.layer.unmap(lhs, mode);
      } catch {
        // Already gone.
      }
    }
    this.applied = [];
    const warnings: string[] = [];
    let applied = 0;
    text.split(/\r?\n/).forEach((raw, index) => {
      const line = raw.trim();
      if (!line || line.startsWith('"')) return;
      const warn = (message: string) => warnings.push(`line ${index + 1}: ${message}`);
      const blank = line.search(/\s/);
      const command = (blank < 0 ? line : line.slice(0, blank)).toLowerCase();
      const argument = blank < 0 ? "" : line.slice(blank).trim();

      if (command === "exmap" || command === "obcommand" || /\bobcommand\b/.test(line)) {
        warn(`Obsidian app commands aren't supported — "${line}"`);
        return;
      }
      if (UNSUPPORTED_MODES.has(command)) {
        warn(`"${command}" map mode isn't supported`);
        return;
      }
      const mapping = MAP_MODES[command];
      if (mapping) {
        const split = argument.search(/\s/);
        const lhs = split < 0 ? "" : argument.slice(0, split);
        const rhs = split < 0 ? "" : argument.slice(split).trim();
        if (!lhs || !rhs) {
          warn(`"${command}" needs a {lhs} and {rhs}`);
          return;
        }
        for (const mode of mapping.modes) {
          try {
            this.layer.map(lhs, rhs, mode, mapping.recursive);
            this.applied.push({ lhs, mode });
            applied++;
          } catch (error) {
            warn(messageOf(error) ?? "failed to map");
          }
        }
        return;
      }
      const unmapModes = UNMAP_MODES[command];
      if (unmapModes) {
        const lhs = argument.split(/\s+/)[0];
        if (!lhs) {
          warn(`"${command}" needs a {lhs}`);
          return;
        }
        for (const mode of unmapModes) {
          try {
            this.layer.unmap(lhs, mode);
          } catch {
            // Silent by design: unmapping something absent is no fault.
          }
          applied++;
        }
        return;
      }
      if (command === "mapclear") {
        try {
          this.layer.mapclear();
          applied++;
        } catch (error) {
          warn(messageOf(error) ?? "mapclear failed");
        }
        return;
      }
      if (command === "set" || command === "se") {
        if (!argument) {
          warn(`"set" needs an option`);
          return;
        }
        for (const word of argument.split(/\s+/)) {
          const equals = word.indexOf("=");
          const [name, value]: [string, string | boolean] =
            equals >= 0
              ? [word.slice(0, equals), word.slice(equals + 1)]
              : word.startsWith("no") && word.length > 2
                ? [word.slice(2), false]
                : [word, true];
          try {
            this.layer.setOption(name, value);
            applied++;
          } catch (error) {
            warn(`can't set "${name}" — ${messageOf(error) ?? "unknown option"}`);
          }
        }
        return;
      }
      warn(`unrecognized command "${command}"`);
    });
    return { applied, warnings };
  }
}

// The mappings and options a vimrc asked for, kept for the editor that
// reads them when it opens a file.
export class RecordedVimLayer implements VimLayer {
  readonly mappings = new Map<string, { rhs: string; recursive: boolean }>();
  readonly options = new Map<string, string | boolean>();

  map(lhs: string, rhs: string, mode: VimMode, recursive: boolean): void {
    this.mappings.set(`${mode}:${lhs}`, { rhs, recursive });
  }

  unmap(lhs: string, mode: VimMode): void {
    this.mappings.delete(`${mode}:${lhs}`);
  }

  mapclear(): void {
    this.mappings.clear();
  }

  setOption(name: string, value: string | boolean): void {
    this.options.set(name, value);
  }
}
