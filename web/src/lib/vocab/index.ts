// The page's vocabularies: relation types, entity types and categories,
// statuses, events, policies, date precisions, templates, field labels and
// tags, each with the labels the screens show.
export * from "./relations.ts";
export * from "./entity_types.ts";
export * from "./statuses.ts";
export * from "./fields.ts";
export * from "./tags.ts";
