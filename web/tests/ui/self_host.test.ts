// The self-hosted edition across the page's features: the device question at
// start-up (approved: both calls, the query dropped, the notice; declined:
// nothing sent; failed: shown, the vault still opens), the server copy import
// (its 404 shown, a copy handed to the restore form) and the cloud sign-in
// that links the server afterwards.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CloudAccount } from "../../src/lib/account/cloud_account.svelte.ts";
import type { VaultStatus } from "../../src/lib/records/records.ts";
import { fake_ports, fake_root, type Answers } from "./fakes.ts";

const SELFHOST = { is_window: false, is_local_web: true, is_selfhost: true, has_backend: true, is_windows: false, is_android: false, is_linux: false };
const LOCKED: VaultStatus = { exists: true, unlocked: false, entityCount: 0 };

function selfhost_root(answers: Answers) {
  const requests: [string, unknown][] = [];
  const fake = fake_root(
    {
      has_web_access: async () => true,
      read_vault_status: async () => LOCKED,
      page_user_code: () => "AB-12",
      drop_page_query: () => {},
      server_request: async (path: string, body?: unknown) => {
        requests.push([path, body]);
        return { success: true };
      },
      ...answers,
    },
    SELFHOST,
  );
  return { ...fake, requests };
}

/** Answers the start-up question once it is asked. */
async function answer_question(root: ReturnType<typeof selfhost_root>["root"], yes: boolean): Promise<string | null> {
  await vi.waitFor(() => expect(root.core.confirmation.question).not.toBeNull());
  const question = root.core.confirmation.question;
  root.core.confirmation.answer(yes);
  return question;
}

describe("device approval at start-up", () => {
  it("approved: checks the code, approves it, drops the query and says so", async () => {
    const { root, requests, names } = selfhost_root({});
    const started = root.session.start();
    expect(await answer_question(root, true)).toBe("允许设备 AB-12 同步此服务器？");
    await started;
    expect(requests).toEqual([
      ["/api/auth/device?user_code=AB-12", undefined],
      ["/api/auth/device/approve", { userCode: "AB-12" }],
    ]);
    expect(names()).toContain("drop_page_query");
    expect([root.core.notice, root.core.state]).toEqual(["设备已连接", "unlock"]);
  });

  it("declined: sends nothing and keeps the query for the security section", async () => {
    const { root, requests, names } = selfhost_root({});
    const started = root.session.start();
    await answer_question(root, false);
    await started;
    expect(requests).toEqual([]);
    expect(names()).not.toContain("drop_page_query");
    expect(root.core.state).toBe("unlock");
  });

  it("failed: shows the server's message and opens the lock screen all the same", async () => {
    const { root, names } = selfhost_root({ server_request: async () => Promise.reject(new Error("设备码无效")) });
    const started = root.session.start();
    await answer_question(root, true);
    await started;
    expect([root.core.error, root.core.state]).toEqual(["设备码无效", "unlock"]);
    expect(names()).not.toContain("drop_page_query");
  });

  it("asks nothing before a session exists, nor without a code", async () => {
    const signed_out = selfhost_root({ has_web_access: async () => false });
    await signed_out.root.session.start();
    expect([signed_out.root.core.state, signed_out.root.core.confirmation.question]).toEqual(["access", null]);
    const no_code = selfhost_root({ page_user_code: () => null });
    await no_code.root.session.start();
    expect([no_code.root.core.state, no_code.requests]).toEqual(["unlock", []]);
  });
});

describe("server copy import", () => {
  it("shows the 404's text and asks for no password", async () => {
    const { root } = selfhost_root({ read_server_copy: async () => Promise.reject(new Error("服务器尚无同步副本")) });
    await root.self_host.import_server_copy();
    expect([root.core.error, root.files.restore_request]).toEqual(["服务器尚无同步副本", null]);
  });

  it("hands a copy to the restore form", async () => {
    const { root } = selfhost_root({ read_server_copy: async () => '{"version":1}' });
    await root.self_host.import_server_copy();
    expect(root.files.restore_request).toEqual({ text: '{"version":1}' });
  });
});

describe("cloud sign-in in the self-hosted edition", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  async function signed_in_with(link: () => Promise<unknown>) {
    const fake = fake_ports(
      {
        start_cloud_sign_in: async () => ({ userCode: "WXYZ" }),
        poll_cloud_sign_in: async () => ({ pending: false }),
        read_cloud_status: async () => ({ connected: true }),
        cloud_request: async () => ({}),
        server_request: link,
      },
      SELFHOST,
    );
    const section = new CloudAccount({ data: fake.ports.data, modes: SELFHOST, changed: async () => {}, open_tab: () => null });
    await section.sign_in();
    await vi.advanceTimersByTimeAsync(5_000);
    return { section, calls: fake.calls };
  }

  it("links the server to the account afterwards", async () => {
    const { section, calls } = await signed_in_with(async () => ({ success: true }));
    expect(calls.filter(([name]) => name === "server_request")).toEqual([["server_request", ["/api/security/cloud-link", {}]]]);
    expect(section.message).toBe("已登录");
  });

  it("says the link is still to be made when the server refuses it", async () => {
    const { section } = await signed_in_with(async () => Promise.reject(new Error("no")));
    expect(section.message).toBe("已登录；服务器尚未关联，可在同步设置中重试");
  });
});
