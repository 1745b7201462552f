// Small stand-ins for the feature classes' ports: a data layer that answers
// only the operations a test gives it (any other call fails the test by
// name) and records every call, mode flags for each of the page's settings,
// and a model client with scripted answers.
import type { AiClient } from "../../src/lib/ai/index.ts";
import { AppRoot } from "../../src/lib/ui/app_root.svelte.ts";
import type { Capture, ProposalRecord, Snapshot } from "../../src/lib/records/records.ts";
import type { DataLayer } from "../../src/lib/data/data_layer.ts";
import type { PageModes } from "../../src/lib/transport/modes.ts";
import type { PagePorts } from "../../src/lib/ui/vault_port.ts";

export type Answers = { [K in keyof DataLayer]?: DataLayer[K] };

export const LOCAL_WEB: PageModes = {
  is_window: false,
  is_local_web: true,
  is_selfhost: false,
  has_backend: true,
  is_windows: false,
  is_android: false,
  is_linux: false,
};
export const DESKTOP_WINDOW: PageModes = { ...LOCAL_WEB, is_window: true, is_local_web: false, is_windows: true };
export const PREVIEW: PageModes = { ...LOCAL_WEB, is_local_web: false, has_backend: false };

export interface FakePorts {
  ports: PagePorts;
  /** Every data-layer call in order: its operation's name and arguments. */
  calls: [string, unknown[]][];
  /** The names of the calls, for short expectations. */
  names(): string[];
  /** Replaces or adds answers during a test. */
  answers: Answers;
  ai: Partial<AiClient>;
}

export function fake_ports(answers: Answers = {}, modes: PageModes = LOCAL_WEB, ai: Partial<AiClient> = {}): FakePorts {
  const calls: [string, unknown[]][] = [];
  const fake: FakePorts = {
    calls,
    names: () => calls.map(([name]) => name),
    answers,
    ai,
    ports: {
      modes,
      ai_client: () => fake.ai as AiClient,
      data: new Proxy({} as DataLayer, {
        get(_, name: string) {
          return (...args: unknown[]) => {
            calls.push([name, args]);
            const answer = (fake.answers as Record<string, ((...a: unknown[]) => unknown) | undefined>)[name];
            if (!answer) throw new Error(`unexpected data-layer call: ${name}`);
            return answer(...args);
          };
        },
      }),
    },
  };
  return fake;
}

/** The whole page on fake ports, for the actions that cross features. */
export function fake_root(answers: Answers = {}, modes: PageModes = LOCAL_WEB, ai: Partial<AiClient> = {}) {
  const fake = fake_ports(answers, modes, ai);
  return { ...fake, root: new AppRoot(fake.ports) };
}

export const vault = (extra: Partial<Snapshot> = {}): Snapshot => ({ revision: 1, entities: [], relations: [], events: [], ...extra });

export const capture = (id: string, rawText: string, extra: Partial<Capture> = {}): Capture => ({
  id,
  rawText,
  inputType: "text",
  timestamp: "2026-12-01T10:00:00.000Z",
  status: "PENDING",
  ...extra,
});

export const proposal = (id: string, captureId: string, extra: Partial<ProposalRecord> = {}): ProposalRecord => ({
  id,
  captureId,
  status: "PENDING",
  content: { entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [] } as never,
  provider: "test",
  createdAt: "2026-12-01T10:00:00.000Z",
  entityIds: [],
  ...extra,
});

/** A promise the test settles by hand, to hold an operation open while something else happens. */
export function held<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}
