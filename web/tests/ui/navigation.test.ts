// Navigation and memory: what each page keeps selected, the way back from an
// entity, the model's reading of a search question, and the favourite mark.
import { describe, expect, it } from "vitest";
import { entity } from "../proposal/fixtures.ts";
import { fake_root, held, vault } from "./fakes.ts";

describe("navigation", () => {
  it.each([
    ["inbox", "p1", null],
    ["memory", null, null],
    ["home", null, null],
  ] as const)("showing %s keeps only its own selection; Memory opens at its list", (page, proposal, entity_id) => {
    const { root } = fake_root();
    root.navigation.selected_proposal = "p1";
    root.navigation.selected_entity = "e1";
    root.navigation.show_page(page);
    expect([root.navigation.current_page, root.navigation.selected_proposal, root.navigation.selected_entity]).toEqual([page, proposal, entity_id]);
  });

  it("cancels a recording when the page changes", () => {
    const { root, names } = fake_root({ cancel_voice_transcription: async () => {} });
    root.voice.recording = true;
    root.navigation.show_page("settings");
    expect(root.voice.recording).toBe(false);
    expect(names()).toEqual(["cancel_voice_transcription"]);
  });

  it("goes back to the graph only when the entity was opened from it", () => {
    const { root } = fake_root();
    const navigation = root.navigation;
    navigation.open_entity("e1", true);
    navigation.back_from_entity();
    expect([navigation.current_page, navigation.selected_entity]).toEqual(["explore", null]);
    navigation.open_entity("e2");
    navigation.back_from_entity();
    expect(navigation.current_page).toBe("memory");
  });

  it("centres the graph on the open entity", () => {
    const { root } = fake_root();
    root.navigation.open_entity("e1");
    root.navigation.show_graph();
    expect([root.navigation.graph_root, root.navigation.current_page]).toEqual(["e1", "explore"]);
  });
});

describe("memory", () => {
  it("takes the model's reading only while the question is still the same", async () => {
    const answer = held<{ search: string; region: string }>();
    const { root, ai } = fake_root({}, undefined, {});
    ai.parseQuery = (() => answer.promise) as never;
    root.memory.set_search_text("我有哪些日本的东西？");
    const reading = root.memory.interpret_search();
    root.memory.set_search_text("别的问题");
    answer.resolve({ search: "", region: "JP" });
    await reading;
    expect(root.memory.search_interpretation).toBeNull();

    ai.parseQuery = (async () => ({ search: "", region: "JP" })) as never;
    await root.memory.interpret_search();
    expect(root.memory.search_interpretation).toEqual({ search: "", region: "JP" });
    root.memory.set_search_text("别的问题 2");
    expect(root.memory.search_interpretation).toBeNull();
  });

  it("saves the favourite mark on a copy and keeps the working copy until the vault answers", async () => {
    const saved = held<ReturnType<typeof vault>>();
    const { root, calls } = fake_root({ save_vault: () => saved.promise });
    root.core.snapshot = vault({ revision: 4, entities: [entity("e1", "Kumo", "Identity", { tags: ["work"] })] });
    const saving = root.memory.toggle_favourite("e1", (tags) => [...tags, "收藏"]);
    const sent = calls[0]?.[1][0] as ReturnType<typeof vault>;
    expect(sent.entities[0]?.tags).toEqual(["work", "收藏"]);
    expect(sent.entities[0]?.updatedAt).not.toBe("2025-01-01T00:00:00.000Z");
    expect(root.core.snapshot.entities[0]?.tags).toEqual(["work"]);
    saved.resolve(vault({ revision: 5 }));
    await saving;
    expect(root.core.snapshot.revision).toBe(5);
  });
});
