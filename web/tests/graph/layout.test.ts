// The graph's own layout rules: tooltip elements that hold names as text,
// the focus targets around a selection, and the name labels' placement.
import { describe, expect, it } from "vitest";
import { focus_targets, place_labels, text_tooltip, type LabelCandidate } from "../../src/lib/graph/layout.ts";

describe("text_tooltip", () => {
  it.each(["<img src=x onerror=alert(1)>", "<b>b</b>", "普通名字"])("holds %s as text, with no element inside", (name) => {
    const element = text_tooltip(name);
    expect(element).toBeInstanceOf(HTMLElement);
    expect(element.textContent).toBe(name);
    expect(element.children).toHaveLength(0);
  });
});

describe("focus_targets", () => {
  const point = (id: string, x: number, y = 0, z = 0) => ({ id, x, y, z });

  it("pushes every other node away from a selection without relations", () => {
    const nodes = [point("s", 0), point("a", 10), point("b", -300, 40)];
    const homes = new Map(nodes.map((node) => [node.id, { x: node.x, y: node.y, z: node.z }]));
    const { targets, radius } = focus_targets(nodes, homes, "s", new Set(["s"]));
    expect(radius).toBe(90);
    expect(targets.get("s")).toEqual({ x: 0, y: 0, z: 0 });
    // Out along the home direction to max(3r, home distance + 160).
    expect(targets.get("a")).toEqual({ x: 270, y: 0, z: 0 });
    const b = targets.get("b") as { x: number; y: number; z: number };
    expect(Math.hypot(b.x, b.y, b.z)).toBeCloseTo(Math.hypot(300, 40) + 160, 6);
  });

  it("puts k neighbours on a sphere of radius max(90, ∛k × 40) around the selection", () => {
    const neighbours = Array.from({ length: 27 }, (_, index) => point(`n${index}`, index));
    const nodes = [point("s", 5, 5, 5), ...neighbours];
    const homes = new Map(nodes.map((node) => [node.id, { x: node.x, y: node.y, z: node.z }]));
    const { targets, radius } = focus_targets(nodes, homes, "s", new Set(nodes.map((node) => node.id)));
    expect(radius).toBe(120);
    for (const node of neighbours) {
      const target = targets.get(node.id) as { x: number; y: number; z: number };
      expect(Math.hypot(target.x - 5, target.y - 5, target.z - 5)).toBeCloseTo(120, 6);
    }
  });
});

describe("place_labels", () => {
  const candidate = (id: string, x: number, y: number, extra: Partial<LabelCandidate> = {}): LabelCandidate => ({
    id,
    name: id,
    colour: "#fff",
    degree: 0,
    screen: { x, y },
    distance: 100,
    behind: false,
    pinned: false,
    ...extra,
  });

  it.each([
    ["too near the left edge", candidate("a", 27, 100), []],
    ["too near the bottom", candidate("a", 100, 600 - 31), []],
    ["behind the camera", candidate("a", 100, 100, { behind: true }), []],
    ["too far away", candidate("a", 100, 100, { distance: 1901 }), []],
    ["in range, 13 px below its point", candidate("a", 100, 100), [{ id: "a", x: 100, y: 113 }]],
  ])("a node %s", (_name, node, placed) => {
    expect(place_labels([node], 800, 600).map(({ id, x, y }) => ({ id, x, y }))).toEqual(placed);
  });

  it("keeps labels apart, caps them at 28 and always places the selected or hovered node", () => {
    const crowd = Array.from({ length: 60 }, (_, index) => candidate(`c${index}`, 40 + (index % 6) * 110, 40 + Math.floor(index / 6) * 30, { degree: index }));
    const near = candidate("near", 41, 41, { degree: 1000 });
    const hovered = candidate("hovered", 42, 42, { pinned: true });
    const placed = place_labels([...crowd, near, hovered], 800, 600);
    expect(placed[0]?.id).toBe("hovered");
    expect(placed.filter((label) => !label.pinned)).toHaveLength(27);
    expect(placed.some((label) => label.id === "near")).toBe(false);
  });
});
