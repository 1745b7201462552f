import { describe, expect, it } from "vitest";
import {
  clauses,
  contains_word,
  name_tokens,
  norm_name,
  page_has_delete_intent,
  page_has_remove_intent,
} from "../../src/lib/proposal";

describe("clauses and names", () => {
  it("cuts at the clause marks but not at a full stop", () => {
    expect(clauses("a，b,c。d!e！f?g？h;i；j\nk.l")).toEqual(["a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k.l"]);
  });

  it("normalises names: trimmed, NFKC, lower case", () => {
    expect(norm_name("  ＮＡＳ Box ")).toBe("nas box");
  });

  it.each([
    ["Home-01", ["home-01"]],
    ["Kumo Mail JP", ["kumo", "mail"]],
    ["家里的 NAS 服务器", ["家里的", "nas", "服务器"]],
    ["x1 a.b", ["a.b"]],
    ["(", []],
  ])("tokens of %j", (name, tokens) => {
    expect(name_tokens(name)).toEqual(tokens);
  });

  it.each([
    ["删除 google 账号", "go", false],
    ["homepage", "home", false],
    ["my home page", "home", true],
    ["删除家里nas", "nas", true],
    ["nas2", "nas", false],
    ["x-nas", "nas", true],
    ["a+b", "a+b", true],
    ["ca+b", "a+b", false],
    ["删除 (", "(", true],
    ["((", "(", true],
    ["anything", "", false],
  ])("contains_word(%j, %j) is %s", (haystack, word, found) => {
    expect(contains_word(haystack, word)).toBe(found);
  });
});

describe("delete and remove intent", () => {
  it.each([
    ["把旧手机号删掉。再办一张新卡", true, true],
    ["不要删除旧手机号", false, false],
    ["别 删掉它", false, false],
    ["先不删 NAS", false, false],
    ["Please wait. Delete the old router", true, true],
    ["don't delete the router", false, false],
    ["don’t remove it", false, false],
    ["never forget the NAS", false, false],
    ["the deleted items", false, false],
    ["DELETE the NAS", true, true],
    ["解绑 NAS 和路由器", false, true],
    ["不要解绑 NAS 和路由器", false, false],
    ["别 解除 绑定", false, false],
    ["不用清空备注", false, false],
    ["别清空备注", false, false],
    ["不再绑定 NAS", false, true],
    ["不再关联路由器", false, true],
    ["取消 Old SIM 的复查提醒", false, true],
    ["不要取消提醒", false, false],
    ["不要取消，提醒我", false, false],
    ["unlink the NAS", false, true],
    ["do not unlink the NAS", false, false],
    ["never  disconnect it", false, false],
    ["it got disconnected", false, false],
    ["不要解绑路由器，解绑 NAS", false, true],
  ])("%j: delete %s, remove %s", (text, deletes, removes) => {
    expect(page_has_delete_intent(text)).toBe(deletes);
    expect(page_has_remove_intent(text)).toBe(removes);
  });
});
