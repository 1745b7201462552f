// The 3-D relation graph in Chromium with software WebGL: the two library
// chunks fetched once on first opening, names that look like markup shown
// as text in tooltips and labels, each group's colour counted in the canvas
// (with and without a selection), the count line, search, the filter, panel
// navigation, the in-page expanded mode when full screen is refused, and
// twenty openings without running out of WebGL contexts.
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { GRAPH_CHUNK, THREE_CHUNK } from "../build-names.ts";
import { FakeBackend, sample_vault } from "./fake_backend.ts";
import { launch_browser, open_page } from "./harness.ts";

let browser: Browser;
beforeAll(async () => {
  browser = await launch_browser({ webgl: true });
});
afterAll(async () => {
  await browser?.close();
});

type Json = Record<string, unknown>;
const NOW = "2026-11-01T08:00:00.000Z";

function entity(id: string, name: string, category = "Server"): Json {
  return { id, name, category, status: "ACTIVE", privacy: "PRIVATE", tags: [], fields: [], createdAt: NOW, updatedAt: NOW };
}

function relation(id: string, sourceId: string, type: string, targetId: string): Json {
  return { id, sourceId, type, targetId, privacy: "PRIVATE", createdAt: NOW };
}

function graph_backend(): FakeBackend {
  return FakeBackend.with_vault({
    ...sample_vault(),
    entities: [
      entity("img", "<img src=x onerror=alert(1)>", "Server"),
      entity("bold", "<b>b</b>", "Email"),
      entity("site", "官网", "Domain"),
      { ...entity("secret", "机密", "Server"), privacy: "SECRET" },
    ],
    relations: [
      relation("r1", "bold", "AUTHENTICATES_WITH", "img"),
      relation("r2", "img", "RELATED_TO", "site"),
      relation("r3", "site", "HOSTED_ON", "secret"),
    ],
  });
}

/** Real GL driver chatter is not a page fault. */
function page_faults(problems: readonly string[]): string[] {
  return problems.filter((text) => !/GL Driver Message|GPU stall|WebGL: |GL_/.test(text));
}

// The group colours of the legend, by name, as the canvas is read: pixels
// are counted by hue (lighting and the sRGB output scale a sphere's colour,
// which keeps its hue), "白" the selected node's white.
const HUES = { 设施: 6, 通信: 171, 服务: 276, 资金: 38, 项目: 85 } as const;
type Tally = Record<keyof typeof HUES | "白" | "背景" | "全部", number>;

/**
 * Pixels of each group colour in the scene, of the bare scene colour ("背景")
 * and in all ("全部"), read in the frame after the library's own, while the
 * drawing buffer still holds the frame.
 */
function count_colours(page: Page): Promise<Tally> {
  return page.locator(".graph-scene canvas").evaluate(
    (canvas: HTMLCanvasElement, hues) =>
      new Promise<Tally>((resolve) => {
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            const copy = document.createElement("canvas");
            copy.width = canvas.width;
            copy.height = canvas.height;
            const context = copy.getContext("2d") as CanvasRenderingContext2D;
            context.drawImage(canvas, 0, 0);
            const data = context.getImageData(0, 0, copy.width, copy.height).data;
            const tally = Object.fromEntries([...Object.keys(hues), "白", "背景"].map((name) => [name, 0])) as Tally;
            tally["全部"] = data.length / 4;
            for (let at = 0; at < data.length; at += 4) {
              const [r, g, b] = [data[at]!, data[at + 1]!, data[at + 2]!];
              if (r === 0x14 && g === 0x20 && b === 0x33) tally["背景"] += 1;
              const max = Math.max(r, g, b);
              const min = Math.min(r, g, b);
              if (min > 215 && max - min < 12) {
                tally["白"] += 1;
                continue;
              }
              // Dark or greyish pixels (background, links, edges) belong to no group.
              if (max < 90 || (max - min) / max < 0.3) continue;
              const span = max - min;
              const hue = (max === r ? ((g - b) / span + 6) % 6 : max === g ? (b - r) / span + 2 : (r - g) / span + 4) * 60;
              for (const [name, centre] of Object.entries(hues)) {
                const distance = Math.min(Math.abs(hue - centre), 360 - Math.abs(hue - centre));
                if (distance <= 14) tally[name as keyof typeof hues] += 1;
              }
            }
            resolve(tally);
          }),
        );
      }),
    HUES,
  );
}

async function open_graph(page: Page): Promise<void> {
  await page.getByRole("button", { name: "关系图", exact: true }).first().click();
  await page.locator(".graph-scene canvas").waitFor();
  await page.getByText("正在打开三维图…").waitFor({ state: "detached" });
}

