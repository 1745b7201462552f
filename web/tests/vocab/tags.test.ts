// Tag icons, texts and the favourite switch.
import { describe, expect, it } from "vitest";
import {
  entity_icon,
  format_tag,
  is_favourite_tag,
  split_tag,
  tag_icon,
  TAG_ICONS,
  toggle_favourite,
} from "../../src/lib/vocab/tags.ts";

describe("split_tag", () => {
  it.each([
    ["⭐ 收藏", "⭐", "收藏"],
    ["📌   置顶 项目 ", "📌", "置顶 项目"],
    ["❤️ 家人", "❤️", "家人"],
    ["👩‍💻 开发", "👩‍💻", "开发"],
    ["👍🏽 好", "👍🏽", "好"],
    ["⚡", "⚡", ""],
    ["⭐收藏", "", "⭐收藏"],
    ["⭐⭐ 两个", "", "⭐⭐ 两个"],
    ["工作 ⭐", "", "工作 ⭐"],
    ["1 个", "", "1 个"],
    ["#标签", "", "#标签"],
    ["", "", ""],
  ])("%j → icon %j, text %j", (tag, icon, text) => {
    expect(split_tag(tag)).toEqual({ icon, text });
  });

  it("reads back every offered icon", () => {
    for (const icon of TAG_ICONS) {
      expect(split_tag(format_tag(icon, "备用"))).toEqual({ icon, text: "备用" });
    }
  });
});

describe("favourites", () => {
  it.each([
    ["⭐ 收藏", true],
    ["收藏", true],
    ["Favorite", true],
    ["FAVOURITE", true],
    ["🔒 favourite", true],
    ["收藏夹", false],
    ["⭐ 工作", false],
  ])("%j is a favourite: %s", (tag, favourite) => {
    expect(is_favourite_tag(tag)).toBe(favourite);
  });

  it("shows ⭐ for a favourite without an icon of its own", () => {
    expect(tag_icon("收藏")).toBe("⭐");
    expect(tag_icon("🔒 favourite")).toBe("🔒");
    expect(tag_icon("工作")).toBe("");
  });

  it("takes an entity's icon from its first tag that shows one", () => {
    expect(entity_icon(["工作", "📌 置顶", "⭐ 收藏"])).toBe("📌");
    expect(entity_icon(["工作", "Favorite"])).toBe("⭐");
    expect(entity_icon(["工作"])).toBe("");
  });

  it("adds ⭐ 收藏 when no tag is a favourite", () => {
    expect(toggle_favourite(["工作"])).toEqual(["工作", "⭐ 收藏"]);
    expect(toggle_favourite([])).toEqual(["⭐ 收藏"]);
  });

  it("removes every favourite tag at once", () => {
    expect(toggle_favourite(["⭐ 收藏", "工作", "收藏", "Favorite"])).toEqual(["工作"]);
  });
});
