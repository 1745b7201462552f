// Provider settings as the page offers them: the defaults, the presets the
// settings page fills in for each provider, the local models on offer, and
// the address rule every provider address must pass before the page itself
// sends anything to it.
import settings from "../../../build-settings.json";

export type AiKind = "local" | "cloud" | "ollama" | "openai-compatible";
export type ResponseFormat = "prompt" | "json_schema" | "json_object";

export interface AiConfig {
  kind: AiKind;
  baseUrl: string;
  model: string;
  apiKey: string;
  responseFormat: ResponseFormat;
}

/** The cloud service's base address, an https origin; the back end's build setting holds the same value. */
export const CLOUD_BASE_URL: string = settings.cloudBaseUrl;
export const CLOUD_MODEL = "qwen3.7-flash-2026-07-15";
/** An example address the user replaces with their service's. */
export const OPENAI_PLACEHOLDER_URL = "https://api.example.com/v1";

export const DEFAULT_AI_SETTINGS: Readonly<AiConfig> = Object.freeze({
  kind: "local",
  baseUrl: "http://127.0.0.1:11435",
  model: "qwen3.5:4b-q4_K_M",
  apiKey: "",
  responseFormat: "json_object",
});

export interface ProviderPreset {
  kind: AiKind;
  label: string;
  settings: Readonly<AiConfig>;
}

/** The providers offered on the settings page, given the page's mode flags. */
export function provider_presets(modes: { is_windows: boolean; has_backend: boolean }): ProviderPreset[] {
  const presets: ProviderPreset[] = [];
  if (modes.is_windows) presets.push({ kind: "local", label: "本地模型", settings: { ...DEFAULT_AI_SETTINGS } });
  presets.push({
    kind: "ollama",
    label: "Ollama",
    settings: { kind: "ollama", baseUrl: "http://localhost:11434", model: "qwen3.5:4b-q4_K_M", apiKey: "", responseFormat: "json_object" },
  });
  presets.push({
    kind: "openai-compatible",
    label: "自带 API Key",
    settings: { kind: "openai-compatible", baseUrl: OPENAI_PLACEHOLDER_URL, model: "", apiKey: "", responseFormat: "json_object" },
  });
  if (modes.has_backend) {
    presets.push({
      kind: "cloud",
      label: "官网云服务",
      settings: { kind: "cloud", baseUrl: CLOUD_BASE_URL, model: CLOUD_MODEL, apiKey: "", responseFormat: "json_schema" },
    });
  }
  return presets;
}

/** The settings used while the vault holds none. */
export function default_ai_settings(is_windows: boolean): AiConfig {
  return is_windows ? { ...DEFAULT_AI_SETTINGS } : { ...DEFAULT_AI_SETTINGS, kind: "ollama", baseUrl: "http://localhost:11434" };
}

export interface ModelChoice {
  model: string;
  name: string;
  label: string;
  size: string;
  description: string;
}

export const MODEL_CHOICES: readonly ModelChoice[] = Object.freeze([
  { model: "qwen3.5:2b-q4_K_M", name: "Qwen3.5 2B", label: "轻量模型", size: "约 1.9 GB", description: "占用较少；复合增删需要仔细检查。" },
  { model: "qwen3.5:4b-q4_K_M", name: "Qwen3.5 4B", label: "均衡 · 推荐", size: "约 3.4 GB", description: "更适合混合增删；占用和等待时间更高。" },
]);

export const ADDRESS_INVALID = "模型地址无效";
export const ADDRESS_NOT_HTTPS = "远程模型需使用 HTTPS；本机模型可使用 HTTP";
const LOOPBACK_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);

/**
 * Refuses a provider address that the page must not talk to: one that is no
 * absolute URL, carries credentials, a query or a fragment, or uses plain
 * HTTP to a host other than this machine (an API key would travel in clear).
 */
export function check_provider_address(base_url: string): void {
  let url: URL;
  try {
    url = new URL(base_url);
  } catch {
    throw new Error(ADDRESS_INVALID);
  }
  const plain_to_loopback = url.protocol === "http:" && LOOPBACK_HOSTS.has(url.hostname);
  if (url.host === "" || url.username !== "" || url.password !== "" || url.search !== "" || url.hash !== "" || base_url.includes("#") || base_url.includes("?")) {
    throw new Error(ADDRESS_NOT_HTTPS);
  }
  if (url.protocol !== "https:" && !plain_to_loopback) throw new Error(ADDRESS_NOT_HTTPS);
}

/** The base address without trailing "/", for joining paths. */
export function trimmed_base(base_url: string): string {
  return base_url.replace(/\/+$/, "");
}

/** The settings a request is sent with: the local runtime always answers in the JSON object form. */
export function effective_settings(config: AiConfig): AiConfig {
  return config.kind === "local" ? { ...config, responseFormat: "json_object" } : { ...config };
}

const CONFIG_INVALID = "模型配置无效";
const CLOUD_FIXED = "官网云服务使用固定地址，不接受自定义 Key";
const LOCAL_FIXED = "Tarnu Local 使用固定本机地址和已支持的小模型";
const KINDS: readonly string[] = ["local", "cloud", "ollama", "openai-compatible"];
const FORMATS: readonly string[] = ["prompt", "json_schema", "json_object"];
const utf8_length = (text: string) => new TextEncoder().encode(text).length;

/**
 * The provider settings rule, the same as the application's: checked when
 * the preview saves settings and before the page itself sends any request,
 * so the preview never talks to an address the application would refuse.
 */
export function check_ai_settings(config: AiConfig): void {
  if (!KINDS.includes(config.kind)) throw new Error(CONFIG_INVALID);
  if (config.model.trim() === "" || utf8_length(config.model) > 200) throw new Error(CONFIG_INVALID);
  if (utf8_length(config.apiKey) > 8_192 || !FORMATS.includes(config.responseFormat)) throw new Error(CONFIG_INVALID);
  if (config.kind === "cloud" && (config.baseUrl !== CLOUD_BASE_URL || config.model !== CLOUD_MODEL || config.apiKey !== "")) {
    throw new Error(CLOUD_FIXED);
  }
  check_provider_address(config.baseUrl);
  if (
    config.kind === "local" &&
    (trimmed_base(config.baseUrl) !== DEFAULT_AI_SETTINGS.baseUrl ||
      !MODEL_CHOICES.some((choice) => choice.model === config.model) ||
      config.apiKey !== "")
  ) {
    throw new Error(LOCAL_FIXED);
  }
}
