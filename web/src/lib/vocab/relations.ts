// Relation types the vault accepts, in the order every relation select and
// the proposal schema list them, with the label shown on memory pages and in
// the graph, and the label of the proposal diff where it differs in wording.

interface RelationWords {
  label: string;
  // Absent: the diff row shows the type itself.
  diff_label?: string;
}

const RELATION_WORDS = {
  REGISTERED_WITH: { label: "注册方式", diff_label: "注册绑定" },
  AUTHENTICATES_WITH: { label: "登录身份", diff_label: "登录身份" },
  RECOVERS_WITH: { label: "找回方式", diff_label: "找回方式" },
  OWNS_ADDRESS: { label: "拥有地址" },
  MANAGES: { label: "管理", diff_label: "管理" },
  USES: { label: "使用" },
  DEPENDS_ON: { label: "依赖", diff_label: "依赖" },
  HOSTS: { label: "托管" },
  HOSTED_ON: { label: "托管于", diff_label: "托管于" },
  CONNECTED_VIA: { label: "连接方式" },
  EXPOSED_AT: { label: "访问地址" },
  SOURCE_IN: { label: "源码位于", diff_label: "源码位于" },
  DEPLOYED_ON: { label: "部署于", diff_label: "部署于" },
  PAID_BY: { label: "付款方式", diff_label: "付款方式" },
  BILLED_FOR: { label: "支付对象" },
  ISSUED_BY: { label: "提供方", diff_label: "提供方" },
  STORED_IN: { label: "保存于" },
  RELATED_TO: { label: "相关", diff_label: "相关" },
  OWNS: { label: "拥有", diff_label: "持有" },
  MANAGED_BY: { label: "由其管理", diff_label: "由此管理" },
  INVOICED_TO: { label: "客户" },
  ALLOCATED_TO: { label: "分摊" },
} as const satisfies Record<string, RelationWords>;

export type RelationType = keyof typeof RELATION_WORDS;

export const RELATION_TYPES = [
  "REGISTERED_WITH",
  "AUTHENTICATES_WITH",
  "RECOVERS_WITH",
  "OWNS_ADDRESS",
  "MANAGES",
  "USES",
  "DEPENDS_ON",
  "HOSTS",
  "HOSTED_ON",
  "CONNECTED_VIA",
  "EXPOSED_AT",
  "SOURCE_IN",
  "DEPLOYED_ON",
  "PAID_BY",
  "BILLED_FOR",
  "ISSUED_BY",
  "STORED_IN",
  "RELATED_TO",
  "OWNS",
  "MANAGED_BY",
  "INVOICED_TO",
  "ALLOCATED_TO",
] as const satisfies readonly RelationType[];

export function is_relation_type(text: string): text is RelationType {
  return Object.hasOwn(RELATION_WORDS, text);
}

// Label on memory pages and in the graph; an unknown type shows as itself.
export function relation_label(type: string): string {
  return is_relation_type(type) ? RELATION_WORDS[type].label : type;
}

// Label in the proposal diff; a type without a diff label shows as itself.
export function relation_diff_label(type: string): string {
  if (!is_relation_type(type)) return type;
  const words: RelationWords = RELATION_WORDS[type];
  return words.diff_label ?? type;
}
