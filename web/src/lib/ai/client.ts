// The page's model client for captures and memory searches. The cloud
// provider gets structured requests to the cloud account's AI endpoint;
// every other provider gets chat requests through the model transport, the
// local runtime always in the JSON object form.
import { read_form } from "../money";
import { PageProposalSchema, type PageProposal } from "../records/proposal_schema";
import { capture_context, parse_capture_with_model } from "./capture";
import { cloud_ai_request } from "./cloud";
import type { AiEnv, AiSnapshot } from "./engine";
import { QUERY_SYSTEM_PROMPT } from "./prompts";
import { MemoryQuerySchema, json_schema_of, type MemoryQuery } from "./schemas";
import { effective_settings, type AiConfig } from "./settings";
import { model_transport, preview_health_check, type ModelTransport } from "./transport";

export interface AiClient {
  readonly config: AiConfig;
  healthCheck(): Promise<boolean>;
  parseCapture(raw_text: string, snapshot: AiSnapshot, now: string): Promise<PageProposal>;
  parseQuery(question: string, now: string): Promise<MemoryQuery>;
}

const CLOUD_DESKTOP_ONLY = "官网云服务请在桌面版使用";

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

class ModelClient implements AiClient {
  constructor(
    readonly config: AiConfig,
    private readonly env: AiEnv,
    private readonly transport: ModelTransport,
  ) {}

  async healthCheck(): Promise<boolean> {
    if (this.env.has_backend) return (await this.env.backend.ai_health(this.config)) === true;
    return preview_health_check(this.env, this.config);
  }

  parseCapture(raw_text: string, snapshot: AiSnapshot, now: string): Promise<PageProposal> {
    return parse_capture_with_model(this.env, this.config, this.transport, raw_text, snapshot, now);
  }

  async parseQuery(question: string, _now: string): Promise<MemoryQuery> {
    const schema = json_schema_of(MemoryQuerySchema);
    const reply = await this.transport({
      config: this.config,
      messages: [
        { role: "system", content: `${QUERY_SYSTEM_PROMPT} Schema: ${JSON.stringify(schema)}` },
        { role: "user", content: question },
      ],
      schema,
    });
    return read_form(MemoryQuerySchema, this.env.engine.parse_model_json(reply));
  }
}

export class CloudAiClient implements AiClient {
  constructor(
    readonly config: AiConfig,
    private readonly env: AiEnv,
  ) {}

  async healthCheck(): Promise<boolean> {
    if (!this.env.has_backend) return false;
    const features = await this.env.backend.cloud_request("/api/features");
    const status = await this.env.backend.read_cloud_status();
    return is_record(features) && Boolean(features.cloud) && is_record(status) && Boolean(status.connected);
  }

  async parseCapture(raw_text: string, snapshot: AiSnapshot, now: string): Promise<PageProposal> {
    if (!this.env.has_backend) throw new Error(CLOUD_DESKTOP_ONLY);
    const context = capture_context(this.env, snapshot, raw_text);
    const result = await cloud_ai_request(this.env, {
      kind: "capture",
      text: raw_text,
      now,
      entities: context.relevant.map((entity) => ({ ...entity, fieldKeys: entity.fieldKeys ?? [] })),
      relations: context.links?.existingRelations ?? [],
      events: context.links?.existingEvents ?? [],
    } as Parameters<typeof cloud_ai_request>[1]);
    const proposal = read_form(PageProposalSchema, result);
    this.env.engine.check_proposal(proposal, snapshot, raw_text);
    return proposal;
  }

  async parseQuery(question: string, now: string): Promise<MemoryQuery> {
    if (!this.env.has_backend) throw new Error(CLOUD_DESKTOP_ONLY);
    const result = await cloud_ai_request(this.env, { kind: "query", text: question, now, entities: [], relations: [], events: [] });
    return read_form(MemoryQuerySchema, result);
  }
}

export function create_ai_client(config: AiConfig, env: AiEnv, transport: ModelTransport = model_transport(env)): AiClient {
  if (config.kind === "cloud") return new CloudAiClient({ ...config }, env);
  return new ModelClient(effective_settings(config), env, transport);
}
