// The fixed names of the built files, shared by the build configuration and
// the test that checks the built tree.
//
// The names look hashed because that is how the application refers to them;
// they are constants and never change with the content.

export const ENTRY_FILE = "assets/index-2URgl-bD.js";
export const STYLE_FILE = "assets/index-CQ2r-1T2.css";
export const THREE_CHUNK = "assets/three.module-GGsotPcc.js";
export const GRAPH_CHUNK = "assets/3d-force-graph-D7FmfjBL.js";
export const WORKLET_FILE = "tarnu-recorder.worklet.js";

// Every path the build may write, relative to the output folder.
export const BUILD_OUTPUTS = [
  "index.html",
  "mark.svg",
  WORKLET_FILE,
  ENTRY_FILE,
  STYLE_FILE,
  THREE_CHUNK,
  GRAPH_CHUNK,
] as const;

// Paths that only appear once later screens import them: the graph chunks
// when the graph page loads them lazily, the worklet once voice recording
// exists.
export const LATER_OUTPUTS: readonly string[] = [WORKLET_FILE, THREE_CHUNK, GRAPH_CHUNK];

// Chunk names come from the imported module's file name ("three.module",
// "3d-force-graph"). Any other chunk keeps its plain name: the build may name
// helper chunks that it then folds into others, so it must not fail here;
// the output test refuses any file that is not in BUILD_OUTPUTS.
export function chunk_file_name(name: string): string {
  if (name === "three.module") return THREE_CHUNK;
  if (name === "3d-force-graph") return GRAPH_CHUNK;
  return `assets/${name}.js`;
}

// The one style sheet and the recorder worklet (whether it is imported as a
// URL or copied from public/) have fixed names; any other asset keeps its own
// name and is refused by the output test.
export function asset_file_name(name: string): string {
  if (name.endsWith(".css")) return STYLE_FILE;
  if (name === WORKLET_FILE) return WORKLET_FILE;
  return `assets/${name}`;
}
