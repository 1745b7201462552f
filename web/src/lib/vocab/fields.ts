// Entity templates offered when a record is created by hand, and the labels
// of field keys used in attribute rows, diff rows and messages.

export type FieldValueType = "text" | "url" | "money" | "boolean" | "date";

export interface TemplateField {
  key: string;
  valueType: FieldValueType;
  searchable: boolean;
  // Every template field starts private.
  privacy: "PRIVATE";
}

export interface EntityTemplate {
  id: string;
  label: string;
  category: string;
  fields: readonly TemplateField[];
}

// "text s" = searchable text; a bare type is not searchable.
type FieldSpec = readonly [key: string, valueType: FieldValueType, searchable?: "s"];

function template(id: string, label: string, category: string, specs: readonly FieldSpec[]): EntityTemplate {
  return {
    id,
    label,
    category,
    fields: specs.map(([key, valueType, searchable]) => ({
      key,
      valueType,
      searchable: searchable === "s",
      privacy: "PRIVATE",
    })),
  };
}

const BILLING: readonly FieldSpec[] = [
  ["fee", "money"],
  ["billing_period", "text"],
  ["avoidable_project", "text"],
];

export const ENTITY_TEMPLATES: readonly EntityTemplate[] = [
  template("provider", "Provider", "Provider", [["url", "url", "s"]]),
  template("email", "Email", "Email", [
    ["address", "text", "s"],
    ["provider", "text", "s"],
    ["region", "text", "s"],
  ]),
  template("identity", "Identity", "Identity", [
    ["provider", "text", "s"],
    ["region", "text", "s"],
    ["role", "text", "s"],
  ]),
  template("website-account", "Website Account", "Website Account", [
    ["origin", "url", "s"],
    ["username", "text", "s"],
  ]),
  template("server", "Server", "Server", [
    ["provider", "text", "s"],
    ["region", "text", "s"],
    ["role", "text", "s"],
    ...BILLING,
  ]),
  template("domain", "Domain", "Domain", [
    ["fqdn", "text", "s"],
    ["registrar", "text", "s"],
    ...BILLING,
  ]),
  template("sim", "SIM / Phone", "SIM", [
    ["country", "text", "s"],
    ["carrier", "text", "s"],
    ["role", "text", "s"],
  ]),
  template("subscription", "Subscription", "Subscription", [
    ["provider", "text", "s"],
    ["cost", "text", "s"],
    ["renewal", "text", "s"],
    ...BILLING,
  ]),
  template("project", "Project", "Project", [
    ["commercial", "boolean"],
    ["purpose", "text", "s"],
    ["url", "url", "s"],
  ]),
  template("repository", "Repository", "Repository", [
    ["host", "text", "s"],
    ["url", "url", "s"],
  ]),
  template("ai-provider-account", "AI Provider Account", "AI Provider Account", [
    ["provider", "text", "s"],
    ["plan", "text", "s"],
    ["role", "text", "s"],
    ...BILLING,
  ]),
  template("payment-card", "Payment Card", "Payment Card", [
    ["issuer", "text", "s"],
    ["last4", "text", "s"],
    ["expires", "date", "s"],
  ]),
  template("client", "Client", "Client", [["contact", "text", "s"]]),
  template("order", "Order", "Order", [
    ["quote", "money"],
    ["delivery", "date"],
    ["project", "text"],
  ]),
];

export function find_template(id: string): EntityTemplate | undefined {
  return ENTITY_TEMPLATES.find((candidate) => candidate.id === id);
}

const FIELD_LABELS: Readonly<Record<string, string>> = {
  commercial: "商业经营",
  fee: "费用",
  billing_period: "计费周期",
  avoidable_project: "停用此项目可取消",
  quote: "报价",
  delivery: "交付日期",
  project: "项目",
  contact: "联系方式",
  region: "地区",
  country: "国家 / 地区",
  provider: "服务商",
  carrier: "服务商",
  monthly_cost: "月费",
  monthly_cost_approximate: "费用为约数",
  currency: "币种",
  roles: "用途",
  role: "用途",
  decision: "目前决定",
  account_count: "账号总数",
  email: "邮箱",
  address: "地址",
  url: "网址",
  location: "位置",
  notes: "备注",
  renewal_policy: "续费策略",
};

// Any other key is shown unchanged.
export function field_label(key: string): string {
  return Object.hasOwn(FIELD_LABELS, key) ? (FIELD_LABELS[key] as string) : key;
}
