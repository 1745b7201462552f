// The recorder worklet over a stubbed processor base: channel averaging,
// 4,096-value blocks with their memory transferred, and the flush.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";

interface Posted {
  message: { type: string; samples?: Float32Array };
  transfer: unknown[];
}

interface Processor {
  process(inputs: Float32Array[][]): boolean;
  port: { onmessage: ((event: { data: unknown }) => void) | null };
}

function load_worklet(): { processor: Processor; posted: Posted[]; name: string } {
  const posted: Posted[] = [];
  class StubProcessor {
    port = {
      onmessage: null as ((event: { data: unknown }) => void) | null,
      postMessage: (message: Posted["message"], transfer: unknown[] = []) => posted.push({ message, transfer }),
    };
  }
  let registered: { name: string; kind: new () => Processor } | undefined;
  const source = readFileSync(resolve(process.cwd(), "public/tarnu-recorder.worklet.js"), "utf8");
  new Function("AudioWorkletProcessor", "registerProcessor", source)(StubProcessor, (name: string, kind: new () => Processor) => {
    registered = { name, kind };
  });
  if (!registered) throw new Error("no processor registered");
  return { processor: new registered.kind(), posted, name: registered.name };
}

const block = (length: number, value: (index: number) => number) => Float32Array.from({ length }, (_, index) => value(index));

describe("recorder worklet", () => {
  it("registers tarnu-pcm-recorder and stays alive without input", () => {
    const { processor, posted, name } = load_worklet();
    expect(name).toBe("tarnu-pcm-recorder");
    expect(processor.process([])).toBe(true);
    expect(processor.process([[]])).toBe(true);
    expect(posted).toEqual([]);
  });

  it("averages the channels, a missing value counting as 0", () => {
    const { processor, posted } = load_worklet();
    processor.process([[block(4, () => 0.5), block(2, () => -0.25)]]);
    processor.port.onmessage?.({ data: { type: "flush" } });
    expect(Array.from(posted[0]!.message.samples!)).toEqual([0.125, 0.125, 0.25, 0.25]);
    expect(posted[1]!.message).toEqual({ type: "flushed" });
  });

  it("sends full blocks of 4,096 with their memory transferred and keeps the rest until a flush", () => {
    const { processor, posted } = load_worklet();
    for (let round = 0; round < 33; round += 1) processor.process([[block(128, (index) => round * 128 + index)]]);
    expect(posted).toHaveLength(1);
    const first = posted[0]!;
    expect(first.message.type).toBe("samples");
    expect(first.message.samples!.length).toBe(4_096);
    expect(first.message.samples![4_095]).toBe(4_095);
    expect(first.transfer).toEqual([first.message.samples!.buffer]);
    processor.port.onmessage?.({ data: { type: "flush" } });
    expect(posted.map((entry) => entry.message.type)).toEqual(["samples", "samples", "flushed"]);
    expect(Array.from(posted[1]!.message.samples!)).toEqual(Array.from(block(128, (index) => 4_096 + index)));
  });

  it("answers a flush with nothing buffered by flushed alone, and ignores other messages", () => {
    const { processor, posted } = load_worklet();
    processor.port.onmessage?.({ data: { type: "other" } });
    processor.port.onmessage?.({ data: null });
    processor.port.onmessage?.({ data: { type: "flush" } });
    expect(posted.map((entry) => entry.message)).toEqual([{ type: "flushed" }]);
  });
});
