export * from "./recorder.ts";
export * from "./wav.ts";
