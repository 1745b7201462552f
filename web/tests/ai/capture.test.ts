// A capture through a model: what is sent, what the page fills in or drops
// from the reply, the one retry, and the cloud provider's kept request id.
import { beforeEach, describe, expect, it } from "vitest";
import { STILL_INVALID, clear_cloud_request_cache, create_ai_client, model_schema } from "../../src/lib/ai";
import { CLOUD, LOCAL, OLLAMA, entity, fake_env, scripted_model, vault } from "./fakes";

const NOW = "2025-05-01T10:00:00.000Z";

function reply(parts: Record<string, unknown> = {}) {
  return { entitiesToCreate: [], entitiesToUpdate: [], relationsToCreate: [], eventsToCreate: [], uncertainty: [], ...parts };
}

const sim = (extra: Record<string, unknown> = {}) => ({
  ref: "sim", name: "日本 SIM", type: "Phone / SIM", status: "ACTIVE", attributes: {}, notes: "", ...extra,
});

describe("parseCapture", () => {
  it("sends the prompt with time and schema, the payload, and fills evidence and precision", async () => {
    const model = scripted_model(
      reply({
        entitiesToCreate: [sim({ evidence: "made up" })],
        eventsToCreate: [
          { entityRef: "sim", type: "EXPIRY", dueAt: "2027-08", policy: "DO_NOT_RENEW", note: "" },
          { entityRef: "sim", type: "REVIEW", dueAt: "2027", policy: "REVIEW", note: "" },
          { entityRef: "sim", type: "REMINDER", dueAt: "2027-08-09", policy: "MANUAL", note: "" },
          { entityRef: "sim", type: "REMINDER", dueAt: "", policy: "MANUAL", note: "" },
        ],
      }),
    );
    const env = fake_env();
    const snapshot = vault({ entities: [entity("g1", "Gmail", "Email")] });
    const text = "日本 SIM 用 Gmail 收码，2027 年 8 月到期";
    const proposal = await create_ai_client(OLLAMA, env, model.transport).parseCapture(text, snapshot, NOW);

    expect(model.requests).toHaveLength(1);
    const [system, user] = model.requests[0]?.messages ?? [];
    expect(system?.role).toBe("system");
    expect(system?.content.startsWith("你是 Tarnu 的记忆整理器。把用户原话转换为一个 JSON 提案，不输出解释或 Markdown。")).toBe(true);
    expect(system?.content).toContain(`更新已有对象时保留原名、类型、状态；只写原文明说要改的属性。\nCurrent time: ${NOW}\nJSON Schema: {`);
    expect(JSON.parse(user?.content ?? "")).toEqual({ input: text, existingEntities: [{ id: "g1", name: "Gmail", type: "Email", status: "ACTIVE" }] });
    // The schema sent, in the request and in the system message, is the stripped one.
    expect(model.requests[0]?.schema).toEqual(model_schema(false));
    expect(JSON.parse(system?.content.split("JSON Schema: ")[1] ?? "")).toEqual(model_schema(false));

    expect(proposal.entitiesToCreate[0]?.evidence).toBe(text);
    expect(proposal.eventsToCreate.map((e) => [e.precision, e.evidence])).toEqual([
      ["month", text], ["year", text], ["day", text], ["unknown", text],
    ]);
  });

  it("retries once with the validation issue and fails after exactly two calls", async () => {
    const bad = reply({ entitiesToCreate: [sim({ type: "Phone" })] });
    const model = scripted_model(bad, "还是不对");
    const env = fake_env();
    await expect(create_ai_client(OLLAMA, env, model.transport).parseCapture("日本 SIM", vault(), NOW)).rejects.toThrow(STILL_INVALID);
    expect(model.transport).toHaveBeenCalledTimes(2);
    const retry = model.requests[1]?.messages ?? [];
    expect(retry).toHaveLength(3);
    expect(retry.slice(0, 2)).toEqual(model.requests[0]?.messages);
    const feedback = JSON.parse(retry[2]?.content ?? "");
    expect(feedback.validationIssue.length).toBeGreaterThan(0);
    expect(feedback.previousProposal).toBe(JSON.stringify(bad));
    expect(feedback.instruction).toBe("重新生成完整提案。每个关系/事件端点必须对应这次创建的 ref 或已有 id。未知身份放 uncertainty。");
  });

  it("takes a good second reply, and retries for a reply that is no object or fails the proposal check", async () => {
    const replies = ["[1, 2]", "```json\n" + JSON.stringify(reply({ uncertainty: ["缺少名称"] })) + "\n```"];
    const env = fake_env({
      engine: {
        parse_model_json: (text) => JSON.parse(text.replace(/^```json\s*|\s*```$/g, "")),
      },
    });
    const model = scripted_model(...replies);
    const proposal = await create_ai_client(OLLAMA, env, model.transport).parseCapture("x", vault(), NOW);
    expect(proposal.uncertainty).toEqual(["缺少名称"]);
    expect(JSON.parse(model.requests[1]?.messages[2]?.content ?? "").validationIssue).toBe("提案应为 JSON 对象");

    let checks = 0;
    const strict = fake_env({ engine: { check_proposal: () => { checks += 1; if (checks === 1) throw new Error("提案缺少原文依据，请重试"); } } });
    const twice = scripted_model(reply(), reply());
    await create_ai_client(OLLAMA, strict, twice.transport).parseCapture("x", vault(), NOW);
    expect(JSON.parse(twice.requests[1]?.messages[2]?.content ?? "").validationIssue).toBe("提案缺少原文依据，请重试");
  });

  it("passes a transport failure on without a retry", async () => {
    const model = scripted_model(new Error("模型返回 HTTP 500，原文已保留"));
    await expect(create_ai_client(OLLAMA, fake_env(), model.transport).parseCapture("x", vault(), NOW)).rejects.toThrow("模型返回 HTTP 500，原文已保留");
    expect(model.transport).toHaveBeenCalledTimes(1);
  });

  it("drops placeholder values the text does not say, and relations to unknown ends", async () => {
    const snapshot = vault({ entities: [entity("g1", "Gmail", "Email"), entity("s1", "Secret box", "Generic", { privacy: "SECRET" })] });
    const model = scripted_model(
      reply({
        entitiesToCreate: [
          sim({ attributes: { carrier: " Unknown ", region: "JP", plan: "n/a" } }),
          { ref: "acct", name: "主账号", type: "Account", status: "ACTIVE", attributes: { account_count: 3 }, notes: "" },
        ],
        relationsToCreate: [
          { from: "sim", to: "g1", type: "RELATED_TO", note: "" },
          { from: "acct", to: "某平台", type: "ISSUED_BY", note: "" },
          { from: "acct", to: "s1", type: "USES", note: "" },
        ],
      }),
    );
    const text = "日本 SIM 和 Gmail，套餐 N/A 不清楚";
    const proposal = await create_ai_client(OLLAMA, fake_env(), model.transport).parseCapture(text, snapshot, NOW);
    expect(proposal.entitiesToCreate[0]?.attributes).toEqual({ region: "JP", plan: "n/a" });
    expect(proposal.relationsToCreate.map((r) => r.to)).toEqual(["g1"]);
    expect(proposal.uncertainty).toEqual([
      "日本 SIM 的服务商未提供，本次不更改它。",
      "提到了多个账号；这里只整理可辨认的身份，其余账号可以以后补充。",
      "2 条关联缺少可辨认的对象，暂不建立。请补充具体账号或资产名称。",
    ]);
  });

  it("sends the local provider's requests in the JSON object form", async () => {
    const model = scripted_model(reply({ uncertainty: ["?"] }));
    const client = create_ai_client(LOCAL, fake_env(), model.transport);
    expect(client.config.responseFormat).toBe("json_object");
    await client.parseCapture("x", vault(), NOW);
    expect(model.requests[0]?.config).toEqual({ ...LOCAL, responseFormat: "json_object" });
    expect(create_ai_client({ ...OLLAMA, responseFormat: "json_schema" }, fake_env()).config.responseFormat).toBe("json_schema");
  });

  it("sends existing links and removal lists only with remove intent", async () => {
    const snapshot = vault({
      entities: [entity("g1", "Gmail", "Email", { fields: [{ key: "region", privacy: "PRIVATE" }] }), entity("g2", "备用邮箱", "Email")],
      relations: [{ id: "r1", sourceId: "g1", targetId: "g2", type: "RECOVERS_WITH", privacy: "PRIVATE" }],
    });
    const model = scripted_model(reply({ relationsToDelete: [{ id: "r1" }] }));
    const proposal = await create_ai_client(OLLAMA, fake_env(), model.transport).parseCapture("解绑 Gmail 和备用邮箱", snapshot, NOW);
    const payload = JSON.parse(model.requests[0]?.messages[1]?.content ?? "");
    expect(payload.existingEntities[0].fieldKeys).toEqual(["region"]);
    expect(payload.existingRelations).toEqual([{ id: "r1", from: "g1", to: "g2", type: "RECOVERS_WITH" }]);
    expect(payload.existingEvents).toEqual([]);
    expect(model.requests[0]?.schema).toEqual(model_schema(true));
    expect(model.requests[0]?.messages[0]?.content.startsWith("你是 Tarnu 的记忆整理器，只返回完整 JSON 提案。")).toBe(true);
    expect(proposal.relationsToDelete).toEqual([{ id: "r1", evidence: "解绑 Gmail 和备用邮箱" }]);
  });
});

