// Lookups, fallbacks and the rules behind the page's vocabularies.
import { describe, expect, it } from "vitest";
import {
  agenda_label,
  category_label,
  created_event_status,
  date_fits_precision,
  EDITOR_TYPES,
  ENTITY_TEMPLATES,
  event_diff_label,
  event_label,
  field_label,
  find_template,
  PROPOSAL_TYPES,
  policy_diff_label,
  proposal_type_of,
  relation_diff_label,
  relation_label,
  RELATION_TYPES,
  status_diff_label,
  status_label,
  type_group,
} from "../../src/lib/vocab/index.ts";

describe("lookups fall back to the raw value", () => {
  // Keys like "constructor" live on every object's prototype: a plain
  // property lookup would return a function instead of the raw text.
  const unknowns = ["Vehicle", "constructor", "toString", "__proto__", ""];

  it.each(unknowns)("%j is shown unchanged by every label function", (raw) => {
    for (const label of [
      relation_label,
      relation_diff_label,
      category_label,
      status_label,
      status_diff_label,
      event_label,
      event_diff_label,
      policy_diff_label,
      field_label,
    ]) {
      expect(label(raw)).toBe(raw);
    }
  });

  it.each(unknowns)("%j is proposed as Generic and grouped under 其他", (raw) => {
    expect(proposal_type_of(raw)).toBe("Generic");
    expect(type_group(raw).name).toBe("其他");
  });
});

describe("labels that differ between screens", () => {
  it.each([
    ["OWNS", "拥有", "持有"],
    ["MANAGED_BY", "由其管理", "由此管理"],
    ["REGISTERED_WITH", "注册方式", "注册绑定"],
    ["HOSTS", "托管", "HOSTS"],
    ["ALLOCATED_TO", "分摊", "ALLOCATED_TO"],
  ])("relation %s: page %s, diff %s", (type, label, diff) => {
    expect(relation_label(type)).toBe(label);
    expect(relation_diff_label(type)).toBe(diff);
  });

  it.each([
    ["ACTIVE", "在用", "使用中"],
    ["NEEDS_REVIEW", "待整理", "待检查"],
    ["INACTIVE", "停用", "已停用"],
  ])("status %s: page %s, diff %s", (status, label, diff) => {
    expect(status_label(status)).toBe(label);
    expect(status_diff_label(status)).toBe(diff);
  });

  it.each([
    ["REVIEW", "检查", "复查"],
    ["EXPIRY", "到期", "到期"],
    ["PAYMENT_DUE", "付款", "付款"],
  ])("event %s: page %s, diff %s", (type, label, diff) => {
    expect(event_label(type)).toBe(label);
    expect(event_diff_label(type)).toBe(diff);
  });

  it.each([
    ["DO_NOT_RENEW", "不续费"],
    ["AUTO_RENEW", "自动续费"],
    ["MANUAL", "手动续费"],
    ["REVIEW", "REVIEW"],
  ])("policy %s: %s", (policy, label) => {
    expect(policy_diff_label(policy)).toBe(label);
  });
});

describe("proposal_type_of", () => {
  it.each([
    ["Website Account", "Account"],
    ["Identity", "Account"],
    ["AI Provider Account", "Account"],
    ["SIM", "Phone / SIM"],
    ["Phone / SIM", "Phone / SIM"],
    ["Order", "Order"],
    ["account", "Generic"],
  ])("%s → %s", (category, type) => {
    expect(proposal_type_of(category)).toBe(type);
  });

  it("maps every group member to a proposal type", () => {
    for (const category of ["Account", "Identity", "Email", "SIM", "Bank Account", "Domain", "Client"]) {
      expect(PROPOSAL_TYPES).toContain(proposal_type_of(category));
    }
  });
});

describe("type_group", () => {
  it.each([
    ["Website Account", "账号", "#89afff"],
    ["SIM", "通信", "#5cd4c2"],
    ["Payment Card", "资金", "#e9b967"],
    ["Repository", "项目", "#a7c978"],
    ["Generic", "其他", "#aab7cc"],
  ])("%s is in %s", (category, name, colour) => {
    expect(type_group(category)).toMatchObject({ name, colour });
  });

  it("puts every editor type in a group of its own label", () => {
    for (const type of EDITOR_TYPES) {
      expect(type_group(type).categories).toContain(type);
    }
  });
});

describe("agenda_label", () => {
  it.each([
    [{ type: "EXPIRY", policy: "DO_NOT_RENEW" }, "不续费"],
    [{ type: "RENEWAL", policy: "DO_NOT_RENEW" }, "不续费"],
    [{ type: "EXPIRY", policy: "AUTO_RENEW" }, "到期"],
    [{ type: "EXPIRY" }, "到期"],
    [{ type: "RENEWAL", policy: null }, "待处理"],
  ])("%j → %s", (event, label) => {
    expect(agenda_label(event)).toBe(label);
  });
});

describe("events and precisions", () => {
  it.each([
    ["2025-03-01", "UPCOMING"],
    ["", "UNKNOWN"],
    [null, "UNKNOWN"],
    [undefined, "UNKNOWN"],
  ])("a date %j gives status %s", (due_at, status) => {
    expect(created_event_status(due_at)).toBe(status);
  });

  it.each([
    ["2025-03-01", "day", true],
    ["2025-03", "day", false],
    ["2025-03", "month", true],
    ["2025", "year", true],
    ["2025-03-01", "year", false],
    ["", "unknown", true],
    ["2025", "unknown", false],
  ] as const)("%j fits %s: %s", (date, precision, fits) => {
    expect(date_fits_precision(date, precision)).toBe(fits);
  });
});

describe("relation types", () => {
  it("has no duplicates and a label for each", () => {
    expect(new Set(RELATION_TYPES).size).toBe(RELATION_TYPES.length);
    for (const type of RELATION_TYPES) expect(relation_label(type)).not.toBe(type);
  });
});

describe("entity templates", () => {
  it("have unique ids and only private fields", () => {
    expect(new Set(ENTITY_TEMPLATES.map((t) => t.id)).size).toBe(ENTITY_TEMPLATES.length);
    for (const t of ENTITY_TEMPLATES) for (const field of t.fields) expect(field.privacy).toBe("PRIVATE");
  });

  it("keep money and billing fields out of search", () => {
    const server = find_template("server");
    expect(server?.fields.map((f) => [f.key, f.valueType, f.searchable])).toEqual([
      ["provider", "text", true],
      ["region", "text", true],
      ["role", "text", true],
      ["fee", "money", false],
      ["billing_period", "text", false],
      ["avoidable_project", "text", false],
    ]);
    expect(find_template("sim")).toMatchObject({ label: "SIM / Phone", category: "SIM" });
    expect(find_template("nothing")).toBeUndefined();
  });
});
