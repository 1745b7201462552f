// Fees written as free text ("cost": "每年 99 元") proposed as money fields:
// one entry per entity whose cost text names exactly one amount, plainly.
import { money_in_text } from "./currency";
import { empty_proposal, type PageProposal } from "./proposal";
import { is_secret } from "../records/records.ts";
import { visible_texts, type BookSnapshot } from "./types";

const HEDGE_WORDS = ["约", "左右", "多", "大概"];
const OWN_TYPES = new Set(["Subscription", "Server", "Domain"]);

export interface FeeProposal {
  entityId: string;
  text: string;
  proposal: PageProposal;
}

function billing_period(text: string): string {
  const lower = text.toLowerCase();
  if (text.includes("年") || lower.includes("year")) return "yearly";
  if (text.includes("月") || lower.includes("month")) return "monthly";
  return "usage";
}

export function propose_fees_from_cost(snapshot: BookSnapshot): FeeProposal[] {
  const proposals: FeeProposal[] = [];
  for (const entity of snapshot.entities ?? []) {
    if (is_secret(entity) || (entity.fields ?? []).some((field) => field.key === "fee")) continue;
    const [text] = visible_texts(entity, "cost");
    if (text === undefined || HEDGE_WORDS.some((word) => text.includes(word))) continue;
    const found = money_in_text(text);
    const [fee] = found;
    if (found.length !== 1 || fee === undefined) continue;
    const proposal = empty_proposal();
    proposal.entitiesToUpdate.push({
      id: entity.id,
      name: entity.name,
      type: (OWN_TYPES.has(entity.category) ? entity.category : "Account") as PageProposal["entitiesToUpdate"][number]["type"],
      status: entity.status as PageProposal["entitiesToUpdate"][number]["status"],
      attributes: { fee, billing_period: billing_period(text) },
      notes: "",
      evidence: text,
      expectedUpdatedAt: entity.updatedAt,
    });
    proposals.push({ entityId: entity.id, text, proposal });
  }
  return proposals;
}
