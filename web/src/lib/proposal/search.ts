// The memory and graph pages' local search: a normalised query against the
// names, categories, tags and searchable fields of the visible entities,
// optionally limited to one region. A query that names a region also finds
// the region's other names.
import { is_secret, type Entity, type Snapshot } from "../records/records.ts";
import { contains_word, norm_name } from "./words.ts";

export const REGION_SYNONYMS: ReadonlyMap<string, readonly string[]> = new Map([
  ["US", ["美国", "美國", "usa", "united states"]],
  ["JP", ["日本", "japan"]],
  ["CN", ["中国", "中國", "china"]],
  ["HK", ["香港", "hong kong"]],
  ["TW", ["台湾", "台灣", "taiwan"]],
]);

/** The code in lower case and its synonyms, all normalised. */
function region_names(code: string): string[] {
  return [code.toLowerCase(), ...(REGION_SYNONYMS.get(code.toUpperCase()) ?? [])].map(norm_name);
}

function value_text(value: unknown): string {
  return typeof value === "string" ? value : JSON.stringify(value) ?? "";
}

function in_region(entity: Entity, names: readonly string[]): boolean {
  return entity.fields.some(
    (field) =>
      !is_secret(field) &&
      field.searchable &&
      (field.key === "region" || field.key === "country") &&
      names.includes(norm_name(value_text(field.value))),
  );
}

/** The region whose lower-case code or synonym the query is, if any. */
function region_of_query(query: string): string | undefined {
  for (const code of REGION_SYNONYMS.keys()) {
    if (region_names(code).includes(query)) return code;
  }
  return undefined;
}

const LETTERS_AND_BLANKS = /^[a-z ]+$/;

export function search_locally(snapshot: Snapshot, query: string, region = ""): Entity[] {
  let candidates = snapshot.entities.filter((entity) => !is_secret(entity));
  if (region !== "") {
    const names = region_names(region);
    candidates = candidates.filter((entity) => in_region(entity, names));
  }
  const normalised = norm_name(query);
  if (normalised === "") return candidates;

  const query_region = region_of_query(normalised);
  const terms = query_region === undefined ? [normalised] : [normalised, ...region_names(query_region)];
  const term_matches = (text: string): boolean =>
    terms.some((term) =>
      query_region !== undefined && LETTERS_AND_BLANKS.test(term) ? contains_word(text, term) : text.includes(term),
    );

  return candidates.filter((entity) => {
    const texts = [
      entity.name,
      entity.category,
      ...entity.tags,
      ...entity.fields
        .filter((field) => field.searchable && !is_secret(field))
        .map((field) => value_text(field.value)),
    ];
    return texts.some((text) => term_matches(norm_name(text)));
  });
}