describe("the cloud provider", () => {
  beforeEach(() => clear_cloud_request_cache());

  it("reuses the request id of a failed request and takes a new one after success", async () => {
    let fail = true;
    const env = fake_env({
      invoke: (command) => {
        if (command !== "cloud_request") return undefined;
        if (fail) throw "额度不足";
        return { result: reply({ uncertainty: ["ok"] }) };
      },
    });
    const client = create_ai_client(CLOUD, env);
    await expect(client.parseCapture("记一下 Gmail", vault(), NOW)).rejects.toThrow("额度不足");
    await expect(client.parseCapture("记一下 Gmail", vault(), "2025-05-01T10:05:00.000Z")).rejects.toThrow("额度不足");
    fail = false;
    await client.parseCapture("记一下 Gmail", vault(), "2025-05-01T10:09:00.000Z");
    await client.parseCapture("记一下 Gmail", vault(), NOW);
    const bodies = env.invoke.mock.calls.map((call) => (call[1] as { body: Record<string, unknown> }).body);
    expect(env.invoke.mock.calls.map((call) => (call[1] as { path: string }).path)).toEqual(Array(4).fill("/api/account/ai"));
    expect(bodies.map((body) => body.requestId)).toEqual([
      "00000000-0000-4000-8000-000000000001",
      "00000000-0000-4000-8000-000000000001",
      "00000000-0000-4000-8000-000000000001",
      "00000000-0000-4000-8000-000000000002",
    ]);
    // A reused request goes out unchanged, its first time included.
    expect(bodies[2]).toEqual(bodies[0]);
    expect(bodies[0]).toEqual({ kind: "capture", text: "记一下 Gmail", now: NOW, entities: [], relations: [], events: [], requestId: "00000000-0000-4000-8000-000000000001" });
  });

  it("turns a failure that is no text into the fixed text, and refuses secrets before any request", async () => {
    const env = fake_env({ invoke: () => { throw new Error("internal"); } });
    await expect(create_ai_client(CLOUD, env).parseQuery("日本的账号", NOW)).rejects.toThrow("云请求失败，请重试。");
    await expect(create_ai_client(CLOUD, env).parseCapture("password: hunter2", vault(), NOW)).rejects.toThrow(/请移除密码/);
    expect(env.invoke).toHaveBeenCalledTimes(1);
  });

  it("is refused in the preview", async () => {
    const client = create_ai_client(CLOUD, fake_env({ has_backend: false }));
    await expect(client.parseCapture("x", vault(), NOW)).rejects.toThrow("官网云服务请在桌面版使用");
    await expect(client.parseQuery("x", NOW)).rejects.toThrow("官网云服务请在桌面版使用");
    expect(await client.healthCheck()).toBe(false);
  });

  it("is healthy when the features name the cloud and the account is connected", async () => {
    const cases: [unknown, unknown, boolean][] = [
      [{ cloud: true }, { connected: true }, true],
      [{ cloud: false }, { connected: true }, false],
      [{ cloud: true }, { connected: false }, false],
    ];
    for (const [features, status, healthy] of cases) {
      const env = fake_env({ invoke: (command) => (command === "cloud_status" ? status : features) });
      expect(await create_ai_client(CLOUD, env).healthCheck()).toBe(healthy);
    }
  });
});

describe("parseQuery", () => {
  it("sends one request and reads the memory query", async () => {
    const model = scripted_model({ search: "Google", region: "JP" });
    const query = await create_ai_client(OLLAMA, fake_env(), model.transport).parseQuery("日本的 Google 账号", NOW);
    expect(query).toEqual({ search: "Google", region: "JP" });
    expect(model.requests[0]?.messages[1]).toEqual({ role: "user", content: "日本的 Google 账号" });
    expect(model.requests[0]?.messages[0]?.content).toMatch(/^把问题翻译成资产名称.*。 Schema: \{/);
    await expect(create_ai_client(OLLAMA, fake_env(), scripted_model({ search: "", region: "FR" }).transport).parseQuery("x", NOW)).rejects.toThrow();
  });
});
