// The error line brings itself into view, wherever the control that failed sits.
import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import ErrorLine from "../../src/screens/ErrorLine.svelte";

afterEach(() => {
  document.body.innerHTML = "";
});

describe("error line", () => {
  it("scrolls into view when a text appears and again when it changes", () => {
    const scrolled: string[] = [];
    vi.spyOn(HTMLElement.prototype, "scrollIntoView").mockImplementation(function (this: HTMLElement) {
      scrolled.push((this.textContent ?? "").trim());
    });
    const props = $state({ text: "" });
    const target = document.body.appendChild(document.createElement("div"));
    const line = mount(ErrorLine, { target, props });
    flushSync();
    expect(scrolled).toEqual([]);
    props.text = "备份密码错误";
    flushSync();
    props.text = "文件超过 128 MiB";
    flushSync();
    expect(scrolled).toEqual(["备份密码错误", "文件超过 128 MiB"]);
    void unmount(line);
  });
});
