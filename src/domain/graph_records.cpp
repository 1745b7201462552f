/*
 * Holds the five records' codec instantiations, the counterparts of the header's extern lines.
 */
#include "domain/graph_records.hpp"

TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::SourceOfTruth);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Field);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Entity);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Relation);
TARNU_JSON_INSTANTIATE_RECORD(tarnu::domain::Event);
