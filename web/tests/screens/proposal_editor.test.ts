// The proposal editor's events: the renewal policy is offered only on the
// events that speak of renewing.
import { describe, expect, it } from "vitest";
import ProposalEditor from "../../src/screens/ProposalEditor.svelte";
import { proposal } from "../proposal/fixtures.ts";
import { show, test_root } from "./screen.ts";

describe("the proposal editor's events", () => {
  it.each([
    ["REMINDER", false],
    ["REVIEW", false],
    ["RENEWAL", true],
    ["EXPIRY", true],
  ] as const)("a %s event offers 续费策略: %s", (type, offered) => {
    const content = proposal({ eventsToCreate: [{ entityRef: "router", type, dueAt: "2026-12-18", precision: "day", policy: "MANUAL", note: "", evidence: "x" }] });
    const page = show(test_root(), ProposalEditor as never, { content, invalid: new Set(), card_error: "", pickable: [{ id: "router", name: "路由器" }], busy: false });
    const labels = [...page.querySelectorAll("fieldset label")].map((label) => label.firstChild?.textContent?.trim());
    expect(labels.includes("续费策略")).toBe(offered);
    expect(labels).toContain("日期");
  });
});
