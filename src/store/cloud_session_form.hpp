// The JSON form of the cloud login session as the vault stores it: the
// `data` of a record of kind "CloudSession", {"token","email","expiresAt"}.
// The table sits in the session's own namespace so the record engine finds
// it; the store is its only reader and writer (through json::read_record
// and json::write_record). Pure; any thread.
#pragma once

#include "domain/cloud_session.hpp"
#include "json/record.hpp"
#include "store/byte_kinds.hpp"

namespace tarnu::domain {

constexpr auto json_record_of(json::RecordTag<CloudSession>) {
  using namespace json;
  return record<CloudSession>("CloudSession", key<Text>("token", &CloudSession::token),
                              key<Text>("email", &CloudSession::email),
                              key<store::I64>("expiresAt", &CloudSession::expires_at));
}

}  // namespace tarnu::domain
