// zod taken through the page's entry module never builds code from strings,
// which the page's content security policy would refuse.
import { afterEach, describe, expect, it } from "vitest";
import { z } from "../../src/lib/zod.ts";

const real_function = globalThis.Function;

// Counts every use of the Function constructor while it is installed.
function watch_function_constructor(): { count: number } {
  const seen = { count: 0 };
  globalThis.Function = new Proxy(real_function, {
    construct(target, args) {
      seen.count += 1;
      return Reflect.construct(target, args);
    },
    apply(target, self, args) {
      seen.count += 1;
      return Reflect.apply(target, self, args);
    },
  });
  return seen;
}

function parse_records(): void {
  const schema = z.object({ id: z.string(), amount: z.object({ minor: z.string() }) });
  for (let i = 0; i < 5; i += 1) schema.parse({ id: String(i), amount: { minor: "100" } });
}

afterEach(() => {
  globalThis.Function = real_function;
  z.config({ jitless: true });
});

describe("zod under the page's policy", () => {
  it("the watch sees zod compile code when jitless is off", () => {
    z.config({ jitless: false });
    const seen = watch_function_constructor();
    parse_records();
    expect(seen.count).toBeGreaterThan(0);
  });

  it("builds no function from text when imported through the page's module", () => {
    const seen = watch_function_constructor();
    parse_records();
    expect(seen.count).toBe(0);
  });
});
