// Entity types and categories: the types a proposal may use, the editor's
// type choice, the groups of the memory filter and the graph colours, and the
// Chinese label of each category. Categories are compared as exact texts.

export const PROPOSAL_TYPES = [
  "Generic",
  "Account",
  "Email",
  "Phone / SIM",
  "Bank Account",
  "Payment Card",
  "Subscription",
  "Domain",
  "Server",
  "Service",
  "Provider",
  "Project",
  "Repository",
  "Client",
  "Order",
] as const;

export type ProposalType = (typeof PROPOSAL_TYPES)[number];

// Stored categories that a proposal names by another type.
const PROPOSAL_TYPE_ALIASES: Readonly<Record<string, ProposalType>> = {
  Identity: "Account",
  "Website Account": "Account",
  "AI Provider Account": "Account",
  SIM: "Phone / SIM",
};

// The proposal type of a stored category, so that a stored "Website Account"
// and a proposed "Account" of the same name count as the same record.
export function proposal_type_of(category: string): ProposalType {
  if (Object.hasOwn(PROPOSAL_TYPE_ALIASES, category)) return PROPOSAL_TYPE_ALIASES[category] as ProposalType;
  const known = PROPOSAL_TYPES.find((type) => type === category);
  return known ?? "Generic";
}

// The entity editor's type choice, in its own order.
export const EDITOR_TYPES = [
  "Account",
  "Email",
  "Phone / SIM",
  "Payment Card",
  "Bank Account",
  "Subscription",
  "Service",
  "Provider",
  "Domain",
  "Server",
  "Project",
  "Repository",
  "Client",
  "Order",
  "Generic",
] as const satisfies readonly ProposalType[];

// Label of the memory filter button that shows every group.
export const ALL_GROUPS_LABEL = "全部";

export interface TypeGroup {
  name: string;
  categories: readonly string[];
  colour: string;
}

// In the order of the memory page's filter buttons.
export const TYPE_GROUPS: readonly TypeGroup[] = [
  { name: "账号", categories: ["Account", "Identity", "Website Account", "AI Provider Account"], colour: "#89afff" },
  { name: "通信", categories: ["Email", "Phone / SIM", "SIM"], colour: "#5cd4c2" },
  { name: "资金", categories: ["Bank Account", "Payment Card"], colour: "#e9b967" },
  { name: "服务", categories: ["Subscription", "Service", "Provider"], colour: "#cf9df0" },
  { name: "设施", categories: ["Domain", "Server"], colour: "#ee958a" },
  { name: "项目", categories: ["Project", "Repository", "Client", "Order"], colour: "#a7c978" },
  { name: "其他", categories: ["Generic"], colour: "#aab7cc" },
];

const OTHER_GROUP = TYPE_GROUPS[TYPE_GROUPS.length - 1] as TypeGroup;

// The group of a category; a category in no group belongs to 其他.
export function type_group(category: string): TypeGroup {
  return TYPE_GROUPS.find((group) => group.categories.includes(category)) ?? OTHER_GROUP;
}

const CATEGORY_LABELS: Readonly<Record<string, string>> = {
  Client: "客户",
  Order: "订单",
  Account: "账号",
  Identity: "登录身份",
  "Website Account": "网站账号",
  "AI Provider Account": "AI 账号",
  Email: "邮箱",
  "Phone / SIM": "号码",
  SIM: "号码",
  "Bank Account": "银行账户",
  "Payment Card": "银行卡",
  Subscription: "订阅",
  Service: "服务",
  Provider: "平台 / 服务商",
  Domain: "域名",
  Server: "服务器",
  Project: "项目",
  Repository: "代码库",
  Generic: "其他",
};

// Any other category is shown unchanged.
export function category_label(category: string): string {
  return Object.hasOwn(CATEGORY_LABELS, category) ? (CATEGORY_LABELS[category] as string) : category;
}
