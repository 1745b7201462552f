/*
 * Emits the one compiled copy of the record engine for these answer types, as a compact writer and
 * as a value-tree builder, to which the extern declarations in answers.hpp make other files link.
 */
#include "commands/answers.hpp"

namespace tarnu::json {

template void write_record<commands::VaultStatus, CompactWriter>(CompactWriter&, const commands::VaultStatus&);
template Value record_to_value<commands::VaultStatus>(const commands::VaultStatus&);
template void write_record<commands::CloudStatus, CompactWriter>(CompactWriter&, const commands::CloudStatus&);
template Value record_to_value<commands::CloudStatus>(const commands::CloudStatus&);
template void write_record<commands::ImportPreview, CompactWriter>(CompactWriter&, const commands::ImportPreview&);
template Value record_to_value<commands::ImportPreview>(const commands::ImportPreview&);
// ShortcutEntry needs no pair of its own, being written only as an element of this record's list.
template void write_record<commands::QuickCapture, CompactWriter>(CompactWriter&, const commands::QuickCapture&);
template Value record_to_value<commands::QuickCapture>(const commands::QuickCapture&);
template void write_record<commands::SyncStatus, CompactWriter>(CompactWriter&, const commands::SyncStatus&);
template Value record_to_value<commands::SyncStatus>(const commands::SyncStatus&);

}  // namespace tarnu::json
