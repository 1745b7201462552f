// The transport as the real page loads it: flags read from the document and
// the global scope, the token moved out of the address, and the stored token
// used by later calls. Each case loads the module afresh.
import { afterEach, describe, expect, it, vi } from "vitest";

async function load_page_transport() {
  vi.resetModules();
  return import("../../src/lib/transport/index.ts");
}

afterEach(() => {
  document.documentElement.removeAttribute("data-varnello-host");
  document.documentElement.removeAttribute("data-varnello-selfhost");
  delete (globalThis as Record<string, unknown>)["__VARNELLO_IPC__"];
  window.sessionStorage.clear();
  window.history.replaceState(null, "", "/");
});

describe("page start in local web mode", () => {
  it("stores the token from #access= and leaves the bare path in the address", async () => {
    document.documentElement.setAttribute("data-varnello-host", "");
    window.history.replaceState(null, "", "/index.html?x=1#access=abc");
    const page = await load_page_transport();
    expect(page.is_local_web).toBe(true);

    page.take_access_token_at_start();

    expect(window.sessionStorage.getItem("varnello-access")).toBe("abc");
    expect(window.location.hash).toBe("");
    expect(window.location.search).toBe("");
    expect(window.location.pathname).toBe("/index.html");
    await expect(page.has_web_access()).resolves.toBe(true);
  });

  it.each([
    ["/?user_code=ABCD-EFGH#access=abc", "/?user_code=ABCD-EFGH"],
    ["/index.html?x=1&user_code=ABCD-EFGH&y=2#access=abc", "/index.html?user_code=ABCD-EFGH"],
    ["/?user_code=A%26B%20C#access=abc", "/?user_code=A%26B+C"],
  ])("keeps the sign-in user_code of %s when taking the token", async (address, kept) => {
    document.documentElement.setAttribute("data-varnello-host", "");
    window.history.replaceState(null, "", address);
    const page = await load_page_transport();

    page.take_access_token_at_start();

    expect(window.sessionStorage.getItem("varnello-access")).toBe("abc");
    expect(window.location.pathname + window.location.search + window.location.hash).toBe(kept);
    expect(new URLSearchParams(window.location.search).get("user_code")).toBe(
      new URLSearchParams(new URL(address, "http://x").search).get("user_code"),
    );
  });

  it("keeps the address and finds no token when the fragment has none", async () => {
    document.documentElement.setAttribute("data-varnello-host", "");
    window.history.replaceState(null, "", "/#section");
    const page = await load_page_transport();

    page.take_access_token_at_start();

    expect(window.sessionStorage.getItem("varnello-access")).toBeNull();
    expect(window.location.hash).toBe("#section");
    await expect(page.has_web_access()).resolves.toBe(false);
  });

  it("sends the stored token and forgets it on 401", async () => {
    document.documentElement.setAttribute("data-varnello-host", "");
    const page = await load_page_transport();
    page.store_access_token("  typed-token \n");
    expect(window.sessionStorage.getItem("varnello-access")).toBe("typed-token");

    const fetch = vi.fn(async () => new Response("Unauthorized", { status: 401 }));
    vi.stubGlobal("fetch", fetch);
    await expect(page.invoke_command("vault_status")).rejects.toThrow("访问口令无效");
    expect(fetch).toHaveBeenCalledWith(
      "/api/invoke",
      expect.objectContaining({ headers: expect.objectContaining({ Authorization: "Bearer typed-token" }) }),
    );
    expect(window.sessionStorage.getItem("varnello-access")).toBeNull();
  });
});

describe("page start outside local web mode", () => {
  it("leaves an #access= fragment alone in the browser preview", async () => {
    window.history.replaceState(null, "", "/#access=abc");
    const page = await load_page_transport();
    expect(page.has_backend).toBe(false);

    page.take_access_token_at_start();

    expect(window.sessionStorage.getItem("varnello-access")).toBeNull();
    await expect(page.invoke_command("sync_status")).rejects.toThrow("此操作需要应用或本机网页入口");
  });

  it("uses the window bridge when it is present at load", async () => {
    const invoke = vi.fn(async () => ({ exists: true }));
    (globalThis as Record<string, unknown>)["__VARNELLO_IPC__"] = Object.freeze({
      invoke,
      registerCallback: () => 1,
      unregisterCallback: () => {},
    });
    const page = await load_page_transport();
    expect(page.is_window).toBe(true);
    await expect(page.invoke_command("vault_status")).resolves.toEqual({ exists: true });
    expect(invoke).toHaveBeenCalledWith("vault_status", {});
  });
});
