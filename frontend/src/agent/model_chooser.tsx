import { useEffect, useState } from "react";
import { api } from "../api/client";

export interface ModelChoice {
  model: string;
  provider_kind: "cloud" | "local";
  cloud_provider?: string;
  local_provider_id?: string;
}

interface Option {
  key: string;
  label: string;
  choice: ModelChoice;
}

// The cloud models of the registry and the local model servers; a list that
// fails to load counts as empty.
async function loadOptions(): Promise<Option[]> {
  const [registry, local] = await Promise.all([
    api.get<{ provider: string; model_id: string; display_name?: string }[]>("/settings/models").catch(() => []),
    api.get<{ providers?: { id: string; name: string; model: string }[] }>("/llm/local-providers").catch(() => ({ providers: [] })),
  ]);
  const cloud = (Array.isArray(registry) ? registry : []).map((entry) => ({
    key: `cloud:${entry.provider}:${entry.model_id}`,
    label: `Cloud · ${entry.display_name || entry.model_id}`,
    choice: { model: entry.model_id, provider_kind: "cloud" as const, cloud_provider: entry.provider },
  }));
  const locals = (local?.providers ?? []).map((provider) => ({
    key: `local:${provider.id}`,
    label: `Local · ${provider.name} (${provider.model})`,
    choice: { model: provider.model, provider_kind: "local" as const, local_provider_id: provider.id },
  }));
  return [...cloud, ...locals];
}

// Picks the model before the conversation's first message; afterwards the
// model is fixed and the chooser only names it.
export function ModelChooser(props: { current: string; providerKind?: string | null; locked: boolean; onChoose: (choice: ModelChoice) => void }) {
  const [options, setOptions] = useState<Option[]>([]);
  useEffect(() => {
    if (!props.locked) void loadOptions().then(setOptions);
  }, [props.locked]);
  const label = `${props.providerKind === "local" ? "Local" : "Cloud"} · ${props.current || "default"}`;
  if (props.locked)
    return (
      <span className="model-chooser" title={`Model is fixed for this conversation: ${label}`}>
        {label}
      </span>
    );
  return (
    <select
      className="model-chooser"
      aria-label="Model"
      title="Choose the model for this conversation"
      value=""
      onChange={(event) => {
        const option = options.find((item) => item.key === event.target.value);
        if (option) props.onChoose(option.choice);
      }}
    >
      <option value="">{label}</option>
      {options.map((option) => (
        <option key={option.key} value={option.key}>
          {option.label}
        </option>
      ))}
    </select>
  );
}
