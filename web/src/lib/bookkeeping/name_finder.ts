// Which of many names occur in a text. Names are looked up, never turned into
// patterns, so a name such as "(" or "a+b" is matched as the text it is. The
// cost of a search grows with the text's length times the number of distinct
// name lengths, not with the number of names: a vault with many accounts and
// entities searches a sentence as fast as a small one.

export class NameFinder<T> {
  private readonly by_name = new Map<string, { index: number; item: T }[]>();
  private readonly lengths: number[];

  /** `items` in their order of preference; an empty name is never found. */
  constructor(items: readonly T[], name_of: (item: T) => string) {
    const lengths = new Set<number>();
    items.forEach((item, index) => {
      const name = name_of(item);
      if (name === "") return;
      const entries = this.by_name.get(name);
      if (entries) entries.push({ index, item });
      else this.by_name.set(name, [{ index, item }]);
      lengths.add(name.length);
    });
    this.lengths = [...lengths].sort((a, b) => a - b);
  }

  /** The items whose names occur in `text`, in the order they were given, each once. */
  find(text: string): T[] {
    const hits = new Map<number, T>();
    for (const length of this.lengths) {
      if (length > text.length) break;
      for (let start = 0; start + length <= text.length; start += 1) {
        const entries = this.by_name.get(text.slice(start, start + length));
        if (entries) for (const { index, item } of entries) hits.set(index, item);
      }
    }
    return [...hits].sort(([a], [b]) => a - b).map(([, item]) => item);
  }
}
