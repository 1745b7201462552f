// Transactions and legs as the page builds them: every object of the record
// with its keys in the record's declaration order (its zod form's) and without
// keys that hold nothing, so records built in the page read and write exactly
// like the ones the back end returns.
import { in_schema_order } from "../schema_order";
import { TransactionSchema, type Transaction } from "./records";

export function ordered_transaction(fields: Transaction): Transaction {
  return in_schema_order(TransactionSchema, fields);
}
