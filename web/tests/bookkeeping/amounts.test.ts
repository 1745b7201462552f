// Reading amounts: the table of cases shared with the back end's reader,
// refusals, and money found beside currency words.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import {
  amounts_in_text,
  guess_expense_category,
  money_in_text,
  parse_chinese_amount,
} from "../../src/lib/bookkeeping";
import { refusal } from "../money/fixtures";

interface SharedCase {
  text: string;
  value: string;
  rule: string;
}

const shared: SharedCase[] = JSON.parse(
  // The table lives beside the back end's tests; tests run from web/.
  readFileSync(resolve(process.cwd(), "../tests/data/chinese_numbers.json"), "utf8"),
) as SharedCase[];

describe("parse_chinese_amount on the shared table", () => {
  it("holds the colloquial cases the back end reads too", () => {
    const texts = new Set(shared.map((entry) => entry.text));
    for (const text of ["两千五", "一百五", "三万五", "两千三", "一亿二", "一百零五", "一万零五", "十五", "一千二百五十", "一万亿"]) {
      expect(texts.has(text)).toBe(true);
    }
  });

  it.each(shared)("$text reads $value ($rule)", ({ text, value }) => {
    expect(parse_chinese_amount(text)).toBe(value);
  });
});

describe("parse_chinese_amount refusals", () => {
  it.each([
    ["三点", "中文小数无效"],
    ["三点一点四", "中文小数无效"],
    ["点五", "金额写法无效"],
    ["", "金额写法无效"],
    ["1.2.3", "金额写法无效"],
    [".5", "金额写法无效"],
    ["1.", "金额写法无效"],
    ["5min", "金额写法无效"],
    ["-5", "金额写法无效"],
    ["五块", "金额写法无效"],
  ])("%j is refused with %s", (text, message) => {
    expect(refusal(() => parse_chinese_amount(text))).toBe(message);
  });
});

describe("amounts_in_text", () => {
  it.each([
    ["5min", ["5000000"]],
    ["1,234 元和 2,5 个", ["1234", "2", "5"]],
    ["两千五百块，三点五", ["2500", "3.5"]],
    ["共１２３元", ["123"]],
    ["3千五", ["3000", "5"]],
    ["没有数字", []],
  ])("%j gives %j", (text, amounts) => {
    expect(amounts_in_text(text)).toEqual(amounts);
  });
});

describe("money_in_text", () => {
  it.each([
    ["100美元", [["100.00", "USD"]]],
    ["$5", [["5.00", "USD"]]],
    ["八块", [["8.00", "CNY"]]],
    ["1.5k 元", [["1500.00", "CNY"]]],
    ["100港元", [["100.00", "HKD"]]],
    ["100 usdt", [["100.000000", "USDT"]]],
    ["100 usd", [["100.00", "USD"]]],
    ["￥８", [["8.00", "CNY"]]],
    ["人民币 1,234", [["1234.00", "CNY"]]],
    ["1000 日元", [["1000", "JPY"]]],
    ["午餐 25 元，咖啡 3 美元", [["25.00", "CNY"], ["3.00", "USD"]]],
    ["0.001元", []],
    ["10.5 日元", []],
    ["买了 5 个", []],
    ["22.5", []],
  ])("%j gives %j", (text, money) => {
    expect(money_in_text(text).map((m) => [m.amount, m.asset])).toEqual(money);
  });
});

describe("guess_expense_category", () => {
  it.each([
    ["午餐", "餐饮"],
    ["打车回家", "出行"],
    ["交房租", "居住"],
    ["话费", "账单"],
    ["挂号", "医疗"],
    ["电影票", "娱乐"],
    ["学费", "学习"],
    ["淘宝", "购物"],
    ["打车去吃饭", "餐饮"],
    ["杂项", "其他支出"],
  ])("%s is %s", (text, category) => {
    expect(guess_expense_category(text)).toBe(category);
  });
});
