// Reading a model's reply as JSON: reasoning blocks between think tags and a
// surrounding code fence are removed first.

const MAX_REPLY = 100_000;
const THINK_BLOCK = /<think>[\s\S]*?<\/think>/g;
const LEADING_FENCE = /^```(?:json)?\s*/i;
const TRAILING_FENCE = /\s*```$/;

export function parse_model_json(reply: string): unknown {
  if (reply.length > MAX_REPLY) throw new Error("模型结果过长，请缩短输入后重试");
  const text = reply.replace(THINK_BLOCK, "").trim().replace(LEADING_FENCE, "").replace(TRAILING_FENCE, "");
  try {
    return JSON.parse(text) as unknown;
  } catch {
    throw new Error("模型没有返回有效提案。原文已保留，可以重试。");
  }
}
