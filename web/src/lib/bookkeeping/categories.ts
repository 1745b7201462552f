// The expense category a sentence speaks of, by its words: the first group
// whose words occur wins, and a sentence that names none is 其他支出.

export const EXPENSE_CATEGORY_WORDS: readonly { readonly category: string; readonly words: readonly string[] }[] = [
  { category: "餐饮", words: ["早餐", "午餐", "晚餐", "早饭", "午饭", "晚饭", "吃饭", "餐饮", "外卖", "咖啡", "奶茶", "餐厅"] },
  { category: "出行", words: ["打车", "出租车", "滴滴", "地铁", "公交", "车费", "高铁", "机票", "出行"] },
  { category: "居住", words: ["房租", "物业", "居住"] },
  { category: "账单", words: ["订阅", "续费", "话费", "水费", "电费", "网费", "账单"] },
  { category: "医疗", words: ["看病", "挂号", "药费", "医院", "医疗"] },
  { category: "娱乐", words: ["电影", "游戏", "娱乐"] },
  { category: "学习", words: ["学费", "课程", "买书", "学习"] },
  { category: "购物", words: ["买了", "购物", "淘宝", "京东"] },
];

export const OTHER_EXPENSE = "其他支出";
export const OTHER_INCOME = "其他收入";

export function guess_expense_category(text: string): string {
  const group = EXPENSE_CATEGORY_WORDS.find(({ words }) => words.some((word) => text.includes(word)));
  return group?.category ?? OTHER_EXPENSE;
}
