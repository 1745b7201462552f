// How the self-hosted screens run an action: `busy` while it runs, its
// error cleared first and its failure's message shown after.
import { error_text } from "../transport/index.ts";

export interface ActionState {
  busy: boolean;
  error: string;
}

export async function run_busy(state: ActionState, action: () => Promise<void>): Promise<void> {
  state.busy = true;
  state.error = "";
  try {
    await action();
  } catch (error) {
    state.error = error_text(error);
  } finally {
    state.busy = false;
  }
}