describe("relation graph", () => {
  it("loads both chunks once, shows names as text, counts, searches, filters and navigates", async () => {
    const opened = await open_page(browser, "local-web", { backend: graph_backend() });
    try {
      const { page, requests, problems } = opened;
      const alerts: string[] = [];
      page.on("dialog", (dialog) => {
        alerts.push(dialog.message());
        void dialog.dismiss();
      });
      await page.getByRole("heading", { name: "随手记" }).waitFor();
      expect(requests.filter((request) => request.path === `/${GRAPH_CHUNK}` || request.path === `/${THREE_CHUNK}`)).toHaveLength(0);
      await open_graph(page);
      await page.getByText("3 个资产 · 2 条关系").waitFor();

      // Labels are text; hovering a node (13 px above its label) shows its name as text.
      const label = page.locator(".graph-label", { hasText: "<img src=x onerror=alert(1)>" });
      await label.waitFor();
      // The background is the bare scene colour, and some pixels are node colours.
      const colours = await count_colours(page);
      expect(colours.背景).toBeGreaterThan(0);
      expect(colours.全部 - colours.背景).toBeGreaterThan(0);

      expect(await page.locator(".graph-labels img, .graph-labels b").count()).toBe(0);
      // Let the layout come to rest (cool-down 2.5 s, camera moves under 1 s) before aiming at a node.
      await page.waitForTimeout(3_500);
      const box = (await label.boundingBox()) as { x: number; y: number; width: number };
      await page.mouse.move(box.x + box.width / 2 - 3, box.y - 16);
      await page.mouse.move(box.x + box.width / 2, box.y - 13, { steps: 3 });
      const tooltip = page.locator(".float-tooltip-kap");
      await expect.poll(() => tooltip.textContent(), { timeout: 5_000 }).toBe("<img src=x onerror=alert(1)>");
      expect(await tooltip.locator("img, b").count()).toBe(0);

      // Keyboard search selects; the panel navigates along a relation.
      const search = page.getByRole("combobox", { name: "搜索资产" });
      await search.fill("官网");
      await search.press("Enter");
      await expect.poll(() => page.locator(".graph-panel strong").textContent()).toBe("官网");
      await page.getByText("2 个相关 / 3 个资产 · 2 条关系").waitFor();
      await page.locator(".graph-panel").getByRole("button", { name: "← 相关 <img src=x onerror=alert(1)>" }).click();
      await expect.poll(() => page.locator(".graph-panel strong").textContent()).toBe("<img src=x onerror=alert(1)>");

      // The 登录 filter hides RELATED_TO.
      await page.getByLabel("关系筛选").selectOption("登录");
      await page.getByText("3 个资产 · 1 条关系").waitFor();

      // "查看详情" opens the entity on the Memory page.
      await page.getByRole("button", { name: "查看详情" }).click();
      await page.getByRole("heading", { name: "<img src=x onerror=alert(1)>" }).waitFor();
      await open_graph(page);
      for (const chunk of [GRAPH_CHUNK, THREE_CHUNK]) expect(requests.filter((request) => request.path === `/${chunk}`)).toHaveLength(1);
      expect(alerts).toEqual([]);
      expect(page_faults(problems)).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("draws each node in its group's colour, the legend and labels alike; a selection whitens it and greys the others", async () => {
    const opened = await open_page(browser, "local-web", { backend: graph_backend() });
    try {
      const { page, problems } = opened;
      await open_graph(page);
      await page.getByText("3 个资产 · 2 条关系").waitFor();
      // The legend lists the groups present (the SECRET server is not drawn), in their colours.
      const legend = await page.locator(".graph-legend > span").evaluateAll((items) =>
        items.map((item) => `${item.textContent} ${getComputedStyle(item.querySelector(".graph-swatch")!).backgroundColor}`),
      );
      expect(legend).toEqual(["通信 rgb(92, 212, 194)", "设施 rgb(238, 149, 138)"]);
      const label_colours = () =>
        page.locator(".graph-label").evaluateAll((labels) =>
          Object.fromEntries(labels.map((label) => [label.textContent ?? "", getComputedStyle(label).color]).sort()),
        );
      await expect.poll(() => page.locator(".graph-label").count()).toBe(3);
      expect(await label_colours()).toEqual({
        "<b>b</b>": "rgb(92, 212, 194)",
        "<img src=x onerror=alert(1)>": "rgb(238, 149, 138)",
        官网: "rgb(238, 149, 138)",
      });
      // Let the layout come to rest before reading the canvas.
      await page.waitForTimeout(3_500);
      const free = await count_colours(page);
      expect(free.设施).toBeGreaterThan(200);
      expect(free.通信).toBeGreaterThan(200);
      expect([free.服务, free.资金, free.项目, free.白]).toEqual([0, 0, 0, 0]);

      // 官网 selected: it turns white, its neighbour keeps its colour, the e-mail (no neighbour) goes grey.
      const search = page.getByRole("combobox", { name: "搜索资产" });
      await search.fill("官网");
      await search.press("Enter");
      await page.getByText("2 个相关 / 3 个资产 · 2 条关系").waitFor();
      await page.waitForTimeout(1_500);
      const chosen = await count_colours(page);
      expect(chosen.白).toBeGreaterThan(100);
      expect(chosen.设施).toBeGreaterThan(100);
      expect(chosen.通信).toBe(0);
      expect(await label_colours()).toMatchObject({ "<img src=x onerror=alert(1)>": "rgb(238, 149, 138)", 官网: "rgb(255, 255, 255)" });

      await page.getByRole("button", { name: "全部资产" }).click();
      await page.getByText(/^3 个资产 · 2 条关系$/).waitFor();
      await page.waitForTimeout(1_500);
      const cleared = await count_colours(page);
      expect(cleared.通信).toBeGreaterThan(200);
      expect(cleared.白).toBe(0);
      expect(page_faults(problems)).toEqual([]);
    } finally {
      await opened.close();
    }
  });

  it("uses the in-page expanded mode when full screen is refused, and leaves it on Escape", async () => {
    const opened = await open_page(browser, "local-web", { backend: graph_backend(), path: null });
    try {
      const { page, origin } = opened;
      await page.addInitScript(() => {
        Element.prototype.requestFullscreen = () => Promise.reject(new Error("refused"));
      });
      await page.goto(`${origin}/#access=${"a".repeat(64)}`);
      await open_graph(page);
      await page.getByRole("button", { name: "全屏" }).click();
      await page.locator(".relation-graph.expanded").waitFor();
      await page.getByRole("button", { name: "退出全屏" }).waitFor();
      await page.keyboard.press("Escape");
      await page.locator(".relation-graph.expanded").waitFor({ state: "detached" });
    } finally {
      await opened.close();
    }
  });

  it("frees its WebGL context on leaving: twenty openings log no context warning", async () => {
    const opened = await open_page(browser, "local-web", { backend: graph_backend() });
    try {
      const { page, problems } = opened;
      const warnings: string[] = [];
      page.on("console", (message) => warnings.push(message.text()));
      for (let opening = 0; opening < 20; opening += 1) {
        await open_graph(page);
        await page.getByRole("button", { name: "首页", exact: true }).first().click();
        await page.locator(".graph-scene").waitFor({ state: "detached" });
      }
      expect(warnings.filter((text) => text.includes("Too many active WebGL contexts"))).toEqual([]);
      expect(page_faults(problems)).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});

describe("money view in graph mode", () => {
  it("goes from 选择起点 to a project's detail with its allocated cost", async () => {
    const month = new Date().toISOString().slice(0, 7);
    const server = { ...entity("srv", "云服务器", "Server"), fields: [{ id: "fee", entityId: "srv", key: "fee", valueType: "money", value: { amount: "100.00", asset: "CNY" }, privacy: "PRIVATE", searchable: false }] };
    const backend = FakeBackend.with_vault({
      ...sample_vault(),
      entities: [entity("proj", "网站项目", "Project"), server],
      relations: [],
      allocationRules: [{ id: "rule", resourceId: "srv", effectiveFrom: "2020-01-01", shares: [{ projectId: "proj", weight: 0.5 }] }],
      ledgerAccounts: [
        { id: "cash", name: "现金", kind: "ASSET", asset: "CNY", privacy: "PRIVATE" },
        { id: "hosting", name: "服务器费", kind: "EXPENSE", privacy: "PRIVATE" },
      ],
      transactions: [
        {
          id: "t1",
          occurredAt: `${month}-01`,
          kind: "SPEND",
          legs: [
            { accountId: "cash", money: { amount: "-100.00", asset: "CNY" } },
            { accountId: "hosting", money: { amount: "100.00", asset: "CNY" }, resourceId: "srv" },
          ],
          note: "服务器月费",
          source: {},
          idempotencyKey: "k1",
          createdAt: NOW,
          privacy: "PRIVATE",
        },
      ],
    });
    const opened = await open_page(browser, "local-web", { backend });
    try {
      const { page, problems } = opened;
      await page.getByRole("button", { name: "关系图", exact: true }).first().click();
      await page.getByRole("button", { name: "金钱" }).click();
      await page.getByLabel("资产").selectOption({ label: "网站项目" });
      await page.locator(".graph-scene canvas").waitFor();
      // The allocation share is drawn as a link between the server and the project.
      await page.getByText("2 个相关 / 2 个资产 · 1 条关系").waitFor();
      const detail = page.locator(".money-detail");
      await detail.getByText("网站项目").waitFor();
      await detail.getByText("成本 CNY 50.00").waitFor();
      await detail.getByText("本月没有关联流水").waitFor();
      await page.locator(".graph-panel").getByRole("button", { name: /^← .* 云服务器$/ }).click();
      await detail.getByText("云服务器").waitFor();
      await detail.locator(".money-row", { hasText: "服务器月费" }).waitFor();
      expect(page_faults(problems)).toEqual([]);
    } finally {
      await opened.close();
    }
  });
});
