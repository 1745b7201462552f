// Tags: the suggested tags, the icons a tag may carry, and the rules that
// read a tag's icon and text and mark favourites.
//
// A tag whose first word (up to the first white space) is one pictographic
// character (an emoji, with its variation selector, skin tone or joined
// sequence) carries it as its icon, and its text is the rest, trimmed. A tag
// with an icon is written as the icon, one blank and the text.

export const SUGGESTED_TAGS = ["收藏", "主用", "备用", "工作", "个人", "待处理"] as const;

// Icons offered for a tag; the empty text stands for "no icon".
export const TAG_ICONS = ["", "⭐", "📌", "❤️", "🔒", "💼", "🔔", "⚡"] as const;

export const FAVOURITE_ICON = "⭐";
export const FAVOURITE_TAG = "⭐ 收藏";

const FAVOURITE_TEXTS = ["收藏", "favorite", "favourite"];

const ONE_PICTOGRAPH =
  /^\p{Extended_Pictographic}[\u{FE0F}\p{Emoji_Modifier}]*(?:\u{200D}\p{Extended_Pictographic}[\u{FE0F}\p{Emoji_Modifier}]*)*$/u;

export interface TagParts {
  // The tag's own icon, or "" when it has none.
  icon: string;
  text: string;
}

export function split_tag(tag: string): TagParts {
  const match = /^(\S+)(?:\s+([\s\S]*))?$/u.exec(tag);
  const first_word = match?.[1] ?? "";
  if (ONE_PICTOGRAPH.test(first_word)) {
    return { icon: first_word, text: (match?.[2] ?? "").trim() };
  }
  return { icon: "", text: tag.trim() };
}

export function tag_text(tag: string): string {
  return split_tag(tag).text;
}

export function is_favourite_tag(tag: string): boolean {
  return FAVOURITE_TEXTS.includes(tag_text(tag).toLowerCase());
}

// The icon a tag shows: its own, else ⭐ for a favourite, else "".
export function tag_icon(tag: string): string {
  const { icon } = split_tag(tag);
  if (icon !== "") return icon;
  return is_favourite_tag(tag) ? FAVOURITE_ICON : "";
}

export function format_tag(icon: string, text: string): string {
  return icon === "" ? text : `${icon} ${text}`;
}

// An entity's icon: the first icon shown among its tags, or "".
export function entity_icon(tags: readonly string[]): string {
  for (const tag of tags) {
    const icon = tag_icon(tag);
    if (icon !== "") return icon;
  }
  return "";
}

export function has_favourite_tag(tags: readonly string[]): boolean {
  return tags.some(is_favourite_tag);
}

// The favourite switch: adds "⭐ 收藏" when no tag is a favourite, otherwise
// removes every favourite tag. The caller stamps `updatedAt` and saves.
export function toggle_favourite(tags: readonly string[]): string[] {
  if (!has_favourite_tag(tags)) return [...tags, FAVOURITE_TAG];
  return tags.filter((tag) => !is_favourite_tag(tag));
}
