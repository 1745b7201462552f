// Shape of the window's page bridge, the object the application window puts
// into the page's global scope before any script runs. Its presence alone
// means the page runs inside the window.

// What the window delivers to a registered event callback.
export interface BridgeEventMessage {
  event: string;
  id: number;
  payload: unknown;
}

export interface WindowBridge {
  // Resolves with the command's JSON result (null when it has none) or
  // rejects with the command's error text as a plain string.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  // Resolves with the reply's text unread ({"ok":…} with the data or the
  // error), refusals included; absent from a bridge that predates it.
  invokeText?(command: string, args: Record<string, unknown>): Promise<string>;
  // Returns a positive integer under which the window can call `callback`.
  registerCallback(callback: (message: BridgeEventMessage) => void): number;
  unregisterCallback(id: number): void;
}

export const BRIDGE_GLOBAL = "__VARNELLO_IPC__";

// The bridge object, or null outside the window.
export function find_window_bridge(scope: object): WindowBridge | null {
  const candidate: unknown = (scope as Record<string, unknown>)[BRIDGE_GLOBAL];
  if (typeof candidate !== "object" || candidate === null) return null;
  return candidate as WindowBridge;
}
