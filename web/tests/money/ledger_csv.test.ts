// The CSV export, byte for byte.
import { describe, expect, it } from "vitest";
import { ledger_csv } from "../../src/lib/money";
import { leg, tx } from "./fixtures";

const snapshot = {
  ledgerAccounts: [
    { id: "cash", name: "现金", kind: "ASSET" as const, asset: "CNY", privacy: "PRIVATE" as const },
    { id: "food", name: '=餐饮 "外卖"', kind: "EXPENSE" as const, privacy: "PRIVATE" as const },
  ],
  transactions: [
    tx("t-1", "SPEND", [leg("cash", "-22.5"), leg("food", "22.5", "CNY", { projectId: "p1", resourceId: "r1" })], {
      occurredAt: "2025-03-01",
      refs: { orderId: "o1" },
      note: '说 "好", 行',
    }),
    tx("t-2", "ADJUST", [leg("cash", "1500", "JPY"), leg("gone", "-1500", "JPY")], { occurredAt: "2025-03-02", note: "\tcmd" }),
    tx("t-3", "ADJUST", [leg("cash", "0.1", "BTC"), leg("cash", "-0.1", "BTC")], { occurredAt: "2025-03-03", note: "\r+1" }),
    tx("t-4", "ADJUST", [leg("cash", "1"), leg("cash", "-1")], { occurredAt: "2025-03-04", note: "@SUM(A1)" }),
  ],
};

describe("ledger_csv", () => {
  it("writes a BOM, CR LF between rows, no final break and guarded, quoted cells", () => {
    const expected =
      "\uFEFF" +
      [
        '"日期","流水ID","类型","账户","金额","币种","项目","资源","订单","备注"',
        '"2025-03-01","t-1","SPEND","现金","\'-22.50","CNY","","","o1","说 ""好"", 行"',
        '"2025-03-01","t-1","SPEND","\'=餐饮 ""外卖""","22.50","CNY","p1","r1","o1","说 ""好"", 行"',
        '"2025-03-02","t-2","ADJUST","现金","1500","JPY","","","","\'\tcmd"',
        '"2025-03-02","t-2","ADJUST","","\'-1500","JPY","","","","\'\tcmd"',
        '"2025-03-03","t-3","ADJUST","现金","0.10000000","BTC","","","","\'\r+1"',
        '"2025-03-03","t-3","ADJUST","现金","\'-0.10000000","BTC","","","","\'\r+1"',
        '"2025-03-04","t-4","ADJUST","现金","1.00","CNY","","","","\'@SUM(A1)"',
        '"2025-03-04","t-4","ADJUST","现金","\'-1.00","CNY","","","","\'@SUM(A1)"',
      ].join("\r\n");
    expect(ledger_csv(snapshot)).toBe(expected);
  });

  it("exports only the given transactions, in their order", () => {
    const rows = ledger_csv(snapshot, [snapshot.transactions[3]!, snapshot.transactions[0]!]).split("\r\n");
    expect(rows.slice(1).map((row) => row.split('","')[1])).toEqual(["t-4", "t-4", "t-1", "t-1"]);
  });

  it("writes only the header for no transactions", () => {
    expect(ledger_csv({}, [])).toBe('\uFEFF"日期","流水ID","类型","账户","金额","币种","项目","资源","订单","备注"');
  });
});
