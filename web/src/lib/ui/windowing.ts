// Where the rows of a long list sit, and which of them are near the screen:
// the arithmetic of the windowed list, kept free of the document so it can be
// checked on its own. A row is its measured height when it has been drawn,
// else an estimate; every row but the last is followed by the list's gap.

/** offsets[i] is where row i starts; offsets[n] is the list's height plus one trailing gap. */
export function row_offsets(keys: readonly string[], heights: ReadonlyMap<string, number>, estimate: number, gap: number): Float64Array {
  const offsets = new Float64Array(keys.length + 1);
  for (let index = 0; index < keys.length; index += 1) {
    offsets[index + 1] = offsets[index]! + (heights.get(keys[index]!) ?? estimate) + gap;
  }
  return offsets;
}

/** The rows [first, end) that reach into the band from `top` to `bottom` (list coordinates). */
export function visible_range(offsets: Float64Array, top: number, bottom: number): { first: number; end: number } {
  const count = offsets.length - 1;
  if (count <= 0 || bottom <= 0 || top >= offsets[count]!) return { first: 0, end: 0 };
  // The first row whose end lies below the band's top, and the first row that starts at or below its bottom.
  const first = first_index(count, (index) => offsets[index + 1]! > top);
  const end = first_index(count, (index) => offsets[index]! >= bottom);
  return { first, end: Math.max(first, end) };
}

/** The smallest index in [0, count) for which `past` holds (it holds for every later one), else count. */
function first_index(count: number, past: (index: number) => boolean): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (past(middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}
